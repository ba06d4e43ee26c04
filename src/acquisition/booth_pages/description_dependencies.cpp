#include "acquisition/booth_pages/description_dependencies.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "acquisition/booth_pages/booth_selectors.hpp"
#include "acquisition/booth_pages/terms_links.hpp"
#include "formats/css_selector.hpp"
#include "formats/html_document.hpp"
#include "formats/page_text.hpp"
#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/dependency_observations.hpp"
#include "bdl_store/library_evidence.hpp"
#include "bdl_store/terms.hpp"
#include "core/ascii.hpp"
#include "core/unicode_case.hpp"
#include "core/unicode_text.hpp"

namespace telvo::acquisition {

namespace sel = selectors;

namespace {

bool item_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 20 || !formats::all_ascii_digits(digits)) return false;
  unsigned __int128 value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value != 0 && value <= std::numeric_limits<std::uint64_t>::max();
}

}  // namespace

std::optional<std::string> booth_item_id_from_url(std::string_view text, const BoothSettings& settings) {
  text = core::trim_unicode_white_space(text);
  if (text.empty()) return std::nullopt;
  std::string host;
  std::string_view path;
  if (text.starts_with('/') && !text.starts_with("//")) {
    host = settings.main_host;
    path = text.substr(1);
  } else {
    std::string_view rest;
    if (text.starts_with("https://")) {
      rest = text.substr(8);
    } else if (text.starts_with("http://")) {
      rest = text.substr(7);
    } else if (text.starts_with("//")) {
      rest = text.substr(2);
    } else {
      return std::nullopt;
    }
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    host = std::string(rest.substr(0, slash));
    path = rest.substr(slash + 1);
  }
  host = core::ascii_lower(host);
  if (host.find_first_of(":@") != std::string::npos) return std::nullopt;
  const std::string& main = settings.main_host;
  if (host != main && !(host.size() > main.size() && host.ends_with("." + main))) return std::nullopt;
  path = path.substr(0, path.find_first_of("?#"));

  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                          : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::size_t at = 0;
  if (segments[0] == "ja" || segments[0] == "en" || segments[0] == "ko" || segments[0] == "zh-cn" ||
      segments[0] == "zh-tw") {
    at = 1;
  }
  if (at >= segments.size() || segments[at] != "items" || at + 1 >= segments.size()) return std::nullopt;
  const std::string_view number = segments[at + 1];
  if (!item_number(number)) return std::nullopt;
  for (std::size_t i = at + 2; i < segments.size(); ++i) {
    if (!segments[i].empty()) return std::nullopt;
  }
  return "booth:" + std::string(number);
}

std::string_view classify_description_link(std::string_view link_text) {
  const std::string lowered = core::to_full_lower_case(link_text);
  for (std::string_view word : {"shader", "シェーダー", "liltoon", "poiyomi"}) {
    if (lowered.find(word) != std::string::npos) return "shader";
  }
  return "other";
}

bdl_store::BdlResult<void> extract_description_links(bdl_store::BdlStore& store, std::string_view html,
                                                     std::string_view product_key,
                                                     std::string_view content_hash,
                                                     std::string_view observed_at,
                                                     const BoothSettings& settings) {
  const formats::HtmlDocument document(html);
  return extract_description_links(store, document, product_key, content_hash, observed_at, settings);
}

