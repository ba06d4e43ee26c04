// Decoding inbound lines (frame_protocol.hpp): a request's payload is checked and its envelope read
// on the way, but no tree is built for it; the tree its handler gets is built from its text later.
// A short line of the usual shape is read in one quick pass, every other line by the record
// reader, which gives the refusals their reasons; both read a line the same way.
#include <cstring>
#include <optional>
#include <utility>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_record.hpp"
#include "core/json_text_reader.hpp"
#include "core/json_value_check.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

namespace telvo::provider_host {

namespace {

// The payload members the decoder reads as the envelope.
enum class EnvelopeMember : std::uint8_t { none, contract, request_id, correlation_id, kind, method };

EnvelopeMember envelope_member(std::string_view key) {
  if (key == "contractVersion") return EnvelopeMember::contract;
  if (key == "requestId") return EnvelopeMember::request_id;
  if (key == "correlationId") return EnvelopeMember::correlation_id;
  if (key == "kind") return EnvelopeMember::kind;
  if (key == "method") return EnvelopeMember::method;
  return EnvelopeMember::none;
}

// A frame's payload as the decoder reads it: checked as the tree parser checks it, nothing built.
// An object's envelope members are read on the way, each with its last value, as the tree keeps
// a repeated key's last value.
struct ReadPayload {
  std::string_view text;  // the payload's text in the line; empty when absent
  InboundRequest envelope;
  std::string method;  // the payload's last `method` when it is a text
  json::Value tree;    // only for a payload given as a tree (ReadPayloadCodec::read)
};

// The envelope member `member` met with `text` (none: a value that is no text).
void read_member(ReadPayload& out, EnvelopeMember member, const std::string_view* text) {
  switch (member) {
    case EnvelopeMember::contract:
      out.envelope.contract = text != nullptr && *text == kContractVersion;
      break;
    case EnvelopeMember::request_id:
      out.envelope.request_id = text != nullptr ? *text : std::string_view("invalid");
      break;
    case EnvelopeMember::correlation_id:
      out.envelope.correlation_id = text != nullptr ? *text : std::string_view("invalid");
      break;
    case EnvelopeMember::kind:
      out.envelope.kind = text != nullptr ? *text : std::string_view();
      break;
    case EnvelopeMember::method:
      out.method = text != nullptr ? *text : std::string_view();
      break;
    case EnvelopeMember::none:
      break;
  }
}

struct ReadPayloadCodec {
  static json::WriteResult write(const ReadPayload& v) { return json::WriteResult(v.tree); }
  static Result<void, json::ReadError> read(json::Value& v, ReadPayload& out) {
    out.tree = std::move(v);
    return {};
  }
  static Result<void, json::ReadError> read_text(json::TextIn& in, ReadPayload& out) {
    TELVO_TRY(const char c, in.peek_value_start());
    const std::size_t begin = json::next_value_offset(in);
    if (c != '{') {
      TELVO_TRY(out.text, json::check_value_text(in));
      return {};
    }
    TELVO_TRY_VOID(in.begin_object(json::kMap));
    std::string value;
    std::string_view key;
    bool first = true;
    for (;;) {
      TELVO_TRY(const bool more, in.next_key_view(first, key));
      if (!more) break;
      const EnvelopeMember member = envelope_member(key);
      TELVO_TRY_VOID(in.read_colon());
      TELVO_TRY(const char v, in.peek_value_start());
      if (member == EnvelopeMember::none || v != '"') {
        TELVO_TRY_VOID(json::check_value_text(in));
        read_member(out, member, nullptr);
        continue;
      }
      TELVO_TRY_VOID(in.read_string(value, "a string"));
      const std::string_view text = value;
      read_member(out, member, &text);
    }
    TELVO_TRY_VOID(in.end_object());
    out.text = json::text_from(in, begin);
    return {};
  }
};

}  // namespace
}  // namespace telvo::provider_host

template <>
struct telvo::json::Codec<telvo::provider_host::ReadPayload> : telvo::provider_host::ReadPayloadCodec {};

