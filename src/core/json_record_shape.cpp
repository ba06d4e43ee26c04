#include "core/json_record_shape.hpp"

#include <functional>
#include <string_view>
#include <utility>

namespace telvo::json {

namespace {

using ReadProbe = std::function<Result<void, ReadError>(Value)>;

// What a reader's refusal says it expected: the text after ", expected " of an invalid type or
// value, the spellings of an unknown variant, the name of an untagged kind; the message itself
// otherwise.
std::string expected_of(const std::string& message) {
  constexpr std::string_view kUntagged = "data did not match any variant of untagged enum ";
  if (message.starts_with(kUntagged)) return "untagged " + message.substr(kUntagged.size());
  const std::size_t at = message.find(", expected ");
  if (at != std::string::npos) return message.substr(at + 11);
  return message;
}

// Offered to each reader: values no member of a request is likely to need.
Value probe_flag() { return Value(true); }
Value probe_text() { return Value("\x01probe"); }

std::string accepts_of(const ReadProbe& read, int depth) {
  const auto flag = read(probe_flag());
  const auto text = read(probe_text());
  if (flag.has_value() && text.has_value()) {
    // A kind of several scalar forms takes both, and refuses a map.
    const auto map = read(Value(Object()));
    return map.has_value() ? "any value" : expected_of(map.error().message);
  }
  if (flag.has_value()) return "a boolean";
  const std::string expected = expected_of(flag.error().message);
  if (text.has_value()) return expected;
  if (depth < 3 && expected == "a sequence") {
    return "a sequence of " + accepts_of([&read](Value element) {
             Array one;
             one.push_back(std::move(element));
             return read(Value(std::move(one)));
           }, depth + 1);
  }
  if (depth < 3 && expected == "a map") {
    return "a map of " + accepts_of([&read](Value element) {
             Object one;
             one.insert("k", std::move(element));
             return read(Value(std::move(one)));
           }, depth + 1);
  }
  // An enumeration takes a text (or a map) and names its spellings when the text is none of them.
  if (expected == "string or map") return expected_of(text.error().message);
  return expected;
}

}  // namespace

std::vector<MemberShape> record_shape(const RecordTable& table, void* scratch) {
  std::vector<MemberShape> out;
  for (const RecordTable::Field& field : table.fields()) {
    void* member = field.target(scratch);
    const MemberOps* ops = field.spec.ops;
    out.push_back(MemberShape{std::string(field.spec.key), field.spec.presence,
                              accepts_of([member, ops](Value v) { return ops->read(member, v); }, 0), ops->optional});
  }
  return out;
}

}  // namespace telvo::json
