#include "provider_host/host/frame_method_scan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace telvo::provider_host {
namespace {

TEST(FrameMethodScanTest, FindsOnlyThePayloadsMethodOfARequest) {
  const std::string head = R"({"frameVersion":"0.1","frameId":"f","kind":"request","payload":)";
  const struct {
    std::string line;
    std::optional<std::string> method;
  } cases[] = {
      {head + R"({"method":"recipe.save","params":{"name":"a"}}})", "recipe.save"},
      {head + R"( { "requestId" : "r", "params" : {"method":"task.get","list":[{"method":"x.y"}]}, "method" : "recipe.save" } })",
       "recipe.save"},
      // The kind after the payload.
      {R"({"payload":{"method":"recipe.save"},"frameId":"f","kind":"request"})", "recipe.save"},
      // Quotes, braces and a "method" inside strings, escaped or not.
      {head + R"({"note":"\"method\":\"task.get\"}{[","params":"\\","method":"recipe.save"}})", "recipe.save"},
      // Only a "method" inside params, or in another member of the frame.
      {head + R"({"params":{"method":"task.get"}}})", std::nullopt},
      {R"({"extra":{"method":"task.get"},"kind":"request","payload":{"params":{}}})", std::nullopt},
      // Not within the prefix: the method, the kind, the method's value cut short.
      {head + R"({"params":{"blob":"xxxx)", std::nullopt},
      {R"({"payload":{"method":"recipe.save","params":{"blob":"xx)", std::nullopt},
      {head + R"({"method":"recipe.sa)", std::nullopt},
      // Escapes that may spell what is looked for, or hide the method's text.
      {head + R"({"meth\u006fd":"task.get","method":"recipe.save"}})", std::nullopt},
      {head + R"({"method":"recipe\u002esave"}})", std::nullopt},
      {R"({"kind":"reque\u0073t","payload":{"method":"recipe.save"}})", std::nullopt},
      // Not a request, the array form, no JSON object.
      {R"({"kind":"event","payload":{"method":"recipe.save"}})", std::nullopt},
      {R"(["0.1","f","request",{"method":"recipe.save"}])", std::nullopt},
      {"", std::nullopt},
      {"}{\"kind\":\"request\",\"payload\":{\"method\":\"recipe.save\"}}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(request_method_in_prefix(c.line), c.method) << c.line;
}

}  // namespace
}  // namespace telvo::provider_host
