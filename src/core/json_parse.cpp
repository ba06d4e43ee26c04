#include "core/json_parse.hpp"

#include "core/json_text_reader.hpp"

namespace telvo::json {

namespace {

Result<Value, ReadError> parse_document(std::string_view input, InputKind kind) {
  JsonTextReader reader(input, kind);
  TELVO_TRY(Value value, reader.read_value());
  TELVO_TRY_VOID(reader.finish());
  return value;
}

}  // namespace

Result<Value, ReadError> parse_json_value_from_slice(std::string_view bytes) {
  return parse_document(bytes, InputKind::ByteSlice);
}

Result<Value, ReadError> parse_json_value_text(std::string_view text) {
  return parse_document(text, InputKind::Text);
}

Result<Value, ReadError> parse_published_json(std::string_view bytes) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  return parse_json_value_from_slice(bytes);
}

}  // namespace telvo::json
