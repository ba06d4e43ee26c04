// File-system paths as record members: written as their UTF-8 text, read from a string (see
// core/utf16.hpp). A path whose text is not UTF-8 (ill-formed bytes, an unpaired surrogate) fails
// the write with "path contains invalid UTF-8 characters" (and
// with it every record and list that holds it). Separate from core/json_codec.hpp so that only
// the tables that hold paths pay for <filesystem>.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "core/json_codec.hpp"
#include "core/utf16.hpp"

namespace telvo::json {

Result<Value, WriteError> write_path_text(const std::filesystem::path& path);
// An array of the paths' texts; a path that is not UTF-8 text fails the whole list and nothing is
// produced. The writer of every list of paths.
Result<Value, WriteError> path_list_to_json_array(std::span<const std::filesystem::path> paths);

template <>
struct Codec<std::filesystem::path> {
  static Result<Value, WriteError> write(const std::filesystem::path& p) { return write_path_text(p); }
  static Result<void, ReadError> read(Value& v, std::filesystem::path& out) {
    std::string text;
    TELVO_TRY_VOID(Codec<std::string>::read(v, text));
    out = core::path_from_utf8(text);
    return {};
  }
  static Result<void, ReadError> read_text(TextIn& in, std::filesystem::path& out) {
    std::string text;
    TELVO_TRY_VOID(Codec<std::string>::read_text(in, text));
    out = core::path_from_utf8(text);
    return {};
  }
};

template <>
struct Codec<std::vector<std::filesystem::path>> {
  static Result<Value, WriteError> write(const std::vector<std::filesystem::path>& v) {
    return path_list_to_json_array(v);
  }
  static Result<void, ReadError> read(Value& v, std::vector<std::filesystem::path>& out) {
    if (!v.is_array()) return unexpected(invalid_type_error(v, kSequence));
    out.clear();
    out.reserve(v.as_array().size());
    for (Value& item : v.as_array()) TELVO_TRY_VOID(Codec<std::filesystem::path>::read(item, out.emplace_back()));
    return {};
  }
  static Result<void, ReadError> read_text(TextIn& in, std::vector<std::filesystem::path>& out) {
    TELVO_TRY_VOID(in.begin_array(kSequence));
    out.clear();
    bool first = true;
    for (;;) {
      TELVO_TRY(bool more, in.next_element(first));
      if (!more) break;
      TELVO_TRY_VOID(Codec<std::filesystem::path>::read_text(in, out.emplace_back()));
    }
    return in.end_array();
  }
};

}  // namespace telvo::json
