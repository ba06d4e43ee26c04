// Decoding inbound lines (frame_protocol.hpp): a request's payload is checked and its envelope read
// on the way, but no tree is built for it; the tree its handler gets is built from its text later.
// A short line of the usual shape is read in one quick pass (frame_envelope_scan.hpp), every other
// line by the record reader, which gives the refusals their reasons; both read a line the same way.
#include <optional>
#include <utility>

#include "core/hot_path.hpp"
#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_record.hpp"
#include "core/json_text_reader.hpp"
#include "core/json_value_check.hpp"
#include "provider_host/protocol/frame_envelope_scan.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

namespace telvo::provider_host {

namespace {

// A frame's payload as the decoder reads it: checked as the tree parser checks it, nothing built.
// An object's envelope members are read on the way, each with its last value, as the tree keeps
// a repeated key's last value.
struct ReadPayload {
  std::string_view text;  // the payload's text in the line; empty when absent
  InboundRequest envelope;
  std::string method;  // the payload's last `method` when it is a text
  // The payload object's last `params` (empty: none), when the quick pass read the payload.
  std::optional<std::string_view> params;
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

// A member the quick pass takes as it stands into `to`: once, a text, without escapes.
TELVO_HOT bool plain_text(const ScannedMember& member, std::string& to) {
  if (member.count != 1 || !member.last_is_text || member.escaped) return false;
  to = member.text;
  return true;
}

// The line read by the quick pass; false when the record reader must read it.
TELVO_HOT bool read_quickly(std::string_view line, InboundFrameRecord& out) {
  if (line.size() >= kQuickLineBytes) return false;
  json::JsonTextReader check(line, json::InputKind::ByteSlice);
  if (check.peek() != '{' || !check.skim_value() || !check.finish().has_value()) return false;
  const std::optional<FrameEnvelope> envelope = scan_frame_envelope(line);
  if (!envelope || envelope->other_members > 0) return false;
  if (!plain_text(envelope->frame_version, out.frame_version) || !plain_text(envelope->frame_id, out.frame_id) ||
      !plain_text(envelope->kind, out.kind)) {
    return false;
  }
  if (!envelope->has_payload) return true;
  ReadPayload& payload = out.payload;
  payload.text = envelope->payload;
  if (!envelope->payload_is_object) return true;
  payload.params = envelope->params.value_or(std::string_view());
  for (std::size_t i = 0; i < kEnvelopeMembers; ++i) {
    const ScannedMember& member = envelope->request[i];
    if (member.escaped) return false;
    if (member.count == 0) continue;
    read_member(payload, static_cast<EnvelopeMember>(i), member.last_is_text ? &member.text : nullptr);
  }
  return true;
}

// The line read by the record reader, which the quick pass left: false, with the refusal in `out`,
// when it is no frame.
TELVO_COLD bool read_by_record(std::string_view line, InboundFrameRecord& record,
                               Result<InboundFrame, InvalidFrame>& out) {
  record = InboundFrameRecord();
  auto read = json::read_document(line, true, &json::detail::read_text_into<InboundFrameRecord>, &record);
  if (read.has_value()) return true;
  out = unexpected(InvalidFrame{read.error().to_string()});
  return false;
}

// A checked text parses.
TELVO_COLD json::Value tree_of(std::string_view text) {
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

TELVO_HOT Result<InboundFrame, InvalidFrame> decode_inbound_frame(std::string_view line, FrameDecoding how) {
  // Filled in place and returned as it is: a frame is moved as few times as it can be.
  Result<InboundFrame, InvalidFrame> out;
  InboundFrameRecord record;
  if (!read_quickly(line, record) && !read_by_record(line, record, out)) [[unlikely]] {
    return out;
  }
  InboundFrame& frame = *out;
  frame.frame_version = std::move(record.frame_version);
  frame.frame_id = std::move(record.frame_id);
  frame.kind = std::move(record.kind);
  ReadPayload& payload = record.payload;
  if (frame.kind != "request") [[unlikely]] {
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
  if (request.contract && (!request.route || request.route->reads_params)) {
    request.payload_text.assign(payload.text);
    if (const std::optional<std::string_view>& params = payload.params) {
      const std::size_t at = params->empty() ? 0 : static_cast<std::size_t>(params->data() - payload.text.data());
      request.params_place = InboundRequest::ParamsPlace{at, params->size()};
    }
  }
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
