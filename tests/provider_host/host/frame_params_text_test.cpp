// A request's payload held as text: the decoder, which builds no tree for it, accepts and refuses
// the same lines as the tree parser (short lines and long ones alike), reads the same envelope as the tree holds, and the tree a
// handler gets is the parser's; a method that reads its record from the params' text answers
// exactly what it answers from the parsed params, refusals included.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "provider_host/families/shared/package_params.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"
#include "provider_host/routing/route_params.hpp"
#include "provider_host/protocol/request_frames.hpp"

namespace telvo::provider_host {
namespace {

std::string held_text_of(const json::Value& v) { return json::to_compact_string(v); }

std::string held_frame_line(const std::string& payload) {
  return R"({"frameVersion":"0.1","frameId":"f","kind":"request","payload":)" + payload + "}";
}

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

TEST(HeldPayloadDecodeTest, ReadsAsTheTreeParserReadsTheLine) {
  const std::string deep_ok = held_frame_line(R"({"contractVersion":"0.1","params":)" + std::string(125, '[') +
                                              std::string(125, ']') + "}");
  const std::string too_deep = held_frame_line(R"({"params":)" + std::string(126, '[') + std::string(126, ']') + "}");
  const std::string lines[] = {
      held_frame_line(R"({"contractVersion":"0.1","method":"m","params":{"a":[1,{"b":"c"}],"a":2},"z":1})"),
      held_frame_line(R"({"params" : [ 1, 2 ] ,"method":"m", "contractVersion" : "0.1"})"),
      held_frame_line(R"({"contractVersion":"0.1","params":{"x":1},"params":[3]})"),
      held_frame_line(R"({"contractVersion":"0.1","params":{"x":1},"params":7})"),
      held_frame_line(R"({"contractVersion":"0.1","params":"text","kind":"query"})"),
      held_frame_line(R"({"contractVersion":"0.1","requestId":"a\"\u00e9\n","correlationId":"\ud83d\ude00"})"),
      held_frame_line(R"({"contractVersion":"0.1","requestId":"a","requestId":7,"correlationId":7,"correlationId":"c"})"),
      held_frame_line(R"({"contractVersion":"0.2","requestId":"r","kind":7})"),
      held_frame_line(R"({"contractVersion":"0.1","contractVersion":"0.2"})"),
      held_frame_line(R"({"contractVersion":"0.2","contractVersion":"0.1","kind":"query","kind":{"a":"query"}})"),
      held_frame_line(R"({"contractVersion":"0\u002e1","method":"m"})"),
      held_frame_line(R"({"method":"m"})"),
      held_frame_line(R"([{"params":{}}])"),
      held_frame_line("null"),
      R"({"kind":"request","frameId":"f","payload":{"contractVersion":"0.1","requestId":"r"},"frameVersion":"0.1"})",
      R"(["0.1","f","request",{"contractVersion":"0.1","params":{"p":null}}])",
      R"(["0.1","f","request"])",
      R"({"frameVersion":"0.1","frameId":"f","kind":"event","payload":{"contractVersion":"0.1","params":[1]}})",
      deep_ok,
      too_deep,
      held_frame_line(R"({"params":{"a":1,}})"),
      held_frame_line(R"({"requestId":"r",})"),
      held_frame_line("{\"params\":{\"\xff\":1}}"),
      held_frame_line("{\"requestId\":\"\xff\"}"),
      held_frame_line(R"({"params":{"n":1e999}})"),
      held_frame_line(R"({"params":[1]})") + "x",
      held_frame_line(R"({"params":[1]},"extra":1)"),
      held_frame_line(R"({"params":[1])"),
  };
  std::vector<std::string> both_ways;
  for (const std::string& line : lines) {
    both_ways.push_back(line);
    // The same frame as a line too long for the quick pass.
    if (!line.empty()) both_ways.push_back(line.substr(0, 1) + std::string(64 * 1024, ' ') + line.substr(1));
  }
  for (const std::string& line : both_ways) {
    const auto decoded = decode_inbound_frame(line);
    const auto tree = json::from_slice<TreeFrame>(std::string_view(line));
    ASSERT_EQ(decoded.has_value(), tree.has_value()) << line;
    if (!tree.has_value()) {
      EXPECT_EQ(decoded.error().reason, tree.error().to_string()) << line;
      continue;
    }
    EXPECT_EQ(decoded->frame_version, tree->frame_version);
    EXPECT_EQ(decoded->frame_id, tree->frame_id);
    EXPECT_EQ(decoded->kind, tree->kind);
    const json::Value payload = tree->payload.value_or(json::Value());
    if (decoded->kind != "request") {
      EXPECT_FALSE(decoded->request) << line;
      EXPECT_EQ(held_text_of(decoded->payload), held_text_of(payload)) << line;
      continue;
    }
    ASSERT_TRUE(decoded->request) << line;
    const InboundRequest& request = *decoded->request;
    EXPECT_TRUE(decoded->payload.is_null()) << line;
    EXPECT_EQ(request.request_id, text_member_or(payload, "requestId", "invalid")) << line;
    EXPECT_EQ(request.correlation_id, text_member_or(payload, "correlationId", "invalid")) << line;
    EXPECT_EQ(request.kind, text_member_or(payload, "kind", "")) << line;
    const bool contract = text_member_or(payload, "contractVersion", "") == "0.1";
    EXPECT_EQ(request.contract, contract) << line;
    // Only a request of the contract keeps its payload, for the handler that reads it.
    EXPECT_EQ(held_text_of(request_payload_tree(request)), contract ? held_text_of(payload) : "null") << line;
    if (!contract) continue;
    std::string_view params_text;
    json::Value beside = request_payload_tree(request, &params_text);
    const json::Value* params = payload.get("params");
    const bool held = params != nullptr && (params->is_array() || params->is_object());
    EXPECT_EQ(!params_text.empty(), held) << line;
    if (held) {
      EXPECT_EQ(held_text_of(json::parse_json_value_text(params_text).value()), held_text_of(*params)) << line;
      EXPECT_TRUE(beside.get("params")->is_null()) << line;
      beside.as_object().set("params", *params);
    }
    EXPECT_EQ(held_text_of(beside), held_text_of(payload)) << line;
  }
}

// The package list read from text keeps what the value path reads; it refuses a repeated key,
// which the value path reads as its last value (the route then answers from the tree).
TEST(HeldParamsDecodeTest, PackageListFromTextMatchesTheValuePath) {
  struct Case {
    const char* params;
    bool repeated_key;
  };
  const Case cases[] = {
      {R"({"projectPath":"/p","packages":[{"packageId":"a","version":null},{"version":"1.0","packageId":"b"}]})", false},
      {R"({"projectPath":"/p","packages":[]})", false},
      {R"({"projectPath":"/p","packages":[{"packageId":"a","version":null},{"packageId":"a","version":"2"}]})", false},
      {R"({"projectPath":"/p","packages":["a"]})", false},
      {R"({"projectPath":"/p","packages":[["a",null]]})", false},
      {R"({"projectPath":"/p","packages":[{"packageId":"a"}]})", false},
      {R"({"projectPath":"/p","packages":{"packageId":"a","version":null}})", false},
      {R"({"projectPath":"/p","packages":[{"packageId":"a","version":null,"x":1}]})", false},
      {R"({"projectPath":"/p","packages":[{"packageId":"","version":null}]})", false},
      {R"({"projectPath":"/p","packages":[{"packageId":"x","packageId":"a","version":null}]})", true},
      {R"({"projectPath":"/q","projectPath":"/p","packages":[{"packageId":"a","version":null}]})", true},
  };
  for (const Case& c : cases) {
    auto from_text = json::from_slice<InstallPreviewParams>(std::string_view(c.params));
    auto from_value = json::from_value<InstallPreviewParams>(json::parse_json_value_text(c.params).value());
    if (from_text.has_value()) {
      ASSERT_TRUE(from_value.has_value()) << c.params;
      EXPECT_EQ(from_text->project_path, from_value->project_path) << c.params;
      EXPECT_EQ(from_text->packages, from_value->packages) << c.params;
    } else {
      EXPECT_EQ(from_value.has_value(), c.repeated_key) << c.params;
    }
  }
}

struct TextParamsProbe {
  std::string name;
  std::vector<std::string> tags;
};
TELVO_JSON_DECLARE_RECORD(TextParamsProbe);
Result<void, std::string> check_text_params_probe(const TextParamsProbe& p) { return non_empty(p.name, "name"); }
TELVO_JSON_RECORD(TextParamsProbe, "TextParamsProbe", refuse_unknown, field<&R::name>("name"), field<&R::tags>("tags"),
                  check<&check_text_params_probe>())

class TextParamsFamily final : public RouteModule {
 public:
  void bind(RouteBinder& bind) override {
    bind.route_prefix("held.");
    bind.invalid_params(RouteError{"telvo.held.invalid_params", "errors.held.invalidParams", "validation"});
    MethodRules taking;
    taking.take_params = true;
    bind.method("held.take", this, &TextParamsFamily::echo, taking);
    MethodRules lenient = taking;
    lenient.params = ParamsForm::lenient;
    bind.method("held.lenient", this, &TextParamsFamily::echo_value, lenient);
    bind.method("held.copy", this, &TextParamsFamily::echo);
  }
  json::Value echo(const RouteCall& call, TextParamsProbe params) {
    return success_response(call.request.request_id, core::cant_fail(json::to_value(params), "writes"));
  }
  json::Value echo_value(const RouteCall& call, json::Value params) {
    return success_response(call.request.request_id, std::move(params));
  }
};

TEST(HeldParamsRouteTest, ReadingFromTextAnswersAsReadingFromTheValue) {
  auto table = RouteTable::build({RouteFamily{"held", [](const RouteFacilities&) -> RouteModulePtr {
                                                return std::make_unique<TextParamsFamily>();
                                              }}},
                                 RouteFacilities{});
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_TRUE(table->resolve("held.take").reads_params_text);
  EXPECT_FALSE(table->resolve("held.lenient").reads_params_text);  // handed on as a value
  EXPECT_FALSE(table->resolve("held.copy").reads_params_text);     // does not take its params over
  EXPECT_FALSE(table->resolve("other.take").reads_params_text);
  const char* params[] = {
      R"({"name":"a","tags":["x","y"]})",
      R"({"tags":[],"name":"b"})",
      R"({"name":"a","name":"c","tags":[]})",  // the value path keeps the last
      R"({"name":"","tags":[]})",
      R"({"name":"a"})",
      R"({"name":"a","tags":[1]})",
      R"({"name":"a","tags":[],"more":1})",
      R"(["a",["x"]])",
      R"([])",
  };
  for (const char* text : params) {
    json::Value by_value = json::parse_json_value_text(std::string(R"({"params":)") + text + "}").value();
    const RouteRequest value_request{"held.take", by_value, "r", "c", by_value.as_object().find("params")};
    const std::string expected = held_text_of(table->dispatch(value_request, table->resolve("held.take")).payload);
    json::Value by_text = json::parse_json_value_text(R"({"params":null})").value();
    const RouteRequest text_request{"held.take", by_text, "r", "c", by_text.as_object().find("params"), text};
    EXPECT_EQ(held_text_of(table->dispatch(text_request, table->resolve("held.take")).payload), expected) << text;
  }
}

// Decoding with the table's resolver: the method is resolved once, from the payload's last
// `method`; the table answers the decoded request as it answers the request built from the tree,
// the params read from their text for a method that reads them so.
TEST(HeldPayloadDecodeTest, TheTableAnswersTheDecodedRequestAsTheTreesRequest) {
  auto table = RouteTable::build({RouteFamily{"held", [](const RouteFacilities&) -> RouteModulePtr {
                                                return std::make_unique<TextParamsFamily>();
                                              }}},
                                 RouteFacilities{});
  ASSERT_TRUE(table.has_value()) << table.error();
  struct Case {
    std::string payload;
    const char* method;  // as resolved
    const char* family;
  };
  const Case cases[] = {
      {R"({"method":"held.take","params":{"name":"a","tags":["x"]}})", "held.take", "held"},
      {R"({"method":"held.take","params":{"name":"","tags":[]}})", "held.take", "held"},
      {R"({"method":"held.take","params":["a",["x"]]})", "held.take", "held"},
      {R"({"method":"held.take","params":{"name":"a","name":"c","tags":[]}})", "held.take", "held"},
      {R"({"method":"held.copy","params":{"name":"a","tags":[]}})", "held.copy", "held"},
      {R"({"method":"held.lenient","params":[1]})", "held.lenient", "held"},
      {R"({"params":{"name":"a","tags":[]},"method":"held.copy"})", "held.copy", "held"},
      {R"({"method":"held.take","params":[1],"method":"held.copy"})", "held.copy", "held"},
      {R"({"method":"held.copy","params":{"name":"b","tags":[]},"method":"held.take"})", "held.take", "held"},
      {R"({"method":"held.other","params":{"name":"a"}})", "held.other", "held"},
      {R"({"method":"bench.unknown","params":{}})", "bench.unknown", nullptr},
      {R"({"method":7,"params":[1]})", "", nullptr},
      {R"({"params":[1]})", "", nullptr},
  };
  for (const Case& c : cases) {
    const std::string payload = R"({"contractVersion":"0.1","requestId":"r","correlationId":"c",)" + c.payload.substr(1);
    auto decoded = decode_inbound_frame(held_frame_line(payload), {.resolver = &*table});
    ASSERT_TRUE(decoded.has_value()) << payload;
    ASSERT_TRUE(decoded->request && decoded->request->route) << payload;
    const ResolvedRequest& route = *decoded->request->route;
    EXPECT_EQ(route.method, c.method) << payload;
    EXPECT_EQ(route.family_name, c.family ? std::optional<std::string_view>(c.family) : std::nullopt) << payload;
    json::Value tree = json::parse_json_value_text(payload).value();
    const RouteRequest by_tree{c.method, tree, "r", "c"};
    const std::string expected = held_text_of(test::outcome_payload(table->dispatch(by_tree, table->resolve(c.method))));
    EXPECT_EQ(held_text_of(test::outcome_payload(table->answer(std::move(*decoded->request)))), expected) << payload;
  }
}

}  // namespace
}  // namespace telvo::provider_host
