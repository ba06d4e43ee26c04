// The one reading of a frame line's envelope, over one table of lines: the method a long line
// shows before it is decoded (request_method_of_line) is the one its decoding runs, and the
// decoder, which builds no tree for a request's payload, accepts and refuses the same lines as the
// tree parser, short lines (the quick pass) and long ones (the record reader) alike, and reads the
// same envelope as the tree holds.
#include "provider_host/protocol/frame_envelope_scan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/request_frames.hpp"

namespace telvo::provider_host {
namespace {

std::string envelope_text_of(const json::Value& v) { return json::to_compact_string(v); }

const std::string kRequestHead = R"({"frameVersion":"0.1","frameId":"f","kind":"request","payload":)";

std::string request_line_around(const std::string& payload) { return kRequestHead + payload + "}"; }

// The frame as the tree parser reads it, by the decoder's rules: the reference.
struct TreeFrame {
  std::string frame_version;
  std::string frame_id;
  std::string kind;
  std::optional<json::Value> payload;
};
TELVO_JSON_DECLARE_RECORD(TreeFrame);
TELVO_JSON_RECORD(TreeFrame, "InboundFrame", refuse_unknown, field<&R::frame_version>("frameVersion"),
                  field<&R::frame_id>("frameId"), field<&R::kind>("kind"), field<&R::payload>("payload").defaulted())

struct EnvelopeCase {
  std::string line;
  // What request_method_of_line gives.
  std::optional<std::string> method;
};

std::vector<EnvelopeCase> envelope_cases() {
  const std::string long_blob(200000, 'x');
  const auto in_request = request_line_around;
  return {
      // The payload's method of a request, and only that one.
      {in_request(R"({"method":"recipe.save","params":{"name":"a"}})"), "recipe.save"},
      {in_request(
           R"( { "requestId" : "r", "params" : {"method":"task.get","list":[{"method":"x.y"}]}, "method" : "recipe.save" } )"),
       "recipe.save"},
      {in_request(R"({"contractVersion":"0.1","method":"m","params":{"a":[1,{"b":"c"}],"a":2},"z":1})"), "m"},
      {in_request(R"({"params" : [ 1, 2 ] ,"method":"m", "contractVersion" : "0.1"})"), "m"},
      {in_request(R"({"contractVersion":"0.1","method":"warehouse.importPaths","params":{"paths":["a\"b"]}})"),
       "warehouse.importPaths"},
      // The kind after the payload.
      {R"({"payload":{"method":"recipe.save"},"frameId":"f","kind":"request"})", "recipe.save"},
      // Quotes, braces and a "method" inside strings, escaped or not.
      {in_request(R"({"note":"\"method\":\"task.get\"}{[","params":"\\","method":"recipe.save"})"), "recipe.save"},
      // Far down a long line, after large params.
      {in_request(R"({"params":{"blob":")" + long_blob + R"(\"","n":[1,2.5e3,true,null]},"method":"recipe.save"})"),
       "recipe.save"},
      // A repeated method counts with its last value, as the decoder reads it.
      {in_request(R"({"method":"task.get","params":{"blob":")" + long_blob + R"("},"method":"recipe.save"})"),
       "recipe.save"},
      {in_request(R"({"method":"task.get","params":{"a":[1,2]},"method":"recipe.save"})"), "recipe.save"},
      {in_request(R"({"method":"recipe.save","method":"task.get","method":"library.list"})"), "library.list"},
      {in_request(R"({"method":"task.get","method":3})"), std::nullopt},
      {in_request(R"({"method":{"a":1},"method":"recipe.save"})"), "recipe.save"},
      // Only a "method" inside params, or in another member of the frame, or none.
      {in_request(R"({"params":{"method":"task.get"}})"), std::nullopt},
      {R"({"extra":{"method":"task.get"},"kind":"request","payload":{"params":{}}})", std::nullopt},
      {in_request(R"({"contractVersion":"0.1","params":{"x":1},"params":[3]})"), std::nullopt},
      {in_request(R"({"contractVersion":"0.1","params":{"x":1},"params":7})"), std::nullopt},
      {in_request(R"({"contractVersion":"0.1","params":"text","kind":"query"})"), std::nullopt},
      {R"({"kind":"request","frameId":"f","payload":{"contractVersion":"0.1","requestId":"r"},"frameVersion":"0.1"})",
       std::nullopt},
      // Envelope members repeated, of other types, or escaped in their values.
      {in_request(R"({"contractVersion":"0.1","requestId":"a\"\u00e9\n","correlationId":"\ud83d\ude00"})"),
       std::nullopt},
      {in_request(R"({"contractVersion":"0.1","requestId":"a","requestId":7,"correlationId":7,"correlationId":"c"})"),
       std::nullopt},
      {in_request(R"({"contractVersion":"0.2","requestId":"r","kind":7})"), std::nullopt},
      {in_request(R"({"contractVersion":"0.1","contractVersion":"0.2"})"), std::nullopt},
      {in_request(R"({"contractVersion":"0.2","contractVersion":"0.1","kind":"query","kind":{"a":"query"}})"),
       std::nullopt},
      {in_request(R"({"contractVersion":"0\u002e1","method":"m"})"), "m"},
      {in_request(R"({"method":"m"})"), "m"},
      // The line ends before the payload does: the method, a later one, the kind, or a value cut short.
      {kRequestHead + R"({"params":{"blob":"xxxx)", std::nullopt},
      {kRequestHead + R"({"method":"recipe.save","params":{"blob":"xx"})", std::nullopt},
      {R"({"payload":{"method":"recipe.save"})", std::nullopt},
      {kRequestHead + R"({"method":"recipe.sa)", std::nullopt},
      {in_request(R"({"params":[1])"), std::nullopt},
      // Escapes that may spell what is looked for, or hide the method's text.
      {in_request(R"({"meth\u006fd":"task.get","method":"recipe.save"})"), std::nullopt},
      {in_request(R"({"method":"recipe\u002esave"})"), std::nullopt},
      {R"({"kind":"reque\u0073t","payload":{"method":"recipe.save"}})", std::nullopt},
      // Not a request, a payload that is no object or comes twice, a repeated kind, the array form,
      // no JSON object.
      {R"({"kind":"event","payload":{"method":"recipe.save"}})", std::nullopt},
      {R"({"frameVersion":"0.1","frameId":"f","kind":"event","payload":{"contractVersion":"0.1","params":[1]}})",
       std::nullopt},
      {R"({"kind":"request","payload":["method","recipe.save"]})", std::nullopt},
      {in_request(R"([{"params":{}}])"), std::nullopt},
      {in_request("null"), std::nullopt},
      {R"({"kind":"request","payload":{"method":"recipe.save"},"payload":{"method":"task.get"}})", std::nullopt},
      {R"({"kind":"request","kind":"request","payload":{"method":"recipe.save"}})", std::nullopt},
      {R"(["0.1","f","request",{"method":"recipe.save"}])", std::nullopt},
      {R"(["0.1","f","request",{"contractVersion":"0.1","params":{"p":null}}])", std::nullopt},
      {R"(["0.1","f","request"])", std::nullopt},
      {"", std::nullopt},
      {"}{\"kind\":\"request\",\"payload\":{\"method\":\"recipe.save\"}}", std::nullopt},
      // Nesting at the limit and past it.
      {in_request(R"({"contractVersion":"0.1","params":)" + std::string(125, '[') + std::string(125, ']') + "}"),
       std::nullopt},
      {in_request(R"({"params":)" + std::string(126, '[') + std::string(126, ']') + "}"), std::nullopt},
      // Lines the decoder refuses after the envelope has been read.
      {in_request(R"({"params":{"a":1,}})"), std::nullopt},
      {in_request(R"({"requestId":"r",})"), std::nullopt},
      {in_request("{\"params\":{\"\xff\":1}}"), std::nullopt},
      {in_request("{\"requestId\":\"\xff\"}"), std::nullopt},
      {in_request(R"({"params":{"n":1e999}})"), std::nullopt},
      {in_request(R"({"params":[1]})") + "x", std::nullopt},
      {in_request(R"({"params":[1]},"extra":1)"), std::nullopt},
  };
}

