// Parameter records and members the job document families ("plan.", "record.", "inspection.",
// "recipe.") share: the page of a listing, a member read as a text or none, and the id of one
// stored document. Members are read leniently where the families always took any value (another
// kind of value is the default, never a refusal); an id that cannot name a stored document is
// refused, the request's fault and never the store's.
//
// Codecs of the record layer; pure, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_codec.hpp"
#include "orchestrator/documents/document_store.hpp"
#include "provider_host/families/shared/job_listing_params.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

// {limit?, offset?}, spliced into a listing's record (flatten<&R::page>()): each member an
// unsigned integer or, for any other value, its default (ListPage).
struct ListPageParams {
  LenientUnsigned limit;
  LenientUnsigned offset;
};
TELVO_JSON_DECLARE_RECORD(ListPageParams);

// The page the members ask for: the limit clamped to 1..200, 50 and 0 where they are none.
ListPage list_page_of(const ListPageParams& params);

// A member (.defaulted()) that is a text or, for any other value and for null, none.
struct TextOrNone {
  std::optional<std::string> value;
  friend bool operator==(const TextOrNone&, const TextOrNone&) = default;
};
TELVO_JSON_DECLARE_KIND(TextOrNone);

// A std::string member (.with<IdText<valid>>()) that is a text the store's rule `valid` takes as
// an id; any other value, null too, is refused.
template <bool (*Valid)(std::string_view)>
struct IdText {
  static json::WriteResult write(const std::string& v) { return json::WriteResult(v); }
  static Result<void, json::ReadError> read(json::Value& v, std::string& out) {
    if (!v.is_string()) return unexpected(json::invalid_type_error(v, "a string"));
    if (!Valid(v.as_string())) return unexpected(json::ReadError::plain("a text the store takes as no id"));
    out = std::move(v.as_string());
    return {};
  }
  static Result<void, json::ReadError> read_text(json::TextIn& in, std::string& out) {
    json::Value v;
    TELVO_TRY_VOID(in.read_value(v));
    return read(v, out);
  }
};

// The id of a stored job document (1 to 128 ASCII letters, digits, "_" or "-").
using DocumentIdText = IdText<&orchestrator::is_valid_document_id>;

// {text?, recipeId?, status?, limit?, offset?}: the listing of plans and of build records, its
// filters each a text or none.
struct JobListingParams {
  TextOrNone text;
  TextOrNone recipe_id;
  TextOrNone status;
  ListPageParams page;
};
TELVO_JSON_DECLARE_RECORD(JobListingParams);

}  // namespace telvo::provider_host
