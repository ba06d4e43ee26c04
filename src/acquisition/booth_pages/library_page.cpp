#include "acquisition/booth_pages/library_page.hpp"

#include <unordered_map>

#include "acquisition/booth_pages/booth_selectors.hpp"
#include "formats/css_selector.hpp"
#include "bdl_store/catalog_results.hpp"
#include "core/ascii.hpp"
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
  while (i < text.size() && core::is_digit(text[i])) ++i;
  if (i == start) return std::nullopt;
  return std::string(text.substr(start, i - start));
}

using Listed = std::vector<const formats::HtmlElement*>;

// The first of the page's next links, in document order.
std::optional<std::string> next_link(const Listed& links) {
  if (links.empty()) return std::nullopt;
  const auto href = formats::attribute(links.front()->node, "href");
  if (!href) return std::nullopt;
  return non_empty(*href);
}

std::vector<LibraryPageItem> read_item_cards(const Listed& listed_cards) {
  std::vector<LibraryPageItem> items;
  for (const formats::HtmlElement* listed : listed_cards) {
    const formats::HtmlNode* card = listed->node;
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

// The library layout read through the document's element list: every subtree it searches is a
// run of the list, and ancestors and siblings are found by position, not through the tree.
class LibraryLayout {
 public:
  LibraryLayout(const formats::HtmlDocument& document, const BoothSettings& settings)
      : document_(document), elements_(document.elements()), settings_(settings) {}

  std::size_t position(const formats::HtmlElement* element) const {
    return static_cast<std::size_t>(element - elements_.data());
  }
  bool has_class(const formats::HtmlElement& element, std::string_view name) const {
    return formats::element_has_class(element, name);
  }
  std::span<const formats::HtmlElement> subtree(const formats::HtmlElement* element) const {
    return document_.subtree(position(element));
  }

  // The label of a download button: the first non-empty normalised text of the first ".text-14"
  // of the button's ancestors, nearest first. Each ancestor's first ".text-14" is looked up once
  // per page, so that many buttons under one block do not search it again.
  std::string label_for(const formats::HtmlElement* button) {
    for (std::int32_t at = button->parent; at >= 0; at = elements_[static_cast<std::size_t>(at)].parent) {
      auto found = labels_.find(at);
      if (found == labels_.end()) {
        const formats::HtmlElement* label =
            select_first(document_.subtree(static_cast<std::size_t>(at)), formats::compiled_selector<sel::kLabel>());
        found = labels_.emplace(at, label == nullptr ? std::string() : formats::normalize_element_text(label->node)).first;
      }
      if (!found->second.empty()) return found->second;
    }
    return {};
  }

  using DownloadablesByProduct = std::unordered_map<std::string, std::vector<LibraryDownloadable>>;

  // Each header's downloadables: the buttons below the element siblings after it, up to the next
  // ".border-b" one.
  DownloadablesByProduct read_downloadables(const Listed& headers) {
    DownloadablesByProduct by_product;
    for (const formats::HtmlElement* header : headers) {
      const formats::HtmlElement* link = select_first(subtree(header), formats::compiled_selector<sel::kItemLink>());
      if (link == nullptr) continue;
      const auto product_id = product_id_from_item_url(formats::attribute(link->node, "href").value_or(""));
      if (!product_id) continue;
      std::vector<LibraryDownloadable> list;
      // After an element's subtree comes its next element sibling, if it has one.
      for (std::size_t at = header->end; at < elements_.size() && elements_[at].parent == header->parent;
           at = elements_[at].end) {
        if (has_class(elements_[at], "border-b")) break;
        for (const formats::HtmlElement* button :
             select_all(document_.subtree(at), formats::compiled_selector<sel::kDownloadButton>())) {
          const auto id = digits_after(formats::attribute(button->node, "data-href").value_or(""), "/downloadables/");
          if (!id) continue;
          bool seen = false;
          for (const auto& d : list) seen = seen || d.downloadable_id == *id;
          if (seen) continue;
          list.push_back({*id, label_for(button)});
        }
      }
      if (list.empty()) continue;
      auto& target = by_product[*product_id];
      target.insert(target.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    }
    return by_product;
  }

  struct Shop {
    std::optional<std::string> name;
    std::optional<std::string> url;
  };

  Shop find_shop(const formats::HtmlElement* link) const {
    Shop shop;
    std::int32_t header = link->parent;
    while (header >= 0 && !has_class(elements_[static_cast<std::size_t>(header)], "border-b")) {
      header = elements_[static_cast<std::size_t>(header)].parent;
    }
    if (header < 0) return shop;
    const std::string marker = "." + settings_.main_host + "/";
    for (const formats::HtmlElement* a :
         select_all(document_.subtree(static_cast<std::size_t>(header)), formats::compiled_selector<sel::kAnchor>())) {
      const auto href = formats::attribute(a->node, "href");
      if (!href || href->find(marker) == std::string_view::npos || href->find("/items/") != std::string_view::npos) {
        continue;
      }
      formats::for_each_descendant(a->node, [&shop](const formats::HtmlNode* n) {
        if (!formats::is_text(n)) return true;
        shop.name = non_empty(core::trim_unicode_white_space(formats::node_text(n)));
        return false;
      });
      shop.url = non_empty(*href);
      break;
    }
    return shop;
  }

  std::optional<std::string> first_image_src(const formats::HtmlElement* link) const {
    const formats::HtmlElement* img = select_first(subtree(link), formats::compiled_selector<sel::kImage>());
    if (img == nullptr) return std::nullopt;
    return trimmed_non_empty(formats::attribute(img->node, "src"));
  }

 private:
  const formats::HtmlDocument& document_;
  const std::vector<formats::HtmlElement>& elements_;
  const BoothSettings& settings_;
  std::unordered_map<std::int32_t, std::string> labels_;
};

// `headers` and `links`: the page's product headers and item links in document order.
std::vector<LibraryPageItem> read_library_layout(const formats::HtmlDocument& document, const Listed& headers,
                                                 const Listed& links, const BoothSettings& settings) {
  LibraryLayout layout(document, settings);
  LibraryLayout::DownloadablesByProduct downloadables = layout.read_downloadables(headers);
  std::vector<LibraryPageItem> items;
  std::unordered_map<std::string, std::size_t> index;
  for (const formats::HtmlElement* listed : links) {
    const formats::HtmlNode* link = listed->node;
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
      if (!item.thumbnail_url) item.thumbnail_url = layout.first_image_src(listed);
      continue;
    }
    LibraryPageItem item;
    item.product_id = *product_id;
    item.thumbnail_url = layout.first_image_src(listed);
    if (auto found = downloadables.find(*product_id); found != downloadables.end()) {
      item.downloadables = std::move(found->second);
      downloadables.erase(found);
    }
    item.item_url = trimmed_non_empty(href);
    item.title = std::move(split.title);
    item.variant_name = std::move(split.variant_name);
    LibraryLayout::Shop shop = layout.find_shop(listed);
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
  page.items = cards.empty() ? read_library_layout(document, headers, links, settings) : read_item_cards(cards);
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
