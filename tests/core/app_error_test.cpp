#include "core/app_error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json_codec.hpp"
#include "core/json_write.hpp"

namespace telvo::core {
namespace {

AppErrorV1 sample_error() {
  return new_app_error("telvo.task.unknown_task", ErrorCategory::validation, "errors.task.unknownTask", "corr-1");
}

std::string read_error(std::string_view text) {
  auto r = deserialize_app_error_v1(text);
  return r ? std::string("<read>") : r.error().to_string();
}

TEST(AppErrorV1Write, PlainErrorHasTheSevenFixedMembers) {
  EXPECT_EQ(write_app_error_v1_json(sample_error()),
            R"({"schemaVersion":1,"code":"telvo.task.unknown_task","category":"validation",)"
            R"("messageKey":"errors.task.unknownTask","recoverable":false,"retryable":false,)"
            R"("correlationId":"corr-1"})");
  EXPECT_TRUE(serialize_app_error_v1(sample_error()).get("schemaVersion")->is_unsigned());
}

TEST(AppErrorV1Write, ParamsAreWrittenInKeyOrderAndReplacedByKey) {
  AppErrorV1 e = app_error_with_param(sample_error(), "to", "running");
  e = app_error_with_param(std::move(e), "from", "queued");
  e = app_error_with_param(std::move(e), "from", "paused");
  e.field_path = "params.items[2]";
  e.redacted_context = ParamMap{{"b", true}, {"a", 2.5}};
  e.recoverable = true;
  EXPECT_EQ(write_app_error_v1_json(e),
            R"({"schemaVersion":1,"code":"telvo.task.unknown_task","category":"validation",)"
            R"("messageKey":"errors.task.unknownTask","params":{"from":"paused","to":"running"},)"
            R"("recoverable":true,"retryable":false,"correlationId":"corr-1",)"
            R"("fieldPath":"params.items[2]","redactedContext":{"a":2.5,"b":true}})");
  auto back = deserialize_app_error_v1(write_app_error_v1_json(e));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, e);
}

TEST(AppErrorV1Write, NumbersAreFloatsAndNonFiniteOnesNull) {
  AppErrorV1 e = app_error_with_param(sample_error(), "count", 3);
  const std::string text = write_app_error_v1_json(e);
  EXPECT_NE(text.find(R"("params":{"count":3.0})"), std::string::npos) << text;
  auto back = deserialize_app_error_v1(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->params->at("count"), ParamValue(3.0));

  // A non-finite number is written as null, which no ParamValue reads back: the stored record
  // becomes unreadable, and whoever stores it must cope with that.
  e = app_error_with_param(sample_error(), "ratio", std::nan(""));
  const std::string nan_text = write_app_error_v1_json(e);
  EXPECT_NE(nan_text.find(R"("params":{"ratio":null})"), std::string::npos) << nan_text;
  EXPECT_EQ(read_error(nan_text), "data did not match any variant of untagged enum ParamValue at line 1 column 137");
}

TEST(AppErrorV1Read, PresenceOfTheOptionalMaps) {
  const std::string head =
      R"({"schemaVersion":1,"code":"c","category":"internal","messageKey":"k","recoverable":false,)"
      R"("retryable":true,"correlationId":"x")";
  auto empty = deserialize_app_error_v1(head + R"(,"params":{}})");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->params.has_value());
  EXPECT_TRUE(empty->params->empty());
  EXPECT_NE(write_app_error_v1_json(*empty).find(R"("params":{})"), std::string::npos);
  for (const std::string& text : {head + R"(,"params":null,"fieldPath":null})", head + "}"}) {
    auto r = deserialize_app_error_v1(text);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(r->params);
    EXPECT_FALSE(r->field_path);
    EXPECT_EQ(write_app_error_v1_json(*r).find("params"), std::string::npos);
  }
  // Unknown keys are skipped, even twice; a known key twice is refused.
  auto extra = deserialize_app_error_v1(head + R"(,"detail":{"a":[1]},"detail":2})");
  ASSERT_TRUE(extra);
  EXPECT_TRUE(extra->retryable);
  EXPECT_EQ(read_error(head + R"(,"code":"d"})"), "duplicate field `code` at line 1 column 132");
  // Inside a map a repeated key keeps its later value.
  auto dup = deserialize_app_error_v1(head + R"(,"params":{"a":1,"a":"two"}})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->params->at("a"), ParamValue("two"));
}

TEST(AppErrorV1Read, Refusals) {
  EXPECT_EQ(read_error(R"({"schemaVersion":1,"code":"c","category":"internal","messageKey":"k",)"
                       R"("recoverable":false,"correlationId":"x"})"),
            "missing field `retryable` at line 1 column 109");
  EXPECT_EQ(read_error(R"({"schemaVersion":1,"code":"c","category":"Validation"})"),
            "unknown variant `Validation`, expected one of `validation`, `conflict`, `permission`, "
            "`dependency`, `unavailable`, `timeout`, `cancelled`, `external_failure`, `internal` "
            "at line 1 column 53");
  EXPECT_EQ(read_error(R"({"schemaVersion":256})"), "invalid value: integer `256`, expected u8 at line 1 column 20");
  EXPECT_EQ(read_error(R"({"schemaVersion":"1"})"), R"(invalid type: string "1", expected u8 at line 1 column 20)");
  EXPECT_EQ(read_error("null"), "invalid type: null, expected struct AppErrorV1 at line 1 column 4");
  EXPECT_EQ(read_error(R"(["x"])"), R"(invalid type: string "x", expected u8 at line 1 column 4)");
  auto seven = deserialize_app_error_v1(
      R"({"schemaVersion":7,"code":"c","category":{"timeout":null},"messageKey":"k","recoverable":false,)"
      R"("retryable":false,"correlationId":"x"})");
  ASSERT_TRUE(seven) << seven.error().to_string();
  EXPECT_EQ(seven->schema_version, 7);
  EXPECT_EQ(seven->category, ErrorCategory::timeout);
}

TEST(AppErrorV1Read, ArrayForm) {
  auto eight = deserialize_app_error_v1(R"([1,"c","conflict","k",null,false,true,"x"])");
  ASSERT_TRUE(eight) << eight.error().to_string();
  EXPECT_EQ(eight->category, ErrorCategory::conflict);
  EXPECT_FALSE(eight->params);
  EXPECT_FALSE(eight->field_path);
  EXPECT_FALSE(eight->redacted_context);
  EXPECT_TRUE(eight->retryable);
  auto ten = deserialize_app_error_v1(R"([1,"c","conflict","k",{"p":"v"},false,true,"x","f",{}])");
  ASSERT_TRUE(ten) << ten.error().to_string();
  EXPECT_EQ(ten->field_path, "f");
  EXPECT_TRUE(ten->redacted_context && ten->redacted_context->empty());
  EXPECT_EQ(read_error(R"([1,"c","conflict","k",null,false,true])"),
            "invalid length 7, expected struct AppErrorV1 with 10 elements at line 1 column 38");
  EXPECT_EQ(read_error(R"([1,"c","conflict","k"])"),
            "invalid length 5, expected struct AppErrorV1 with 10 elements at line 1 column 22");
  EXPECT_EQ(read_error(R"([1,"c","conflict","k",null,false,true,"x",null,null,1])"),
            "trailing characters at line 1 column 53");
}

TEST(ParamValueRead, UntaggedAlternativesInOrder) {
  struct Case {
    const char* json;
    ParamValue expected;
  };
  const Case ok[] = {{"true", true}, {"3", 3.0}, {"-2", -2.0}, {"0.25", 0.25}, {R"("x")", "x"}};
  for (const auto& c : ok) {
    auto v = json::from_text<ParamValue>(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(*v, c.expected) << c.json;
  }
  for (const char* bad : {"null", "[]", "{}", "[true]"}) {
    auto v = json::from_text<ParamValue>(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error().message, "data did not match any variant of untagged enum ParamValue");
    auto p = json::from_value<ParamValue>(json::Value(json::Array{}));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().to_string(), "data did not match any variant of untagged enum ParamValue");
  }
  EXPECT_TRUE(ParamValue(7).is_number());
  EXPECT_TRUE(ParamValue("t").is_text());
}

}  // namespace
}  // namespace telvo::core
