#include "orchestrator/kelm_engine/sdk_fix_offers.hpp"

namespace telvo::orchestrator {

std::vector<std::string> collect_fix_notices(const json::Value* issues) {
  std::vector<std::string> offers;
  if (issues == nullptr || !issues->is_array()) return offers;
  for (const json::Value& issue : issues->as_array()) {
    const json::Value* can_fix = issue.get("canFix");
    const json::Value* text = issue.get("text");
    if (can_fix != nullptr && can_fix->is_bool() && can_fix->as_bool() && text != nullptr && text->is_string()) {
      offers.push_back(text->as_string());
    }
  }
  return offers;
}

const json::Value* recorded_sdk_issues(const json::Value& result) {
  const json::Value* facts = result.get("facts");
  const json::Value* review = facts != nullptr ? facts->get("sdkReview") : nullptr;
  return review != nullptr ? review->get("issues") : nullptr;
}

}  // namespace telvo::orchestrator