namespace telvo::provider_host {
namespace {

struct InboundFrameRecord {
  std::string frame_version;
  std::string frame_id;
  std::string kind;
  ReadPayload payload;
};
TELVO_JSON_DECLARE_RECORD(InboundFrameRecord);
TELVO_JSON_RECORD(InboundFrameRecord, "InboundFrame", refuse_unknown,
                  field<&R::frame_version>("frameVersion"),
                  field<&R::frame_id>("frameId"),
                  field<&R::kind>("kind"),
                  field<&R::payload>("payload").defaulted())

// Lines shorter than this may take the quick pass: there the fixed cost of a frame is most of its
// cost; a longer line is read in the record reader's one pass, where the quick pass would take two.
constexpr std::size_t kQuickLineBytes = 64 * 1024;

// The quick pass over a line the exact reader accepts (JsonTextReader::skim_value said so), the
// frame in its object form: every value is known to be well formed, so it is only looked at. It
// gives up (false) on anything the record reader must decide or decode: a member name or an
// envelope text with an escape, a frame member repeated, missing, unknown or not a text.
class QuickFrameScan {
 public:
  explicit QuickFrameScan(std::string_view line) : s_(line) {}

  bool read(InboundFrameRecord& out) {
    blanks();
    if (!at('{')) return false;
    ++i_;
    bool version = false, id = false, kind = false, payload = false;
    for (bool first = true;; first = false) {
      blanks();
      if (at('}')) break;
      if (!first) {
        ++i_;  // the ','
        blanks();
      }
      const std::optional<std::string_view> key = plain_string();
      if (!key) return false;
      colon();
      if (*key == "payload") {
        if (std::exchange(payload, true)) return false;
        if (!read_payload(out.payload)) return false;
        continue;
      }
      bool* seen = *key == "frameVersion" ? &version : *key == "frameId" ? &id : *key == "kind" ? &kind : nullptr;
      if (seen == nullptr || std::exchange(*seen, true) || !at('"')) return false;
      const std::optional<std::string_view> text = plain_string();
      if (!text) return false;
      (*key == "frameVersion" ? out.frame_version : *key == "frameId" ? out.frame_id : out.kind) = *text;
    }
    return version && id && kind;
  }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  void colon() {
    blanks();
    ++i_;  // the ':'
    blanks();
  }
  // The text of the string at the cursor, the cursor then after it; none when it holds an escape.
  std::optional<std::string_view> plain_string() {
    const std::size_t from = i_ + 1;
    const char* end = static_cast<const char*>(std::memchr(s_.data() + from, '"', s_.size() - from));
    const std::size_t length = static_cast<std::size_t>(end - s_.data()) - from;
    if (std::memchr(s_.data() + from, '\\', length) != nullptr) return std::nullopt;
    i_ = from + length + 1;
    return s_.substr(from, length);
  }
  // Past the string at the cursor, escapes and all.
  void skip_string() {
    std::size_t from = i_ + 1;
    for (;;) {
      const auto quote = static_cast<std::size_t>(
          static_cast<const char*>(std::memchr(s_.data() + from, '"', s_.size() - from)) - s_.data());
      std::size_t slashes = 0;
      while (s_[quote - slashes - 1] == '\\') ++slashes;
      from = quote + 1;
      if (slashes % 2 == 0) break;
    }
    i_ = from;
  }
  // Past the value at the cursor.
  void skip_value() {
    if (at('"')) return skip_string();
    if (!at('{') && !at('[')) {
      while (i_ < s_.size() && std::strchr(",}] \t\n\r", s_[i_]) == nullptr) ++i_;
      return;
    }
    for (std::size_t depth = 0;;) {
      const char c = s_[i_];
      if (c == '"') {
        skip_string();
        continue;
      }
      ++i_;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return;
    }
  }
  bool read_payload(ReadPayload& out) {
    const std::size_t begin = i_;
    if (!at('{')) {
      skip_value();
      out.text = s_.substr(begin, i_ - begin);
      return true;
    }
    ++i_;
    for (bool first = true;; first = false) {
      blanks();
      if (at('}')) break;
      if (!first) {
        ++i_;
        blanks();
      }
      const std::optional<std::string_view> key = plain_string();
      if (!key) return false;
      colon();
      const EnvelopeMember member = envelope_member(*key);
      if (member == EnvelopeMember::none || !at('"')) {
        skip_value();
        read_member(out, member, nullptr);
        continue;
      }
      const std::optional<std::string_view> text = plain_string();
      if (!text) return false;
      read_member(out, member, &*text);
    }
    ++i_;
    out.text = s_.substr(begin, i_ - begin);
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The line read by the quick pass; false when the record reader must read it.
bool read_quickly(std::string_view line, InboundFrameRecord& out) {
  if (line.size() >= kQuickLineBytes) return false;
  json::JsonTextReader check(line, json::InputKind::ByteSlice);
  if (check.peek() != '{' || !check.skim_value() || !check.finish().has_value()) return false;
  return QuickFrameScan(line).read(out);
}

// A checked text parses.
json::Value tree_of(std::string_view text) {
  return core::cant_fail(json::parse_json_value_text(text), "a checked payload parses");
}

// The payload object's members built as the tree parser builds them, but for `params` that are an
// array or an object: null in their place, and their text (the last one's) in `params_text`.
struct TreeBesideParams {
  json::Value tree;
  std::string_view params_text;
};

Result<void, json::ReadError> read_tree_beside_params(json::TextIn& in, void* out) {
  TreeBesideParams& read = *static_cast<TreeBesideParams*>(out);
  TELVO_TRY_VOID(in.begin_object(json::kMap));
  read.tree = json::Value(json::Object());
  json::Object& object = read.tree.as_object();
  object.reserve(8);
  std::string key;
  bool first = true;
  for (;;) {
    TELVO_TRY(const bool more, in.next_key(first, key));
    if (!more) break;
    TELVO_TRY_VOID(in.read_colon());
    TELVO_TRY(const char v, in.peek_value_start());
    const bool params = key == "params";
    if (params && (v == '[' || v == '{')) {
      TELVO_TRY(read.params_text, json::check_value_text(in));
      object.insert(std::move(key), json::Value());
      continue;
    }
    if (params) read.params_text = {};
    json::Value value;
    TELVO_TRY_VOID(in.read_value(value));
    object.insert(std::move(key), std::move(value));
  }
  return in.end_object();
}

}  // namespace

Result<InboundFrame, InvalidFrame> decode_inbound_frame(std::string_view line, FrameDecoding how) {
  // Filled in place and returned as it is: a frame is moved as few times as it can be.
  Result<InboundFrame, InvalidFrame> out;
  InboundFrameRecord record;
  if (!read_quickly(line, record)) {
    record = InboundFrameRecord();
    auto read = json::read_document(line, true, &json::detail::read_text_into<InboundFrameRecord>, &record);
    if (!read.has_value()) {
      out = unexpected(InvalidFrame{read.error().to_string()});
      return out;
    }
  }
  InboundFrame& frame = *out;
  frame.frame_version = std::move(record.frame_version);
  frame.frame_id = std::move(record.frame_id);
  frame.kind = std::move(record.kind);
  ReadPayload& payload = record.payload;
  if (frame.kind != "request") {
    if (!payload.text.empty()) frame.payload = tree_of(payload.text);
    return out;
  }
  InboundRequest& request = frame.request.emplace(std::move(payload.envelope));
  if (how.resolver != nullptr) {
    std::optional<ResolvedRequest>& known = how.known;
    if (known && known->method == payload.method) {
      request.route.emplace(std::move(*known));
    } else {
      request.route.emplace(how.resolver->resolve(payload.method));
    }
  }
  if (request.contract && (!request.route || request.route->reads_params)) request.payload_text.assign(payload.text);
  return out;
}

json::Value request_payload_tree(const InboundRequest& request, std::string_view* params_text) {
  const std::string_view text = request.payload_text;
  if (text.empty()) return json::Value();
  if (params_text == nullptr || text.front() != '{') return tree_of(text);
  TreeBesideParams read;
  core::cant_fail(json::read_document(text, false, &read_tree_beside_params, &read), "a checked payload parses");
  *params_text = read.params_text;
  return std::move(read.tree);
}

std::string text_member_or(const json::Value& object, std::string_view key, std::string_view fallback) {
  const json::Value* member = object.get(key);
  if (member != nullptr && member->is_string()) return member->as_string();
  return std::string(fallback);
}

}  // namespace telvo::provider_host
