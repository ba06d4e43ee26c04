#include "bdl_store/catalog_params.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "bdl_store/product_observations.hpp"

namespace telvo::bdl_store {

namespace {

constexpr std::array<std::string_view, 5> kKeys = {"text", "availabilityStatus", "limit", "offset",
                                                   "libraryType"};

CatalogParamError refuse(std::string_view param, std::string reason) {
  return CatalogParamError{std::string(param), std::move(reason)};
}

// A JSON integer that fits a signed 64-bit number.
std::optional<std::int64_t> signed_integer(const json::Value& value) {
  if (value.is_negative()) return value.as_negative();
  if (value.is_unsigned() &&
      value.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.as_unsigned());
  }
  return std::nullopt;
}

}  // namespace

Result<CatalogListQuery, CatalogParamError> read_catalog_list_params(const json::Value& params) {
  if (!params.is_object()) return unexpected(refuse("params", "expected an object"));
  const json::Object& object = params.as_object();
  for (const json::Member& member : object) {
    bool known = false;
    for (std::string_view key : kKeys) known = known || member.key == key;
    if (!known) return unexpected(refuse(member.key, "unknown parameter"));
  }

  CatalogListQuery query;
  if (const json::Value* text = object.find("text"); text != nullptr && !text->is_null()) {
    if (!text->is_string()) return unexpected(refuse("text", "expected a string or null"));
    if (text->as_string().empty()) return unexpected(refuse("text", "minLength 1"));
    query.text = text->as_string();
  }
  if (const json::Value* status = object.find("availabilityStatus");
      status != nullptr && !status->is_null()) {
    if (!status->is_string()) {
      return unexpected(refuse("availabilityStatus", "expected a string or null"));
    }
    auto parsed = parse_availability_status(status->as_string());
    if (!parsed) {
      return unexpected(
          refuse("availabilityStatus", parsed.error() + " is outside the stable enum"));
    }
    query.availability_status = *parsed;
  }
  if (const json::Value* limit = object.find("limit"); limit != nullptr) {
    if (!limit->is_unsigned() && !limit->is_negative()) {
      return unexpected(refuse("limit", "expected an integer"));
    }
    const std::optional<std::int64_t> n = signed_integer(*limit);
    if (!n || *n < 1 || *n > 200) return unexpected(refuse("limit", "out of range 1–200"));
    query.limit = static_cast<std::uint64_t>(*n);
  }
  if (const json::Value* offset = object.find("offset"); offset != nullptr) {
    const std::optional<std::int64_t> n = signed_integer(*offset);
    if (!n) return unexpected(refuse("offset", "expected an integer"));
    if (*n < 0) return unexpected(refuse("offset", "must not be negative"));
    query.offset = static_cast<std::uint64_t>(*n);
  }
  // An empty library type means no filter, like null.
  if (const json::Value* library = object.find("libraryType");
      library != nullptr && !library->is_null() &&
      !(library->is_string() && library->as_string().empty())) {
    if (!library->is_string() || !is_library_type(library->as_string())) {
      return unexpected(refuse("libraryType", "must be bought|gifts|free_downloads"));
    }
    query.library_type = library->as_string();
  }
  return query;
}

}  // namespace telvo::bdl_store
