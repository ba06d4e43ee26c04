// Fuzz target for the JSON text engine: both reader kinds must agree on every input the byte
// reader accepts, and an accepted document written compactly must read back as the same tree
// and the same text. Any disagreement aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_parse.hpp"
#include "core/json_text_reader.hpp"
#include "core/json_write.hpp"

namespace {

using telvo::json::Value;

using Parser = telvo::Result<Value, telvo::json::ReadError> (*)(std::string_view);

void check_round_trip(const Value& value, Parser parse) {
  const std::string compact = telvo::json::to_compact_string(value);
  auto again = parse(compact);
  if (!again.has_value() || !(*again == value)) std::abort();
  if (telvo::json::to_compact_string(*again) != compact) std::abort();

  auto pretty = parse(telvo::json::to_pretty_string(value));
  if (!pretty.has_value() || telvo::json::to_compact_string(*pretty) != compact) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto bytes = telvo::json::parse_json_value_from_slice(input);
  auto text = telvo::json::parse_json_value_text(input);
  if (bytes.has_value()) {
    // The checks on UTF-8 only ever refuse more, so the text reader accepts the same document.
    if (!text.has_value() || telvo::json::to_compact_string(*text) !=
                                 telvo::json::to_compact_string(*bytes)) {
      std::abort();
    }
    check_round_trip(*bytes, telvo::json::parse_json_value_from_slice);
  } else if (text.has_value()) {
    if (bytes.error().message != "invalid unicode code point") std::abort();
    check_round_trip(*text, telvo::json::parse_json_value_text);
  } else if (bytes.error() != text.error() &&
             bytes.error().message != "invalid unicode code point") {
    std::abort();
  }

  // Skipping accepts what parsing accepts (skipping has no nesting limit and no UTF-8 check).
  telvo::json::JsonTextReader skipper(input, telvo::json::InputKind::ByteSlice);
  const bool skipped = skipper.skip_value().has_value() && skipper.finish().has_value();
  if (text.has_value() && !skipped) std::abort();
  return 0;
}