TEST(FrameEnvelopeScanTest, TheScanTheDecoderAndTheTreeParserReadALineAlike) {
  const test::MethodNames names;
  for (const EnvelopeCase& c : envelope_cases()) {
    std::vector<std::string> both_ways = {c.line};
    // The same frame as a line too long for the quick pass.
    if (!c.line.empty()) both_ways.push_back(c.line.substr(0, 1) + std::string(64 * 1024, ' ') + c.line.substr(1));
    for (const std::string& line : both_ways) {
      const std::string shown = line.substr(0, 200);
      const std::optional<std::string> scanned = request_method_of_line(line);
      EXPECT_EQ(scanned, c.method) << shown;
      // Wherever the scan is sure of a method, the decoder runs that one.
      const auto routed = decode_inbound_frame(line, {.resolver = &names});
      if (scanned && routed.has_value()) {
        ASSERT_TRUE(routed->request && routed->request->route) << shown;
        EXPECT_EQ(*scanned, routed->request->route->method) << shown;
      }
      const auto decoded = decode_inbound_frame(line);
      const auto tree = json::from_slice<TreeFrame>(std::string_view(line));
      ASSERT_EQ(decoded.has_value(), tree.has_value()) << shown;
      if (!tree.has_value()) {
        EXPECT_EQ(decoded.error().reason, tree.error().to_string()) << shown;
        continue;
      }
      EXPECT_EQ(decoded->frame_version, tree->frame_version);
      EXPECT_EQ(decoded->frame_id, tree->frame_id);
      EXPECT_EQ(decoded->kind, tree->kind);
      const json::Value payload = tree->payload.value_or(json::Value());
      if (decoded->kind != "request") {
        EXPECT_FALSE(decoded->request) << shown;
        EXPECT_EQ(envelope_text_of(decoded->payload), envelope_text_of(payload)) << shown;
        continue;
      }
      ASSERT_TRUE(decoded->request) << shown;
      const InboundRequest& request = *decoded->request;
      EXPECT_TRUE(decoded->payload.is_null()) << shown;
      EXPECT_EQ(request.request_id, text_member_or(payload, "requestId", "invalid")) << shown;
      EXPECT_EQ(request.correlation_id, text_member_or(payload, "correlationId", "invalid")) << shown;
      EXPECT_EQ(request.kind, text_member_or(payload, "kind", "")) << shown;
      const bool contract = text_member_or(payload, "contractVersion", "") == "0.1";
      EXPECT_EQ(request.contract, contract) << shown;
      // Only a request of the contract keeps its payload, for the handler that reads it.
      EXPECT_EQ(envelope_text_of(request_payload_tree(request)), contract ? envelope_text_of(payload) : "null")
          << shown;
      if (!contract) continue;
      std::string_view params_text;
      json::Value beside = request_payload_tree(request, &params_text);
      const json::Value* params = payload.get("params");
      const bool held = params != nullptr && (params->is_array() || params->is_object());
      EXPECT_EQ(!params_text.empty(), held) << shown;
      if (held) {
        EXPECT_EQ(envelope_text_of(json::parse_json_value_text(params_text).value()), envelope_text_of(*params))
            << shown;
        EXPECT_TRUE(beside.get("params")->is_null()) << shown;
        beside.as_object().set("params", *params);
      }
      EXPECT_EQ(envelope_text_of(beside), envelope_text_of(payload)) << shown;
    }
  }
}

