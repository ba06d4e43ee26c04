#include "provider_host/host/frame_method_scan.hpp"

#include <cstddef>
#include <string>

namespace telvo::provider_host {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A string starting after its opening quote at `at`: where its closing quote is, and whether it
// holds an escape; none when it does not end within the text.
struct StringSpan {
  std::size_t end = 0;
  bool escaped = false;
};

std::optional<StringSpan> string_at(std::string_view text, std::size_t at) {
  StringSpan span;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] == '\\') {
      span.escaped = true;
      ++i;
    } else if (text[i] == '"') {
      span.end = i;
      return span;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> request_method_in_prefix(std::string_view prefix) {
  std::string open;  // the containers open at each depth: '{' or '['
  bool expect_name = false;  // the next string in the innermost object is a member name
  bool in_payload = false;   // the object at depth 2 is the frame's payload
  std::string_view frame_name;    // the last member name at depth 1
  std::string_view payload_name;  // the last member name at depth 2, in the payload
  std::optional<std::string_view> kind;
  std::optional<std::string_view> method;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = prefix[i];
    if (is_json_space(c)) continue;
    const std::size_t depth = open.size();
    if (c == '{' || c == '[') {
      if (depth == 0 && c != '{') return std::nullopt;
      if (depth == 1 && frame_name == "payload" && c == '{') in_payload = true;
      open.push_back(c);
      expect_name = c == '{';
    } else if (c == '}' || c == ']') {
      if (depth == 0) return std::nullopt;
      open.pop_back();
      if (open.size() == 1) in_payload = false;
      if (open.empty()) break;
      expect_name = false;
    } else if (c == ',') {
      expect_name = depth > 0 && open.back() == '{';
    } else if (c == ':') {
      expect_name = false;
    } else if (c == '"') {
      const auto span = string_at(prefix, i + 1);
      if (!span) return std::nullopt;
      const std::string_view text = prefix.substr(i + 1, span->end - i - 1);
      i = span->end;
      const bool watched = depth == 1 || (depth == 2 && in_payload);
      if (!watched) continue;
      std::string_view& name = depth == 1 ? frame_name : payload_name;
      const bool looked_for = expect_name || (depth == 1 && name == "kind") || (depth == 2 && name == "method");
      // An escaped name there may spell a member looked for; an escaped value of one hides its text.
      if (looked_for && span->escaped) return std::nullopt;
      if (expect_name) {
        name = text;
      } else if (depth == 1 && name == "kind") {
        kind = text;
      } else if (depth == 2 && name == "method") {
        method = text;
      }
    }
    if (kind && method) {
      if (*kind != "request") return std::nullopt;
      return std::string(*method);
    }
  }
  return std::nullopt;
}

}  // namespace telvo::provider_host
