#include "provider_host/families/shared/document_params.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace telvo::provider_host {

namespace {

json::WriteResult write_text_or_none(const TextOrNone& v) {
  return v.value ? json::WriteResult(*v.value) : json::WriteResult(nullptr);
}

Result<void, json::ReadError> read_text_or_none(json::Value& v, TextOrNone& out) {
  out.value = v.is_string() ? std::optional<std::string>(std::move(v.as_string())) : std::nullopt;
  return {};
}

}  // namespace

TELVO_JSON_KIND(TextOrNone, write_text_or_none, read_text_or_none)

TELVO_JSON_RECORD(ListPageParams, "ListPageParams", refuse_unknown, field<&R::limit>("limit").defaulted(),
                  field<&R::offset>("offset").defaulted())

TELVO_JSON_RECORD(JobListingParams, "JobListingParams", refuse_unknown, field<&R::text>("text").defaulted(),
                  field<&R::recipe_id>("recipeId").defaulted(), field<&R::status>("status").defaulted(),
                  flatten<&R::page>())

ListPage list_page_of(const ListPageParams& params) {
  ListPage page;
  if (params.limit.value) page.limit = std::clamp<std::uint64_t>(*params.limit.value, 1, 200);
  if (params.offset.value) page.offset = *params.offset.value;
  return page;
}

}  // namespace telvo::provider_host
