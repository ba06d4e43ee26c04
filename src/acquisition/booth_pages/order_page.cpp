#include "acquisition/booth_pages/order_page.hpp"

#include <re2/re2.h>

#include <chrono>

#include "acquisition/records/booth_page_records.hpp"
#include "acquisition/booth_pages/booth_selectors.hpp"
#include "formats/css_selector.hpp"
#include "formats/html_document.hpp"
#include "bdl_store/library_evidence.hpp"
#include "core/json_codec.hpp"
#include "core/time.hpp"

namespace telvo::acquisition {

namespace sel = selectors;

namespace {

// A digit is any Unicode decimal digit (Nd), not only ASCII.
struct Patterns {
  RE2 order_path{R"(/orders/\p{Nd}+/?)"};
  RE2 date{R"((\p{Nd}{4})/(\p{Nd}{2})/(\p{Nd}{2}) (\p{Nd}{2}):(\p{Nd}{2}):(\p{Nd}{2}))"};
  RE2 item{R"(/i/(\p{Nd}+)/)"};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

constexpr std::int64_t kJstOffsetMs = 9LL * 60 * 60 * 1000;

// The whole href: optionally "https://" and the accounts host, then the order path.
bool is_order_link(std::string_view href, const BoothSettings& settings) {
  const std::string origin = "https://" + settings.accounts_host;
  if (href.starts_with(origin)) href.remove_prefix(origin.size());
  return RE2::FullMatch(re2::StringPiece(href.data(), href.size()), patterns().order_path);
}

std::optional<std::string> order_time(std::string_view link_text) {
  std::string y, mo, d, h, mi, s;
  if (!RE2::PartialMatch(re2::StringPiece(link_text.data(), link_text.size()), patterns().date, &y,
                         &mo, &d, &h, &mi, &s)) {
    return std::nullopt;
  }
  const auto ms = core::parse_utc_timestamp_ms(y + "-" + mo + "-" + d + "T" + h + ":" + mi + ":" + s + "Z");
  if (!ms || *ms - kJstOffsetMs < 0) return std::nullopt;
  return core::format_timestamp(core::SystemTime(std::chrono::milliseconds(*ms - kJstOffsetMs)));
}

bool valid_orders_source_url(std::string_view url, const BoothSettings& settings) {
  const std::string orders = "https://" + settings.accounts_host + "/orders";
  if (url == orders) return true;
  if (!url.starts_with(orders + "?page=")) return false;
  const std::string_view number = url.substr(orders.size() + 6);
  if (number.empty() || number.front() == '0') return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<OrdersPage> parse_orders_page(std::string_view html, const BoothSettings& settings) {
  const formats::HtmlDocument document(html);
  OrdersPage page;
  bool has_order_link = false;
  for (const formats::HtmlNode* link : select_all(document.root(), formats::compiled_selector<sel::kLinkWithHref>())) {
    if (!is_order_link(formats::attribute(link, "href").value_or(""), settings)) continue;
    has_order_link = true;
    const auto ordered_at = order_time(formats::concatenated_text(link));
    if (!ordered_at) continue;
    for (const formats::HtmlNode* img : select_all(link, formats::compiled_selector<sel::kImageWithSrc>())) {
      const std::string_view src = formats::attribute(img, "src").value_or("");
      std::string digits;
      if (!RE2::PartialMatch(re2::StringPiece(src.data(), src.size()), patterns().item, &digits)) {
        continue;
      }
      page.ordered_items.push_back({"booth:" + digits, *ordered_at});
    }
  }
  if (!has_order_link &&
      select_first(document.root(), formats::compiled_selector<sel::kOrdersIndex>()) == nullptr) {
    return std::nullopt;
  }
  if (const formats::HtmlNode* next = select_first(document.root(), formats::compiled_selector<sel::kNextLink>())) {
    const auto href = formats::attribute(next, "href");
    if (href && !href->empty()) page.next_page_link = std::string(*href);
  }
  return page;
}

Result<json::Value, std::string_view> handle_orders_page_request(bdl_store::BdlStore& store,
                                                                 const json::Value& params,
                                                                 const BoothSettings& settings) {
  auto request = json::from_value<OrdersPageRequest>(params);
  if (!request.has_value()) return unexpected(std::string_view("invalid_params"));
  if (request->schema_version != "0.1" || request->html.empty() ||
      !valid_orders_source_url(request->source_url, settings)) {
    return unexpected(std::string_view("invalid_params"));
  }
  auto page = parse_orders_page(request->html, settings);
  if (!page) return unexpected(std::string_view("not_an_orders_page"));
  std::vector<bdl_store::LibraryOrderTime> times;
  times.reserve(page->ordered_items.size());
  for (const OrderedItem& item : page->ordered_items) {
    times.push_back({item.product_key, item.ordered_at});
  }
  auto recorded = bdl_store::record_library_ordered_at(store, times);
  if (!recorded.has_value()) {
    return unexpected(std::string_view(bdl_store::is_store_busy(recorded.error()) ? "store_busy" : "store_failed"));
  }
  json::Object result;
  result.insert("schemaVersion", "0.1");
  result.insert("sourceUrl", request->source_url);
  result.insert("parsedCount", static_cast<std::uint64_t>(page->ordered_items.size()));
  result.insert("recordedCount", static_cast<std::uint64_t>(*recorded));
  result.insert("nextPageUrl", page->next_page_link ? json::Value(*page->next_page_link)
                                                    : json::Value(nullptr));
  return json::Value(std::move(result));
}

}  // namespace telvo::acquisition
