// The editor check of a job run: each editor selection against a recipe's version constraint.
#include <gtest/gtest.h>

#include <string>

#include "support/record_reading.hpp"
#include "unity_bridge/job_run/job_environment.hpp"

namespace telvo::unity_bridge {
namespace job_environment_test {

using telvo::test::parse;

using Kind = JobEditorSelection::Kind;
using Reason = JobEditorSelection::Unavailable;

JobEditorSelection confirmed(const std::string& path) {
  JobEditorSelection s;
  s.kind = Kind::confirmed;
  s.editor_path = path;
  return s;
}

JobEditorSelection unavailable(Reason reason) {
  JobEditorSelection s;
  s.reason = reason;
  s.off_target_versions = {"2021.3.1f1", "2023.1.0f1"};
  s.failure = "root unreadable";
  return s;
}

std::string param(const core::AppErrorV1& error, const std::string& key) {
  auto it = error.params->find(key);
  return it == error.params->end() ? "<absent>" : it->second.as_text();
}

TEST(JobEnvironment, SelectionsAgainstTheConstraint) {
  JobEditorSelection awaiting;
  awaiting.kind = Kind::awaiting_confirmation;
  awaiting.version_text = "2022.3.22f1";
  struct Case {
    std::string name;
    JobEditorSelection selection;
    std::string detail;  // empty: the run goes on
  };
  const Case cases[] = {
      {"same version", confirmed("/eds/2022.3.22f1/Editor/Unity"), ""},
      {"no version folder", confirmed("/opt/unity/Editor/Unity"),
       "the confirmed editor path carries no parseable Unity version; the constraint cannot be verified and the "
       "editor is never silently used"},
      {"other version", confirmed("/eds/2022.3.21f1/Editor/Unity"),
       "the confirmed editor carries version 2022.3.21f1, but the recipe requires 2022.3.22f1"},
      {"china suffix on one side", confirmed("/eds/2022.3.22f1c1/Editor/Unity"),
       "the confirmed editor carries version 2022.3.22f1c1, but the recipe requires 2022.3.22f1"},
      {"awaiting", awaiting,
       "the detected production-target editor (2022.3.22f1) awaits the first-use confirmation in setup; production "
       "execution stays unavailable"},
      {"none", unavailable(Reason::no_editor_found), "no Unity editor installation detected on this machine"},
      {"off target", unavailable(Reason::off_target),
       "the detected editors are off target: 2021.3.1f1, 2023.1.0f1; install the production target or confirm a "
       "verified editor in setup"},
  };
  const json::Value recipe = parse(R"({"environment":{"unityVersionConstraint":"2022.3.22f1"}})");
  for (const Case& c : cases) {
    const auto error = check_job_environment(recipe, c.selection, "corr-1");
    if (c.detail.empty()) {
      EXPECT_FALSE(error.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(error->code, "telvo.job.environment_unmet") << c.name;
    EXPECT_FALSE(error->recoverable);
    EXPECT_EQ(param(*error, "requiredVersion"), "2022.3.22f1");
    EXPECT_EQ(param(*error, "detail"), c.detail) << c.name;
  }
  const auto failed = check_job_environment(recipe, unavailable(Reason::detection_failed), "corr-1");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->code, "telvo.job.environment_check_failed");
  EXPECT_TRUE(failed->recoverable);
  EXPECT_EQ(param(*failed, "detail"), "root unreadable");
}

TEST(JobEnvironment, NoParseableConstraintIsNotChecked) {
  for (const char* recipe : {"{}", R"({"environment":5})", R"({"environment":{"unityVersionConstraint":""}})",
                             R"({"environment":{"unityVersionConstraint":">=2022.3"}})",
                             R"({"environment":{"unityVersionConstraint":7}})"}) {
    EXPECT_FALSE(check_job_environment(parse(recipe), unavailable(Reason::no_editor_found), "c").has_value()) << recipe;
  }
}

}  // namespace job_environment_test
}  // namespace telvo::unity_bridge
