#include "core/hot_path.hpp"
#include "provider_host/protocol/frame_envelope_scan.hpp"

#include <cstring>

namespace telvo::provider_host {

namespace {

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ends_json_token(char c) { return is_json_blank(c) || c == ',' || c == '}' || c == ']'; }

bool has_escape(std::string_view text) { return std::memchr(text.data(), '\\', text.size()) != nullptr; }

// A cursor over the line; every step checks that the line has not ended.
class EnvelopeScan {
 public:
  explicit EnvelopeScan(std::string_view line) : s_(line) {}

  TELVO_HOT std::optional<FrameEnvelope> frame() {
    FrameEnvelope out;
    blanks();
    if (!at('{')) return std::nullopt;
    const bool read = members([&](std::string_view name) {
      if (name == "payload") return payload(out);
      ScannedMember* member = name == "frameVersion" ? &out.frame_version
                              : name == "frameId"    ? &out.frame_id
                              : name == "kind"       ? &out.kind
                                                     : nullptr;
      if (member != nullptr) return value_into(*member);
      ++out.other_members;
      return skip_value();
    });
    if (!read) return std::nullopt;
    return out;
  }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void blanks() {
    while (i_ < s_.size() && is_json_blank(s_[i_])) ++i_;
  }

  // The members of the object at the cursor, each name given to `member` with the cursor at its
  // value, which it reads past; the cursor then after the object.
  template <class Member>
  bool members(Member&& member) {
    ++i_;  // the '{'
    for (bool first = true;; first = false) {
      blanks();
      if (at('}')) {
        ++i_;
        return true;
      }
      if (!first) {
        if (!at(',')) return false;
        ++i_;
        blanks();
      }
      if (!at('"')) return false;
      const std::optional<std::string_view> name = string();
      if (!name || has_escape(*name)) return false;
      blanks();
      if (!at(':')) return false;
      ++i_;
      blanks();
      if (i_ == s_.size() || !member(*name)) return false;
    }
  }

  // The text of the string at the cursor, the cursor then after it; none when it does not end.
  // Its text is skipped a quote at a time, so a long string costs little more than a search.
  std::optional<std::string_view> string() {
    const char* data = s_.data();
    const std::size_t from = i_ + 1;
    for (std::size_t search = from;;) {
      const void* found = std::memchr(data + search, '"', s_.size() - search);
      if (found == nullptr) return std::nullopt;
      const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      std::size_t slashes = 0;
      while (quote - slashes > from && data[quote - slashes - 1] == '\\') ++slashes;
      search = quote + 1;
      if (slashes % 2 == 0) {
        i_ = search;
        return s_.substr(from, quote - from);
      }
    }
  }

  // Past the value at the cursor (which is not at the end).
  TELVO_HOT bool skip_value() {
    const char first = s_[i_];
    if (first == '"') return string().has_value();
    if (first != '{' && first != '[') {
      // A number or a literal.
      if (ends_json_token(first) || first == ':') return false;
      while (i_ < s_.size() && !ends_json_token(s_[i_])) ++i_;
      return true;
    }
    // Looked at only as far as it tells where the value ends: its brackets match, and an object's
    // member names are strings.
    std::string open;        // the containers open, innermost last
    bool name_next = false;  // the next token in the innermost object is a member name
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (is_json_blank(c) || c == ':') {
        ++i_;
      } else if (c == '"') {
        if (!string()) return false;
        name_next = false;
      } else if (name_next && c != '}') {
        return false;
      } else if (c == ',') {
        ++i_;
        name_next = open.back() == '{';
      } else if (c == '{' || c == '[') {
        ++i_;
        open.push_back(c);
        name_next = c == '{';
      } else if (c == '}' || c == ']') {
        ++i_;
        if ((c == '}') != (open.back() == '{')) return false;
        open.pop_back();
        if (open.empty()) return true;
      } else {
        while (i_ < s_.size() && !ends_json_token(s_[i_])) ++i_;
      }
    }
    return false;
  }

  // The value at the cursor (which is not at the end), counted in `member`.
  TELVO_HOT bool value_into(ScannedMember& member) {
    ++member.count;
    member.last_is_text = at('"');
    if (!member.last_is_text) return skip_value();
    const std::optional<std::string_view> text = string();
    if (!text) return false;
    member.text = *text;
    if (has_escape(*text)) member.escaped = true;
    return true;
  }

  bool payload(FrameEnvelope& out) {
    if (out.has_payload) return false;
    out.has_payload = true;
    const std::size_t begin = i_;
    out.payload_is_object = at('{');
    const bool read = !out.payload_is_object ? skip_value() : members([&](std::string_view name) {
      if (name == "params") {
        const std::size_t at = i_;
        if (!skip_value()) return false;
        out.params = s_.substr(at, i_ - at);
        return true;
      }
      const EnvelopeMember member = envelope_member(name);
      if (member == EnvelopeMember::none) return skip_value();
      return value_into(out.request[static_cast<std::size_t>(member)]);
    });
    out.payload = s_.substr(begin, i_ - begin);
    return read;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

TELVO_HOT EnvelopeMember envelope_member(std::string_view key) {
  if (key == "contractVersion") return EnvelopeMember::contract;
  if (key == "requestId") return EnvelopeMember::request_id;
  if (key == "correlationId") return EnvelopeMember::correlation_id;
  if (key == "kind") return EnvelopeMember::kind;
  if (key == "method") return EnvelopeMember::method;
  return EnvelopeMember::none;
}

TELVO_HOT std::optional<FrameEnvelope> scan_frame_envelope(std::string_view line) { return EnvelopeScan(line).frame(); }

std::optional<std::string> request_method_of_line(std::string_view line) {
  const std::optional<FrameEnvelope> envelope = scan_frame_envelope(line);
  if (!envelope) return std::nullopt;
  const ScannedMember& kind = envelope->kind;
  if (kind.count != 1 || !kind.last_is_text || kind.escaped || kind.text != "request") return std::nullopt;
  if (!envelope->payload_is_object) return std::nullopt;
  const ScannedMember& method = envelope->of(EnvelopeMember::method);
  if (method.count == 0 || !method.last_is_text || method.escaped) return std::nullopt;
  return std::string(method.text);
}

}  // namespace telvo::provider_host
