// File-system paths as record members: written as their text, read from a string. A path whose
// bytes are not UTF-8 text fails the write with "path contains invalid UTF-8 characters" (and
// with it every record and list that holds it). Separate from core/json_codec.hpp so that only
// the tables that hold paths pay for <filesystem>.
#pragma once

#include <filesystem>

#include "core/json_codec.hpp"

namespace telvo::json {

Result<Value, WriteError> write_path_text(std::string_view native);

template <>
struct Codec<std::filesystem::path> {
  static Result<Value, WriteError> write(const std::filesystem::path& p) { return write_path_text(p.native()); }
  static Result<void, ReadError> read(Value& v, std::filesystem::path& out) {
    std::string text;
    TELVO_TRY_VOID(Codec<std::string>::read(v, text));
    out = std::filesystem::path(std::move(text));
    return {};
  }
  static Result<void, ReadError> read_text(TextIn& in, std::filesystem::path& out) {
    std::string text;
    TELVO_TRY_VOID(Codec<std::string>::read_text(in, text));
    out = std::filesystem::path(std::move(text));
    return {};
  }
};

}  // namespace telvo::json
