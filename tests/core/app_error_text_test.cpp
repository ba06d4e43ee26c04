#include "core/app_error_text.hpp"

#include <gtest/gtest.h>

namespace telvo::core {
namespace {

TEST(AppErrorText, RendersEveryFieldInOrder) {
  AppErrorV1 e = new_app_error("telvo.warehouse.import_failed", ErrorCategory::external_failure,
                               "errors.warehouse.importFailed", "corr-\"1\"");
  EXPECT_EQ(render_app_error_v1(e),
            "AppErrorV1 { schema_version: 1, code: \"telvo.warehouse.import_failed\", "
            "category: external_failure, message_key: \"errors.warehouse.importFailed\", "
            "params: none, recoverable: false, retryable: false, correlation_id: \"corr-\\\"1\\\"\", "
            "field_path: none, redacted_context: none }");
  e = app_error_with_param(std::move(e), "path", "a\nb");
  e = app_error_with_param(std::move(e), "count", 2);
  e = app_error_with_param(std::move(e), "done", true);
  e.retryable = true;
  e.field_path = "params.path";
  e.redacted_context = ParamMap{};
  EXPECT_EQ(render_app_error_v1(e),
            "AppErrorV1 { schema_version: 1, code: \"telvo.warehouse.import_failed\", "
            "category: external_failure, message_key: \"errors.warehouse.importFailed\", "
            "params: {\"count\": 2.0, \"done\": true, \"path\": \"a\\nb\"}, recoverable: false, "
            "retryable: true, correlation_id: \"corr-\\\"1\\\"\", field_path: \"params.path\", "
            "redacted_context: {} }");
}

}  // namespace
}  // namespace telvo::core