bdl_store::BdlResult<void> extract_description_links(bdl_store::BdlStore& store,
                                                     const formats::HtmlDocument& document,
                                                     std::string_view product_key,
                                                     std::string_view content_hash,
                                                     std::string_view observed_at,
                                                     const BoothSettings& settings) {
  const auto descriptions = select_all(document.root(), formats::compiled_selector<sel::kDescriptionInItem>());
  if (descriptions.empty()) return {};
  std::vector<std::string> linked;
  std::unordered_set<std::string> listed;
  std::unordered_set<std::string> observed;
  for (const formats::HtmlNode* description : descriptions) {
    for (const formats::HtmlNode* a : select_all(description, formats::compiled_selector<sel::kLinkWithHref>())) {
      const std::string_view href = formats::attribute(a, "href").value_or("");
      auto key = booth_item_id_from_url(href, settings);
      if (!key || *key == product_key) continue;
      if (listed.insert(*key).second) linked.push_back(*key);
      std::string text = formats::normalize_element_text(a);
      if (text.empty() || !observed.insert(*key).second) continue;

      bdl_store::NewDependencyObservation observation;
      observation.product_id = std::string(product_key);
      observation.dep_kind = std::string(classify_description_link(text));
      observation.raw_quote = std::string(href);
      observation.source_span = "description_link";
      TELVO_TRY(auto detail, bdl_store::get_catalog_product_detail(store, *key));
      if (detail) {
        observation.resolved_ref_product_id = *key;
        observation.resolution_evidence.push_back(
            {text, std::string(href), "description_link", std::nullopt});
      }
      observation.dep_name = std::move(text);
      observation.extraction_method = "link";
      observation.extracted_by = std::string(kDescriptionLinksExtractor);
      observation.observed_at = std::string(observed_at);
      observation.processor_version = std::string(kDescriptionLinksExtractor);
      observation.content_hash = std::string(content_hash);
      TELVO_TRY_VOID(bdl_store::insert_dependency_observation(store, observation));
    }
  }
  TELVO_TRY_VOID(
      bdl_store::upsert_product_description_links(store, product_key, linked, content_hash, observed_at));
  if (auto terms = extract_terms_links(document, settings)) {
    TELVO_TRY_VOID(bdl_store::record_product_terms_links(store, product_key, *terms, observed_at));
  }
  return {};
}

bdl_store::BdlResult<void> record_description_links_for_product(bdl_store::BdlStore& store,
                                                                std::string_view description,
                                                                std::string_view product_key,
                                                                std::string_view content_hash,
                                                                std::string_view observed_at,
                                                                const BoothSettings& settings) {
  const auto links = find_text_links(description, settings);
  std::vector<std::string> keys;
  for (const auto& link : links) {
    auto key = booth_item_id_from_url(link.source_url, settings);
    if (key && *key != product_key) keys.push_back(std::move(*key));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  TELVO_TRY_VOID(
      bdl_store::upsert_product_description_links(store, product_key, keys, content_hash, observed_at));
  TELVO_TRY_VOID(bdl_store::record_product_terms_links(store, product_key, links, observed_at));
  return {};
}

bdl_store::BdlResult<std::set<std::string>> apply_description_links_to_products(
    bdl_store::BdlStore& store, std::string_view target_key, const BoothSettings& settings) {
  TELVO_TRY(auto stored, bdl_store::list_product_description_links(store));
  TELVO_TRY(auto observations, bdl_store::list_dependency_observations(store));
  struct Built {
    std::optional<std::string> tag;
    std::vector<std::string> keys;
  };
  std::unordered_map<std::string, Built> built;
  for (const auto& o : observations) {
    if (o.source_span != "description_link" || o.extraction_method != "link" ||
        o.extracted_by != kDescriptionLinksExtractor) {
      continue;
    }
    auto [it, fresh] = built.try_emplace(o.product_id);
    Built& list = it->second;
    if (fresh || list.tag != o.content_hash) {
      list.keys.clear();
      list.tag = o.content_hash;
    }
    if (auto key = booth_item_id_from_url(o.raw_quote, settings)) list.keys.push_back(std::move(*key));
  }
  std::set<std::string> result;
  auto consider = [&](const std::string& product, const std::vector<std::string>& keys) {
    if (product == target_key) return;
    if (std::find(keys.begin(), keys.end(), target_key) != keys.end()) result.insert(product);
  };
  for (const auto& [product, keys] : stored) consider(product, keys);
  for (const auto& [product, list] : built) {
    if (!stored.contains(product)) consider(product, list.keys);
  }
  return result;
}

}  // namespace telvo::acquisition
