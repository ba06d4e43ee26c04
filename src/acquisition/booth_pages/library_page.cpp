#include "acquisition/booth_pages/library_page.hpp"

#include <unordered_map>

#include "acquisition/booth_pages/booth_selectors.hpp"
#include "formats/css_selector.hpp"
#include "bdl_store/catalog_results.hpp"
#include "core/sha256.hpp"
#include "core/unicode_text.hpp"

namespace telvo::acquisition {

namespace sel = selectors;

const BoothSettings& default_booth_settings() {
  static const BoothSettings settings;
  return settings;
}

namespace {

std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> trimmed_non_empty(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return non_empty(core::trim_unicode_white_space(*text));
}

// The run of ASCII digits right after the first `marker`.
std::optional<std::string> digits_after(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + marker.size();
  const std::size_t start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == start) return std::nullopt;
  return std::string(text.substr(start, i - start));
}

// The first of the page's next links, in document order.
std::optional<std::string> next_link(const std::vector<const formats::HtmlNode*>& links) {
  if (links.empty()) return std::nullopt;
  const auto href = formats::attribute(links.front(), "href");
  if (!href) return std::nullopt;
  return non_empty(*href);
}

std::vector<LibraryPageItem> read_item_cards(const std::vector<const formats::HtmlNode*>& cards) {
  std::vector<LibraryPageItem> items;
  for (const formats::HtmlNode* card : cards) {
    const std::string_view id = formats::attribute(card, "data-product-id").value_or("");
    if (id.empty()) continue;
    bool seen = false;
    for (const auto& item : items) seen = seen || item.product_id == id;
    if (seen) continue;
    LibraryPageItem item;
    item.product_id = std::string(id);
    if (const formats::HtmlNode* link = select_first(card, formats::compiled_selector<sel::kItemLink>())) {
      item.item_url = non_empty(formats::attribute(link, "href").value_or(""));
    }
    if (const formats::HtmlNode* img = select_first(card, formats::compiled_selector<sel::kCardThumbnail>())) {
      for (std::string_view name : {"data-origin", "src", "data-lazy"}) {
        if (const auto value = formats::attribute(img, name)) {
          item.thumbnail_url = non_empty(*value);
          break;
        }
      }
    }
    item.title = trimmed_non_empty(formats::attribute(card, "data-product-name"));
    item.category = trimmed_non_empty(formats::attribute(card, "data-product-category"));
    items.push_back(std::move(item));
  }
  return items;
}

// The label of a download button: the first non-empty normalised text of the first ".text-14"
// of the button's ancestors, nearest first. Each ancestor's first ".text-14" is looked up once
// per page, so that many buttons under one block do not walk it again.
class LabelFinder {
 public:
  std::string label_for(const formats::HtmlNode* button) {
    for (const formats::HtmlNode* at = formats::parent_node(button); at != nullptr; at = formats::parent_node(at)) {
      if (!formats::is_element(at)) continue;
      auto found = cache_.find(at);
      if (found == cache_.end()) {
        const formats::HtmlNode* label = select_first(at, formats::compiled_selector<sel::kLabel>());
        found = cache_.emplace(at, label == nullptr ? std::string() : formats::normalize_element_text(label))
                    .first;
      }
      if (!found->second.empty()) return found->second;
    }
    return {};
  }

