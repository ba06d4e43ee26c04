// A long frame's params held as text: the decoder that holds them accepts and refuses the same
// lines as the plain one, puts them back unchanged, and a method that reads its record from the
// text answers exactly what it answers from the parsed params, refusals included.
#include <gtest/gtest.h>

#include <functional>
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

namespace telvo::provider_host {
namespace {

std::string held_text_of(const json::Value& v) { return json::to_compact_string(v); }

std::string held_frame_line(const std::string& payload) {
  return R"({"frameVersion":"0.1","frameId":"f","kind":"request","payload":)" + payload + "}";
}

TEST(HeldParamsDecodeTest, AcceptsAndRefusesAsThePlainDecoderAndPutsParamsBack) {
  struct Case {
    std::string line;
    bool held;
  };
  const std::string deep_ok = held_frame_line(R"({"params":)" + std::string(125, '[') + std::string(125, ']') + "}");
  const std::string too_deep = held_frame_line(R"({"params":)" + std::string(126, '[') + std::string(126, ']') + "}");
  const Case cases[] = {
      {held_frame_line(R"({"method":"m","params":{"a":[1,{"b":"c"}],"a":2},"z":1})"), true},
      {held_frame_line(R"({"params" : [ 1, 2 ] ,"method":"m"})"), true},
      {held_frame_line(R"({"params":{"x":1},"params":[3]})"), true},
      {held_frame_line(R"({"params":{"x":1},"params":7})"), false},
      {held_frame_line(R"({"params":"text"})"), false},
      {held_frame_line(R"({"method":"m"})"), false},
      {held_frame_line(R"([{"params":{}}])"), false},
      {held_frame_line("null"), false},
      {R"(["0.1","f","request",{"params":{"p":null}}])", true},
      {deep_ok, true},
      {too_deep, false},
      {held_frame_line(R"({"params":{"a":1,}})"), false},
      {held_frame_line("{\"params\":{\"\xff\":1}}"), false},
      {held_frame_line(R"({"params":{"n":1e999}})"), false},
      {held_frame_line(R"({"params":[1]})") + "x", false},
      {held_frame_line(R"({"params":[1]},"extra":1)"), false},
      {held_frame_line(R"({"params":[1])"), false},
  };
  for (const Case& c : cases) {
    const auto held = decode_inbound_frame(c.line, {.hold_params = true});
    const auto plain = decode_inbound_frame(c.line);
    ASSERT_EQ(held.has_value(), plain.has_value()) << c.line;
    if (!plain.has_value()) {
      EXPECT_EQ(held.error().reason, plain.error().reason) << c.line;
      continue;
    }
    EXPECT_EQ(!held->params_text.empty(), c.held) << c.line;
    InboundFrame frame = *held;
    if (c.held) {
      EXPECT_EQ(held_text_of(*frame.payload.get("params")), "null") << c.line;
    }
    restore_params(frame);
    EXPECT_EQ(frame.frame_version, plain->frame_version);
    EXPECT_EQ(frame.frame_id, plain->frame_id);
    EXPECT_EQ(frame.kind, plain->kind);
    EXPECT_EQ(held_text_of(frame.payload), held_text_of(plain->payload)) << c.line;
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

// Decoding with the table's resolver: the method is resolved once, and params that come after it
// are built only for a method that reads them as a tree; the frames read as the plain decoder
// reads them once the params are put back.
TEST(HeldParamsDecodeTest, TheResolvedMethodSaysWhetherParamsAreBuilt) {
  auto table = RouteTable::build({RouteFamily{"held", [](const RouteFacilities&) -> RouteModulePtr {
                                                return std::make_unique<TextParamsFamily>();
                                              }}},
                                 RouteFacilities{});
  ASSERT_TRUE(table.has_value()) << table.error();
  struct Case {
    std::string line;
    bool held;
    const char* method;  // as resolved; none: not resolved
    const char* family;
  };
  const Case cases[] = {
      {held_frame_line(R"({"method":"held.take","params":{"name":"a","tags":[]}})"), true, "held.take", "held"},
      {held_frame_line(R"({"method":"held.copy","params":{"name":"a","tags":[]}})"), false, "held.copy", "held"},
      {held_frame_line(R"({"method":"held.other","params":{"name":"a"}})"), true, "held.other", "held"},
      {held_frame_line(R"({"method":"bench.unknown","params":{}})"), true, "bench.unknown", nullptr},
      {held_frame_line(R"({"params":{"name":"a","tags":[]},"method":"held.copy"})"), true, "held.copy", "held"},
      {held_frame_line(R"({"method":"held.take","params":[1],"method":"held.copy"})"), true, "held.copy", "held"},
      {held_frame_line(R"({"method":"held.copy","params":[1],"method":"held.take"})"), false, "held.take", "held"},
      {held_frame_line(R"({"method":7,"params":[1]})"), true, "", nullptr},
      {held_frame_line(R"({"method":"held.copy","params":"text"})"), false, "held.copy", "held"},
      {R"({"frameVersion":"0.1","frameId":"f","kind":"event","payload":{"method":"held.copy","params":[1]}})", false,
       nullptr, nullptr},
      {R"(["0.1","f","request",{"method":"held.take","params":{"p":null}}])", true, "held.take", "held"},
      {held_frame_line(R"({"method":"held.take","params":{"a":1,}})"), false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const auto resolved = decode_inbound_frame(c.line, {.resolver = &*table});
    const auto plain = decode_inbound_frame(c.line);
    ASSERT_EQ(resolved.has_value(), plain.has_value()) << c.line;
    if (!plain.has_value()) {
      EXPECT_EQ(resolved.error().reason, plain.error().reason) << c.line;
      continue;
    }
    EXPECT_EQ(!resolved->params_text.empty(), c.held) << c.line;
    if (c.method == nullptr) {
      EXPECT_FALSE(resolved->request) << c.line;
    } else {
      ASSERT_TRUE(resolved->request) << c.line;
      const ResolvedRequest& request = *resolved->request;
      EXPECT_EQ(request.method, c.method) << c.line;
      EXPECT_EQ(request.family_name, c.family ? std::optional<std::string_view>(c.family) : std::nullopt) << c.line;
      EXPECT_EQ(request.reads_params_text, table->resolve(c.method).reads_params_text) << c.line;
    }
    InboundFrame frame = *resolved;
    restore_params(frame);
    EXPECT_EQ(held_text_of(frame.payload), held_text_of(plain->payload)) << c.line;
  }
}

}  // namespace
}  // namespace telvo::provider_host
