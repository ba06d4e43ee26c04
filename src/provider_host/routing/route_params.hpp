// Pieces of parameter records that several route families share (see provider_host/
// routing/route_module.hpp for how a method's record is read): the record of a method without
// parameters, members read leniently (another kind of value reads as the empty text or none and is
// never refused), an enumeration read from its name only, lists of records written as objects,
// and the rule of non-empty texts.
//
// Codecs of the record layer; pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_codec.hpp"

namespace telvo::provider_host {

// No parameters: an object without members.
struct NoParams {
  friend bool operator==(const NoParams&, const NoParams&) = default;
};
TELVO_JSON_DECLARE_KIND(NoParams);

// A std::string member (.with<LenientText>()): a text as it is, any other value the empty text.
struct LenientText {
  static json::WriteResult write(const std::string& v) { return json::WriteResult(v); }
  static Result<void, json::ReadError> read(json::Value& v, std::string& out);
  static Result<void, json::ReadError> read_text(json::TextIn& in, std::string& out);
};

// A member that is an unsigned integer or, for any other value, none.
struct LenientUnsigned {
  std::optional<std::uint64_t> value;
  friend bool operator==(const LenientUnsigned&, const LenientUnsigned&) = default;
};
TELVO_JSON_DECLARE_KIND(LenientUnsigned);

// An enumeration member (.with<EnumName<E>>()) read only from the text of a variant's name; the
// object form {name: null} of the enumeration's own reader is refused.
template <json::JsonEnum E>
struct EnumName {
  static json::WriteResult write(const E& v) { return json::WriteResult(std::string(json::enum_name(v))); }
  static Result<void, json::ReadError> read(json::Value& v, E& out) {
    if (!v.is_string()) return unexpected(json::invalid_type_error(v, "a variant name"));
    if (!json::enum_from_name(v.as_string(), out)) {
      return unexpected(json::ReadError::plain("unknown variant `" + v.as_string() + "`"));
    }
    return {};
  }
  static Result<void, json::ReadError> read_text(json::TextIn& in, E& out) {
    json::Value v;
    TELVO_TRY_VOID(in.read_value(v));
    return read(v, out);
  }
};

// A list member (.with<ObjectList<T>>()) of records written as objects: an element in the array
// form a record's own reader takes is refused.
template <json::JsonRecord T>
struct ObjectList {
  static json::WriteResult write(const std::vector<T>& v) { return json::Codec<std::vector<T>>::write(v); }
  static Result<void, json::ReadError> read(json::Value& v, std::vector<T>& out) {
    if (v.is_array()) {
      for (const json::Value& item : v.as_array()) {
        if (!item.is_object()) return unexpected(json::invalid_type_error(item, "an object"));
      }
    }
    return json::Codec<std::vector<T>>::read(v, out);
  }
  static Result<void, json::ReadError> read_text(json::TextIn& in, std::vector<T>& out) {
    json::Value v;
    TELVO_TRY_VOID(in.read_value(v));
    return read(v, out);
  }
};

// Check texts of the records' rules: "{name} must not be empty".
Result<void, std::string> non_empty(std::string_view text, std::string_view name);

}  // namespace telvo::provider_host
