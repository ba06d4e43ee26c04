#include "provider_host/host/frame_method_scan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json_parse.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/request_frames.hpp"

namespace telvo::provider_host {
namespace {

const std::string kHead = R"({"frameVersion":"0.1","frameId":"f","kind":"request","payload":)";

TEST(FrameMethodScanTest, FindsOnlyThePayloadsMethodOfARequest) {
  const std::string long_blob(200000, 'x');
  const struct {
    std::string line;
    std::optional<std::string> method;
  } cases[] = {
      {kHead + R"({"method":"recipe.save","params":{"name":"a"}}})", "recipe.save"},
      {kHead + R"( { "requestId" : "r", "params" : {"method":"task.get","list":[{"method":"x.y"}]}, "method" : "recipe.save" } })",
       "recipe.save"},
      // The kind after the payload.
      {R"({"payload":{"method":"recipe.save"},"frameId":"f","kind":"request"})", "recipe.save"},
      // Quotes, braces and a "method" inside strings, escaped or not.
      {kHead + R"({"note":"\"method\":\"task.get\"}{[","params":"\\","method":"recipe.save"}})", "recipe.save"},
      // Far down a long line, after large params.
      {kHead + R"({"params":{"blob":")" + long_blob + R"(\"","n":[1,2.5e3,true,null]},"method":"recipe.save"}})",
       "recipe.save"},
      // A repeated method counts with its last value, as the decoder reads it.
      {kHead + R"({"method":"task.get","params":{"blob":")" + long_blob + R"("},"method":"recipe.save"}})", "recipe.save"},
      {kHead + R"({"method":"task.get","method":3}})", std::nullopt},
      {kHead + R"({"method":{"a":1},"method":"recipe.save"}})", "recipe.save"},
      // Only a "method" inside params, or in another member of the frame.
      {kHead + R"({"params":{"method":"task.get"}}})", std::nullopt},
      {R"({"extra":{"method":"task.get"},"kind":"request","payload":{"params":{}}})", std::nullopt},
      // The line ends before the payload does: the method, a later one, the kind, or a value cut short.
      {kHead + R"({"params":{"blob":"xxxx)", std::nullopt},
      {kHead + R"({"method":"recipe.save","params":{"blob":"xx"})", std::nullopt},
      {R"({"payload":{"method":"recipe.save"})", std::nullopt},
      {kHead + R"({"method":"recipe.sa)", std::nullopt},
      // Escapes that may spell what is looked for, or hide the method's text.
      {kHead + R"({"meth\u006fd":"task.get","method":"recipe.save"}})", std::nullopt},
      {kHead + R"({"method":"recipe\u002esave"}})", std::nullopt},
      {R"({"kind":"reque\u0073t","payload":{"method":"recipe.save"}})", std::nullopt},
      // Not a request, a payload that is no object or comes twice, a repeated kind, the array form,
      // no JSON object.
      {R"({"kind":"event","payload":{"method":"recipe.save"}})", std::nullopt},
      {R"({"kind":"request","payload":["method","recipe.save"]})", std::nullopt},
      {R"({"kind":"request","payload":{"method":"recipe.save"},"payload":{"method":"task.get"}})", std::nullopt},
      {R"({"kind":"request","kind":"request","payload":{"method":"recipe.save"}})", std::nullopt},
      {R"(["0.1","f","request",{"method":"recipe.save"}])", std::nullopt},
      {"", std::nullopt},
      {"}{\"kind\":\"request\",\"payload\":{\"method\":\"recipe.save\"}}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(request_method_of_line(c.line), c.method) << c.line.substr(0, 200);
}

// Wherever the scan is sure of a method, the decoder runs that one.
TEST(FrameMethodScanTest, NamesTheMethodTheDecoderRuns) {
  const std::string lines[] = {
      kHead + R"({"method":"task.get","params":{"a":[1,2]},"method":"recipe.save"}})",
      kHead + R"({"method":"recipe.save","method":"task.get","method":"library.list"}})",
      kHead + R"({"contractVersion":"0.1","method":"warehouse.importPaths","params":{"paths":["a\"b"]}}})",
  };
  const test::MethodNames names;
  for (const std::string& line : lines) {
    const auto scanned = request_method_of_line(line);
    const auto decoded = decode_inbound_frame(line, {.resolver = &names});
    ASSERT_TRUE(scanned.has_value()) << line;
    ASSERT_TRUE(decoded.has_value()) << line;
    EXPECT_EQ(*scanned, decoded->request->route->method) << line;
  }
}

}  // namespace
}  // namespace telvo::provider_host
