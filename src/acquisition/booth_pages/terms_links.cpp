#include "acquisition/booth_pages/terms_links.hpp"

#include <unordered_set>

#include "acquisition/booth_pages/booth_selectors.hpp"
#include "core/ascii.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "formats/css_selector.hpp"
#include "formats/html_document.hpp"
#include "bdl_store/terms.hpp"

namespace telvo::acquisition {

namespace sel = selectors;

namespace {

struct Address {
  std::string host;  // ASCII lower-cased, without user part and port
  std::string_view path;   // from the first "/" up to "?" or "#"
  std::string_view query;  // after "?" up to "#"
};

std::optional<Address> split_address(std::string_view url) {
  const std::string lowered_scheme = core::ascii_lower(url.substr(0, 8));
  std::size_t start = 0;
  if (lowered_scheme.starts_with("https://")) {
    start = 8;
  } else if (lowered_scheme.starts_with("http://")) {
    start = 7;
  } else {
    return std::nullopt;
  }
  std::string_view rest = url.substr(start);
  const std::size_t host_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, host_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  authority = authority.substr(0, authority.find(':'));
  Address address;
  address.host = core::ascii_lower(authority);
  if (host_end == std::string_view::npos) return address;
  rest.remove_prefix(host_end);
  const std::size_t fragment = rest.find('#');
  rest = rest.substr(0, fragment);
  const std::size_t question = rest.find('?');
  address.path = rest.substr(0, question);
  if (question != std::string_view::npos) address.query = rest.substr(question + 1);
  return address;
}

std::optional<std::string> file_id(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && core::is_id_char(text[n])) ++n;
  if (n == 0 || n > 200) return std::nullopt;
  return std::string(text.substr(0, n));
}

// The id after `prefix` in the path, ended by "/" or the end of the path.
std::optional<std::string> id_in_path(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = path.substr(prefix.size());
  auto id = file_id(rest);
  if (!id || (rest.size() > id->size() && rest[id->size()] != '/')) return std::nullopt;
  return id;
}

std::optional<std::string> id_in_query(std::string_view query) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    if (pair.starts_with("id=")) {
      auto id = file_id(pair.substr(3));
      if (id && id->size() == pair.size() - 3) return id;
      return std::nullopt;
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool holds_terms_word(std::string_view text) {
  static constexpr std::string_view kWords[] = {"利用規約", "規約",    "ライセンス", "terms",
                                                "license",  "licence", "vn3"};
  const std::string lowered = core::ascii_lower(text);
  for (std::string_view word : kWords) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

bool host_is(std::string_view host, std::string_view name) {
  return host == name || (host.size() > name.size() && host.ends_with(name) &&
                          host[host.size() - name.size() - 1] == '.');
}

bool within_bounds(const bdl_store::TermsLink& link) {
  return link.source_url.size() <= bdl_store::kMaxTermsSourceUrlBytes &&
         link.source_id.size() <= bdl_store::kMaxTermsSourceIdBytes;
}

void add_link(std::vector<bdl_store::TermsLink>& links, std::unordered_set<std::string>& seen,
              std::optional<bdl_store::TermsLink> link) {
  if (!link || !within_bounds(*link) || !seen.insert(link->source_id).second) return;
  links.push_back(std::move(*link));
}

}  // namespace

std::optional<bdl_store::TermsLink> classify_terms_link(std::string_view address,
                                                        std::optional<std::string_view> anchor_text,
                                                        const BoothSettings& settings) {
  const auto parts = split_address(address);
  if (!parts || parts->host.empty()) return std::nullopt;
  auto google = [&](std::string kind, std::string id) {
    bdl_store::TermsLink link;
    link.source_id = kind + ":" + id;
    link.source_kind = std::move(kind);
    link.source_url = std::string(address);
    link.google_file_id = std::move(id);
    return link;
  };
  if (parts->host == "drive.google.com") {
    if (auto id = id_in_path(parts->path, "/file/d/")) return google("drive", std::move(*id));
    if (parts->path == "/open" || parts->path == "/uc") {
      if (auto id = id_in_query(parts->query)) return google("drive", std::move(*id));
    }
  }
  if (parts->host == "docs.google.com") {
    if (auto id = id_in_path(parts->path, "/document/d/")) return google("docs", std::move(*id));
  }
  std::string kind = "link";
  bool licence_site = false;
  for (const std::string& host : settings.licence_hosts) {
    licence_site = licence_site || host_is(parts->host, core::ascii_lower(host));
  }
  if (licence_site) {
    kind = "vn3";
  } else if (anchor_text && !holds_terms_word(*anchor_text) && !holds_terms_word(address)) {
    return std::nullopt;
  }
  bdl_store::TermsLink link;
  link.source_id = kind + ":" + std::string(address);
  link.source_kind = std::move(kind);
  link.source_url = std::string(address);
  return link;
}

std::optional<std::vector<bdl_store::TermsLink>> extract_terms_links(const formats::HtmlDocument& document,
                                                                     const BoothSettings& settings) {
  const auto descriptions = select_all(document.root(), formats::compiled_selector<sel::kDescriptionInItem>());
  if (descriptions.empty()) return std::nullopt;
  std::vector<bdl_store::TermsLink> links;
  std::unordered_set<std::string> seen;
  for (const formats::HtmlNode* description : descriptions) {
    for (const formats::HtmlNode* a : select_all(description, formats::compiled_selector<sel::kLinkWithHref>())) {
      const std::string_view href =
          core::trim_unicode_white_space(formats::attribute(a, "href").value_or(""));
      const std::string text = formats::normalize_element_text(a);
      add_link(links, seen, classify_terms_link(href, std::string_view(text), settings));
    }
  }
  return links;
}

std::vector<bdl_store::TermsLink> find_text_links(std::string_view text, const BoothSettings& settings) {
  std::vector<bdl_store::TermsLink> links;
  std::unordered_set<std::string> seen;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t http = text.find("http", i);
    if (http == std::string_view::npos) break;
    const std::string_view rest = text.substr(http);
    if (!rest.starts_with("http://") && !rest.starts_with("https://")) {
      i = http + 4;
      continue;
    }
    std::size_t end = http;
    while (end < text.size() && std::string_view("<>\"'").find(text[end]) == std::string_view::npos) {
      std::size_t next = end;
      if (core::is_unicode_white_space(core::next_code_point(text, next))) break;
      ++end;
    }
    add_link(links, seen, classify_terms_link(text.substr(http, end - http), std::nullopt, settings));
    i = end;
  }
  return links;
}

}  // namespace telvo::acquisition
