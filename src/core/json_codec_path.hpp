// File-system paths as record members: written as their UTF-8 text, read from a string (see
// core/utf16.hpp). A path whose text is not UTF-8 (ill-formed bytes, an unpaired surrogate) fails
// the write with "path contains invalid UTF-8 characters" (and
// with it every record and list that holds it). Separate from core/json_codec.hpp so that only
// the tables that hold paths pay for <filesystem>.
#pragma once

#include <filesystem>

#include "core/json_codec.hpp"
#include "core/utf16.hpp"

namespace telvo::json {

Result<Value, WriteError> write_path_text(const std::filesystem::path& path);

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

}  // namespace telvo::json
