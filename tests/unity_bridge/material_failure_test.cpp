#include "unity_bridge/material_failure.hpp"

#include <gtest/gtest.h>

namespace telvo::unity_bridge {
namespace {

TEST(MaterialFailure, ReasonsAndMessageKeys) {
  EXPECT_EQ(material_failure("telvo.material.bridge_failed").reason, "telvo.material.bridge_failed");
  EXPECT_EQ(material_failure("telvo.material.staging_failed", "disk full").reason,
            "telvo.material.staging_failed: disk full");
  EXPECT_EQ(material_cancelled().outcome, MaterialFailureOutcome::cancelled);

  const std::pair<std::optional<std::string>, std::string_view> keys[] = {
      {std::nullopt, "errors.material.executionFailed"},
      {"telvo.material.provision_failed: target has no parent directory", "errors.material.provisionFailed"},
      {"telvo.material.provision_failed", "errors.material.provisionFailed"},
      {"telvo.material.bridge_failed", "errors.material.executionFailed"},
      {"x telvo.material.provision_failed", "errors.material.executionFailed"},
  };
  for (const auto& [reason, key] : keys) EXPECT_EQ(material_error_message_key(reason), key);
}

TEST(MaterialFailure, CancelFlagIsSharedAndNeverReset) {
  auto flag = new_cancel_flag();
  auto holder = flag;
  EXPECT_FALSE(is_cancel_requested(holder));
  request_cancel(flag);
  request_cancel(flag);
  EXPECT_TRUE(is_cancel_requested(holder));
}

}  // namespace
}  // namespace telvo::unity_bridge