 private:
  std::unordered_map<const formats::HtmlNode*, std::string> cache_;
};

using DownloadablesByProduct = std::unordered_map<std::string, std::vector<LibraryDownloadable>>;

DownloadablesByProduct read_downloadables(const std::vector<const formats::HtmlNode*>& headers) {
  DownloadablesByProduct by_product;
  LabelFinder labels;
  for (const formats::HtmlNode* header : headers) {
    const formats::HtmlNode* link = select_first(header, formats::compiled_selector<sel::kItemLink>());
    if (link == nullptr) continue;
    const auto product_id = product_id_from_item_url(formats::attribute(link, "href").value_or(""));
    if (!product_id) continue;
    std::vector<LibraryDownloadable> list;
    for (const formats::HtmlNode* sibling = formats::next_sibling(header); sibling != nullptr;
         sibling = formats::next_sibling(sibling)) {
      if (!formats::is_element(sibling)) continue;
      if (formats::has_class(sibling, "border-b")) break;
      for (const formats::HtmlNode* button : select_all(sibling, formats::compiled_selector<sel::kDownloadButton>())) {
        const auto id = digits_after(formats::attribute(button, "data-href").value_or(""), "/downloadables/");
        if (!id) continue;
        bool seen = false;
        for (const auto& d : list) seen = seen || d.downloadable_id == *id;
        if (seen) continue;
        list.push_back({*id, labels.label_for(button)});
      }
    }
    if (list.empty()) continue;
    auto& target = by_product[*product_id];
    target.insert(target.end(), std::make_move_iterator(list.begin()),
                  std::make_move_iterator(list.end()));
  }
  return by_product;
}

struct Shop {
  std::optional<std::string> name;
  std::optional<std::string> url;
};

Shop find_shop(const formats::HtmlNode* link, const BoothSettings& settings) {
  Shop shop;
  const formats::HtmlNode* header = formats::parent_node(link);
  while (header != nullptr && !(formats::is_element(header) && formats::has_class(header, "border-b"))) {
    header = formats::parent_node(header);
  }
  if (header == nullptr) return shop;
  const std::string marker = "." + settings.main_host + "/";
  for (const formats::HtmlNode* a : select_all(header, formats::compiled_selector<sel::kAnchor>())) {
    const auto href = formats::attribute(a, "href");
    if (!href || href->find(marker) == std::string_view::npos ||
        href->find("/items/") != std::string_view::npos) {
      continue;
    }
    formats::for_each_descendant(a, [&shop](const formats::HtmlNode* n) {
      if (!formats::is_text(n)) return true;
      shop.name = non_empty(core::trim_unicode_white_space(formats::node_text(n)));
      return false;
    });
    shop.url = non_empty(*href);
    break;
  }
  return shop;
}

std::optional<std::string> first_image_src(const formats::HtmlNode* link) {
  const formats::HtmlNode* img = select_first(link, formats::compiled_selector<sel::kImage>());
  if (img == nullptr) return std::nullopt;
  return trimmed_non_empty(formats::attribute(img, "src"));
}

// `headers` and `links`: the page's product headers and item links in document order.
std::vector<LibraryPageItem> read_library_layout(const std::vector<const formats::HtmlNode*>& headers,
                                                 const std::vector<const formats::HtmlNode*>& links,
                                                 const BoothSettings& settings) {
  DownloadablesByProduct downloadables = read_downloadables(headers);
  std::vector<LibraryPageItem> items;
  std::unordered_map<std::string, std::size_t> index;
  for (const formats::HtmlNode* link : links) {
    const std::string_view href = formats::attribute(link, "href").value_or("");
    auto product_id = product_id_from_item_url(href);
    if (!product_id) continue;
    TitleSplit split = split_title_variant(formats::normalize_element_text(link));
    auto known = index.find(*product_id);
    if (known != index.end()) {
      LibraryPageItem& item = items[known->second];
      if (!item.item_url) item.item_url = trimmed_non_empty(href);
      if (!item.title) item.title = std::move(split.title);
      if (!item.variant_name) item.variant_name = std::move(split.variant_name);
      if (!item.thumbnail_url) item.thumbnail_url = first_image_src(link);
      continue;
    }
    LibraryPageItem item;
    item.product_id = *product_id;
    item.thumbnail_url = first_image_src(link);
    if (auto found = downloadables.find(*product_id); found != downloadables.end()) {
      item.downloadables = std::move(found->second);
      downloadables.erase(found);
    }
    item.item_url = trimmed_non_empty(href);
    item.title = std::move(split.title);
    item.variant_name = std::move(split.variant_name);
    Shop shop = find_shop(link, settings);
    item.shop_name = std::move(shop.name);
    item.shop_url = std::move(shop.url);
    index.emplace(*product_id, items.size());
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

std::optional<LibraryPage> parse_library_page(const formats::HtmlDocument& document,
                                              const BoothSettings& settings) {
  LibraryPage page;
  // One pass over the document's elements finds every node the page is read from.
  const auto [cards, headers, links, next_links] = formats::select_all_each<4>(
      document, {&formats::compiled_selector<sel::kItemCard>(), &formats::compiled_selector<sel::kProductHeader>(),
                        &formats::compiled_selector<sel::kItemLink>(), &formats::compiled_selector<sel::kNextLink>()});
  page.items = cards.empty() ? read_library_layout(headers, links, settings) : read_item_cards(cards);
  page.next_page_url = next_link(next_links);
  if (page.items.empty() && !page.next_page_url &&
      select_first(document, formats::compiled_selector<sel::kLibraryFurniture>()) == nullptr) {
    return std::nullopt;
  }
  return page;
}

bool looks_like_item_page(const formats::HtmlDocument& document) {
  return select_first(document, formats::compiled_selector<sel::kItemPageRoot>()) != nullptr;
}

std::string sha256_hex(std::string_view bytes) { return core::sha256_content_hash(bytes); }

std::optional<std::string> product_id_from_item_url(std::string_view url) {
  return digits_after(url, "/items/");
}

TitleSplit split_title_variant(std::string_view text) {
  TitleSplit split;
  if (text.empty()) return split;
  split.title = std::string(text);
  const std::string_view e = core::trim_unicode_white_space_end(text);
  if (e.empty() || e.back() != ')') return split;
  int depth = 0;
  std::size_t open = std::string_view::npos;
  for (std::size_t i = e.size(); i > 0; --i) {
    const char c = e[i - 1];
    if (c == ')') ++depth;
    if (c == '(' && --depth == 0) {
      open = i - 1;
      break;
    }
  }
  if (open == std::string_view::npos) return split;
  const std::string_view before = e.substr(0, open);
  const std::string_view inside = e.substr(open + 1, e.size() - open - 2);
  if (core::trim_unicode_white_space(inside).empty() || core::trim_unicode_white_space(before).empty()) {
    return split;
  }
  split.title = std::string(core::trim_unicode_white_space_end(before));
  split.variant_name = std::string(core::trim_unicode_white_space(inside));
  return split;
}

std::vector<bdl_store::DownloadableCapture> downloadable_captures(const LibraryPageItem& item) {
  std::vector<bdl_store::DownloadableCapture> out;
  for (const LibraryDownloadable& d : item.downloadables) {
    if (auto capture = bdl_store::parse_numeric_id_pair(d.downloadable_id, d.anchor_text)) {
      out.push_back(std::move(*capture));
    }
  }
  return out;
}

namespace {

std::string observation_source_url(const LibraryPageItem& item, const BoothSettings& settings) {
  if (!item.item_url) return "https://" + settings.main_host + "/en/items/" + item.product_id;
  const std::string& url = *item.item_url;
  if (url.starts_with("https://") || url.starts_with("http://")) return url;
  const std::size_t first = url.find_first_not_of('/');
  const std::string_view rest =
      first == std::string::npos ? std::string_view() : std::string_view(url).substr(first);
  return "https://" + settings.main_host + "/" + std::string(rest);
}

std::optional<std::string> locale_of(std::string_view url) {
  for (std::string_view code : {"en", "ja", "ko", "zh-cn", "zh-tw"}) {
    if (url.find("/" + std::string(code) + "/") != std::string_view::npos) return std::string(code);
  }
  return std::nullopt;
}

}  // namespace

bdl_store::ProductObservation build_catalog_observation_from_item(
    const LibraryPageItem& item, std::string_view content_hash, std::string_view observed_at,
    const std::optional<std::string>& run_id, const std::optional<std::string>& library_type,
    const BoothSettings& settings) {
  bdl_store::ProductObservation o;
  o.product_id = "booth:" + item.product_id;
  o.native_product_id = item.product_id;
  o.source_url = observation_source_url(item, settings);
  if (item.thumbnail_url) o.image_urls.push_back(*item.thumbnail_url);
  o.content_hash = std::string(content_hash);
  o.observed_at = std::string(observed_at);
  o.processor_version = std::string(kCatalogSyncProcessorVersion);
  o.missing_fields = {"price", "availability", "adult_badge", "shop_name"};
  if (!item.title) o.missing_fields.emplace_back("title");
  if (!item.thumbnail_url) o.missing_fields.emplace_back("image");
  o.library_type = library_type;
  o.variant_name = item.variant_name;
  o.source_locale = locale_of(o.source_url);
  o.source_category = item.category;
  o.title = item.title;
  o.shop_name = item.shop_name;
  o.shop_url = item.shop_url;
  o.run_id = run_id;
  o.status = bdl_store::ProductStatus::Complete;
  o.adult = false;
  return o;
}

}  // namespace telvo::acquisition
