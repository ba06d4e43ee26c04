// The stored-record reader forms of a bridge diagnostic: object or 3-array, severity by name or
// as a one-member object, read from text in one pass.
#include "orchestrator/diagnostic.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_codec.hpp"

namespace telvo::orchestrator {
namespace {

// "ok <code>/<severity>/<message>" or the reader's message.
std::string outcome(std::string_view text) {
  auto read = json::from_text<Diagnostic>(text);
  if (!read) return read.error().message;
  return "ok " + read->code + "/" + std::string(json::enum_name(read->severity)) + "/" + read->message;
}

TEST(DiagnosticReader, Forms) {
  struct Case {
    const char* text;
    const char* expected;  // the outcome, or its start
  };
  const std::vector<Case> cases = {
      {R"({"code":"c","severity":"warning","message":"m"})", "ok c/warning/m"},
      {R"({"message":"m","code":"c","severity":"warning"})", "ok c/warning/m"},
      {R"(["c","warning","m"])", "ok c/warning/m"},
      {R"({"code":"c","severity":{"warning":null},"message":"m"})", "ok c/warning/m"},
      {R"(["c",{"error":null},"m"])", "ok c/error/m"},
      {R"({"code":"","severity":"info","message":"","extra":{"a":[1,{"b":2}]}})", "ok /info/"},
      {R"(["c","warning"])", "invalid length 2"},
      {R"(["c","warning","m",1])", "trailing characters"},
      {R"({"code":"c","severity":"Warning","message":"m"})", "unknown variant `Warning`"},
      {R"({"code":"c","severity":null,"message":"m"})", "expected value"},
      {R"({"code":"c","severity":{"warning":1},"message":"m"})", "invalid type"},
      {R"({"code":"c","severity":{},"message":"m"})", "expected value"},
      {R"({"severity":"info"})", "missing field `code`"},
      {R"({"code":"c","code":"d","severity":"info","message":"m"})", "duplicate field `code`"},
      {R"({"code":null,"severity":"info","message":"m"})", "invalid type: null"},
      {"null", "invalid type: null"},
  };
  for (const Case& c : cases) {
    const std::string got = outcome(c.text);
    EXPECT_TRUE(got.starts_with(c.expected)) << c.text << " gave " << got;
  }
}

}  // namespace
}  // namespace telvo::orchestrator