// What the scan reads of the envelope itself: each member's last value, how often it came, and
// whether a value was escaped; the payload's text as the line has it.
TEST(FrameEnvelopeScanTest, ReadsEachMembersLastValueAndThePayloadsText) {
  const std::string line =
      R"( {"frameVersion":"0.1","frameId":"a\"b","other":[{"kind":1}],"kind":"request","payload": )"
      R"({"requestId":"r1","kind":"query","requestId":7,"params":{"method":"x"},"correlationId":"c\n"} } trailing)";
  const std::optional<FrameEnvelope> envelope = scan_frame_envelope(line);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->frame_version.text, "0.1");
  EXPECT_EQ(envelope->frame_id.text, R"(a\"b)");
  EXPECT_TRUE(envelope->frame_id.escaped);
  EXPECT_FALSE(envelope->frame_version.escaped);
  EXPECT_EQ(envelope->kind.count, 1u);
  EXPECT_EQ(envelope->other_members, 1u);
  ASSERT_TRUE(envelope->has_payload && envelope->payload_is_object);
  EXPECT_EQ(envelope->payload,
            R"({"requestId":"r1","kind":"query","requestId":7,"params":{"method":"x"},"correlationId":"c\n"})");
  const ScannedMember& request_id = envelope->of(EnvelopeMember::request_id);
  EXPECT_EQ(request_id.count, 2u);
  EXPECT_FALSE(request_id.last_is_text);
  EXPECT_EQ(envelope->of(EnvelopeMember::kind).text, "query");
  EXPECT_TRUE(envelope->of(EnvelopeMember::correlation_id).escaped);
  EXPECT_EQ(envelope->of(EnvelopeMember::method).count, 0u);
  EXPECT_EQ(envelope->of(EnvelopeMember::contract).count, 0u);
  // Out of place separators and brackets, at the frame's level or deeper.
  for (const char* broken : {R"({"kind" "request"})", R"({"kind":"request" "payload":{}})", R"({"payload":{"a":[1}]}})",
                             R"({"payload":{"a":{1:2}}})", R"({"payload":,})", R"({"kind":"request",})"}) {
    EXPECT_FALSE(scan_frame_envelope(broken)) << broken;
  }
}

}  // namespace
}  // namespace telvo::provider_host
