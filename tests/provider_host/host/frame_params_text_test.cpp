// A request's payload held as text (how the decoder reads the lines themselves is tested over the
// envelope scan's table, tests/provider_host/protocol/frame_envelope_scan_test.cpp): a method that
// reads its record from the params' text answers exactly what it answers from the parsed params,
// refusals included.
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

// A record read leniently, as task.get reads its params.
struct LenientProbe {
  std::string name;
};
TELVO_JSON_DECLARE_RECORD(LenientProbe);
TELVO_JSON_RECORD(LenientProbe, "LenientProbe", skip_unknown, field<&R::name>("name").defaulted().with<LenientText>())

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
    bind.method("held.only", this, &TextParamsFamily::echo_lenient,
                {.params = ParamsForm::lenient, .params_only = true});
    bind.method("held.onlyTree", this, &TextParamsFamily::echo_lenient, {.params = ParamsForm::lenient});
  }
  RouteAnswer echo_lenient(const RouteCall&, LenientProbe params) {
    return core::cant_fail(json::to_value(params), "writes");
  }
  RouteAnswer echo(const RouteCall&, TextParamsProbe params) {
    return core::cant_fail(json::to_value(params), "writes");
  }
  RouteAnswer echo_value(const RouteCall&, json::Value params) { return params; }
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
  // held.copy is held.take's handler and rules reading the params from their tree.
  const auto answer_to = [&](std::string_view method, const char* text) {
    const std::string payload = R"({"contractVersion":"0.1","requestId":"r","correlationId":"c","method":")" +
                                std::string(method) + R"(","params":)" + text + "}";
    InboundFrame frame = decode_inbound_frame(held_frame_line(payload), {.resolver = &*table}).value();
    return held_text_of(test::outcome_payload(table->answer(std::move(*frame.request))));
  };
  for (const char* text : params) EXPECT_EQ(answer_to("held.take", text), answer_to("held.copy", text)) << text;
  EXPECT_EQ(answer_to("held.take", params[0]),
            R"({"contractVersion":"0.1","requestId":"r","ok":true,"value":{"name":"a","tags":["x","y"]}})");
}

// A method that reads only its params answers what the same handler answers from the payload's
// tree, for every shape of params, whether the line took the decoder's quick pass (which notes
// where the params are) or the record reader (a frame member's name written with an escape).
TEST(HeldParamsRouteTest, ParamsOnlyAnswersAsFromTheTree) {
  auto table = RouteTable::build(
      {RouteFamily{"held",
                   [](const RouteFacilities&) -> RouteModulePtr { return std::make_unique<TextParamsFamily>(); }}},
      RouteFacilities{});
  ASSERT_TRUE(table.has_value()) << table.error();
  const char* rests[] = {
      R"("params":{"name":"a"})",
      R"("params":{"name":"a"},"params":{"name":"b"})",
      R"("params":{"name":"a"},"params":7)",
      R"("params":7,"params":{"name":"b"})",
      "",
      R"("params":[1,{"name":"a"}])",
      R"("params":"a")",
      R"("params":null)",
      R"("params":true)",
      R"("params":{"name":5})",
      R"("params":{"name":"a\"b\\"})",
      R"("params":{"name":"a","name":"b"})",
      R"("params" : { "name" : "a" } , "more" : [1, {"params":{"name":"x"}}])",
      R"("par\u0061ms":{"name":"e"})",
      R"("params":{"name":"\u00e9"},"kind":"query")",
  };
  const auto answer_to = [&](std::string_view method, std::string_view rest, bool quick) {
    std::string line = quick ? R"({"frameVersion":"0.1",)" : R"({"fr\u0061meVersion":"0.1",)";
    line += R"("frameId":"f","kind":"request","payload":{"contractVersion":"0.1","requestId":"r",)";
    line += R"("correlationId":"c","method":")" + std::string(method) + "\"";
    if (!rest.empty()) line += "," + std::string(rest);
    line += "}}";
    auto frame = decode_inbound_frame(line, {.resolver = &*table});
    EXPECT_TRUE(frame.has_value()) << line;
    if (!frame.has_value()) return std::string();
    return held_text_of(test::outcome_payload(table->answer(std::move(*frame->request))));
  };
  for (const char* rest : rests) {
    const std::string from_tree = answer_to("held.onlyTree", rest, true);
    EXPECT_EQ(answer_to("held.only", rest, true), from_tree) << rest;
    EXPECT_EQ(answer_to("held.only", rest, false), from_tree) << rest;
  }
  EXPECT_EQ(answer_to("held.only", rests[1], true),
            R"({"contractVersion":"0.1","requestId":"r","ok":true,"value":{"name":"b"}})");
}

// Decoding with the table's resolver: the method is resolved once, from the payload's last
// `method`; the table answers the decoded request by that method, the params read from their text
// for a method that reads them so.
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
    const char* answer;  // the value answered, or the error's code
  };
  const char* invalid = "telvo.held.invalid_params";
  const char* unknown = "telvo.provider.unknown_method";
  const Case cases[] = {
      {R"({"method":"held.take","params":{"name":"a","tags":["x"]}})", "held.take", "held",
       R"({"name":"a","tags":["x"]})"},
      {R"({"method":"held.take","params":{"name":"","tags":[]}})", "held.take", "held", invalid},
      {R"({"method":"held.take","params":["a",["x"]]})", "held.take", "held", invalid},
      {R"({"method":"held.take","params":{"name":"a","name":"c","tags":[]}})", "held.take", "held",
       R"({"name":"c","tags":[]})"},
      {R"({"method":"held.copy","params":{"name":"a","tags":[]}})", "held.copy", "held", R"({"name":"a","tags":[]})"},
      {R"({"method":"held.lenient","params":[1]})", "held.lenient", "held", "{}"},
      {R"({"params":{"name":"a","tags":[]},"method":"held.copy"})", "held.copy", "held", R"({"name":"a","tags":[]})"},
      {R"({"method":"held.take","params":[1],"method":"held.copy"})", "held.copy", "held", invalid},
      {R"({"method":"held.copy","params":{"name":"b","tags":[]},"method":"held.take"})", "held.take", "held",
       R"({"name":"b","tags":[]})"},
      {R"({"method":"held.other","params":{"name":"a"}})", "held.other", "held", unknown},
      {R"({"method":"bench.unknown","params":{}})", "bench.unknown", nullptr, unknown},
      {R"({"method":7,"params":[1]})", "", nullptr, unknown},
      {R"({"params":[1]})", "", nullptr, unknown},
  };
  for (const Case& c : cases) {
    const std::string payload = R"({"contractVersion":"0.1","requestId":"r","correlationId":"c",)" + c.payload.substr(1);
    auto decoded = decode_inbound_frame(held_frame_line(payload), {.resolver = &*table});
    ASSERT_TRUE(decoded.has_value()) << payload;
    ASSERT_TRUE(decoded->request && decoded->request->route) << payload;
    const ResolvedRequest& route = *decoded->request->route;
    EXPECT_EQ(route.method, c.method) << payload;
    EXPECT_EQ(route.family_name, c.family ? std::optional<std::string_view>(c.family) : std::nullopt) << payload;
    const json::Value answer = test::outcome_payload(table->answer(std::move(*decoded->request)));
    const json::Value* error = answer.get("error");
    EXPECT_EQ(error != nullptr ? error->get("code")->as_string() : held_text_of(*answer.get("value")), c.answer)
        << payload;
  }
}

}  // namespace
}  // namespace telvo::provider_host
