#include "core/hot_path.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

json::WriteResult write_no_params(const NoParams&) { return json::WriteResult(json::Value(json::Object())); }

Result<void, json::ReadError> read_no_params(json::Value& v, NoParams&) {
  if (!v.is_object()) return unexpected(json::invalid_type_error(v, "an object"));
  if (!v.as_object().empty()) {
    const std::string& key = v.as_object().at_index(0).key;
    return unexpected(json::ReadError::plain("unknown field `" + key + "`, there are no fields"));
  }
  return {};
}

json::WriteResult write_lenient_unsigned(const LenientUnsigned& v) {
  return v.value ? json::WriteResult(*v.value) : json::WriteResult(nullptr);
}

Result<void, json::ReadError> read_lenient_unsigned(json::Value& v, LenientUnsigned& out) {
  out.value = v.is_unsigned() ? std::optional<std::uint64_t>(v.as_unsigned()) : std::nullopt;
  return {};
}

}  // namespace

TELVO_JSON_KIND(NoParams, write_no_params, read_no_params)

TELVO_JSON_KIND(LenientUnsigned, write_lenient_unsigned, read_lenient_unsigned)

Result<void, json::ReadError> LenientText::read(json::Value& v, std::string& out) {
  out = v.is_string() ? std::move(v.as_string()) : std::string();
  return {};
}

TELVO_HOT Result<void, json::ReadError> LenientText::read_text(json::TextIn& in, std::string& out) {
  // A text is read straight into `out`; any other value (or none) as its tree reads, errors alike.
  if (const auto start = in.peek_value_start(); start.has_value() && *start == '"')
    return in.read_string(out, "a string");
  json::Value v;
  TELVO_TRY_VOID(in.read_value(v));
  return read(v, out);
}

Result<void, std::string> non_empty(std::string_view text, std::string_view name) {
  if (text.empty()) return unexpected(std::string(name) + " must not be empty");
  return {};
}

}  // namespace telvo::provider_host
