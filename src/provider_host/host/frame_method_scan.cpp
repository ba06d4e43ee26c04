#include "provider_host/host/frame_method_scan.hpp"

#include <cstddef>
#include <cstring>
#include <string>

namespace telvo::provider_host {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ends_token(char c) { return is_json_space(c) || c == ',' || c == '}' || c == ']'; }

// The closing quote of the string whose text starts at `at`; none when it does not end in `text`.
// Its text is skipped a quote at a time, so a long string costs little more than a search.
std::optional<std::size_t> string_end(std::string_view text, std::size_t at) {
  const char* data = text.data();
  for (std::size_t from = at;;) {
    const void* found = std::memchr(data + from, '"', text.size() - from);
    if (found == nullptr) return std::nullopt;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    std::size_t slashes = 0;
    while (quote - slashes > at && data[quote - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote;
    from = quote + 1;
  }
}

// What the scan has read of the frame's envelope so far.
struct Envelope {
  std::optional<std::string_view> kind;
  bool payload_read = false;  // the payload object was read to its end
  bool method_seen = false;
  bool method_is_text = false;  // the last `method` so far is a string
  std::string_view method;

  // The method, once the frame has been read to its end.
  std::optional<std::string> settled() const {
    if (!kind || *kind != "request" || !payload_read || !method_seen || !method_is_text) return std::nullopt;
    return std::string(method);
  }
};

}  // namespace

std::optional<std::string> request_method_of_line(std::string_view line) {
  std::string open;          // the containers open at each depth: '{' or '['
  bool expect_name = false;  // the next token in the innermost object is a member name
  bool in_payload = false;   // the object at depth 2 is the frame's payload
  std::string_view frame_name;    // the member being read at depth 1
  std::string_view payload_name;  // the member being read at depth 2, in the payload
  int kinds = 0;
  int payloads = 0;
  Envelope envelope;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (is_json_space(c)) continue;
    const std::size_t depth = open.size();
    // A value of one of the members looked for starts here.
    const bool frame_value = depth == 1 && !expect_name;
    const bool payload_value = depth == 2 && in_payload && !expect_name;
    if (c == '{' || c == '[') {
      if (depth == 0 ? c != '{' : expect_name) return std::nullopt;
      if (frame_value && frame_name == "kind") return std::nullopt;
      if (frame_value && frame_name == "payload") {
        if (c != '{' || ++payloads > 1) return std::nullopt;
        in_payload = true;
      }
      if (payload_value && payload_name == "method") {
        envelope.method_seen = true;
        envelope.method_is_text = false;
      }
      open.push_back(c);
      expect_name = c == '{';
    } else if (c == '}' || c == ']') {
      if (depth == 0 || (c == '}') != (open.back() == '{')) return std::nullopt;
      open.pop_back();
      if (depth == 2 && in_payload) {
        in_payload = false;
        envelope.payload_read = true;
      }
      expect_name = false;
      if (open.empty()) break;
    } else if (c == ',') {
      if (depth == 0) return std::nullopt;
      expect_name = open.back() == '{';
    } else if (c == ':') {
      if (depth == 0) return std::nullopt;
    } else if (c == '"') {
      if (depth == 0) return std::nullopt;
      const auto end = string_end(line, i + 1);
      if (!end) return std::nullopt;
      const std::string_view text = line.substr(i + 1, *end - i - 1);
      i = *end;
      const bool name = expect_name;
      expect_name = false;
      const bool watched = depth == 1 || (depth == 2 && in_payload);
      if (!watched) continue;
      // An escaped name there may spell a member looked for; an escaped value of one hides its text.
      const bool escaped = text.find('\\') != std::string_view::npos;
      if (name) {
        if (escaped) return std::nullopt;
        (depth == 1 ? frame_name : payload_name) = text;
        if (depth == 1 && text == "kind" && ++kinds > 1) return std::nullopt;
      } else if (frame_value && frame_name == "kind") {
        if (escaped) return std::nullopt;
        if (text != "request") return std::nullopt;
        envelope.kind = text;
      } else if (frame_value && frame_name == "payload") {
        return std::nullopt;
      } else if (payload_value && payload_name == "method") {
        if (escaped) return std::nullopt;
        envelope.method_seen = true;
        envelope.method_is_text = true;
        envelope.method = text;
      }
    } else {
      // A number or a literal.
      if (depth == 0 || expect_name) return std::nullopt;
      if (frame_value && (frame_name == "kind" || frame_name == "payload")) return std::nullopt;
      if (payload_value && payload_name == "method") {
        envelope.method_seen = true;
        envelope.method_is_text = false;
      }
      while (i + 1 < line.size() && !ends_token(line[i + 1])) ++i;
    }
  }
  return open.empty() ? envelope.settled() : std::nullopt;
}

}  // namespace telvo::provider_host
