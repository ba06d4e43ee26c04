#include "bdl_store/json_text.hpp"

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"

namespace telvo::bdl_store {

namespace {
constexpr std::size_t kInitialTextCapacity = 128;
}

void write_json_string_array(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += ',';
    json::write_json_string(texts[i], out);
  }
  out += ']';
}

void write_json_value_array(std::string& out, std::span<const json::Value> values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ',';
    json::write_json_value(values[i], out);
  }
  out += ']';
}

std::string encode_json_string_list(const std::vector<std::string>& texts) {
  std::string out;
  out.reserve(kInitialTextCapacity);
  write_json_string_array(out, texts);
  return out;
}

Result<std::vector<std::string>, json::ReadError> parse_json_string_list(std::string_view text) {
  return json::from_text<std::vector<std::string>>(text);
}

Result<std::vector<json::Value>, json::ReadError> parse_json_value_list(std::string_view text) {
  return json::from_text<std::vector<json::Value>>(text);
}

Result<json::Value, json::ReadError> parse_json_value(std::string_view text) {
  return json::parse_json_value_text(text);
}

BdlResult<json::Value> parse_optional_json_column(const std::optional<std::string>& text,
                                                  std::string_view column) {
  if (!text) return json::Value(json::Array{});
  auto value = parse_json_value(*text);
  if (!value) return unexpected(BdlError::corrupt_value(std::string(column), *text));
  return std::move(value).value();
}

}  // namespace telvo::bdl_store
