// The editor check of a job run with Windows editor paths: the version is the first folder name
// on the path that parses, whichever separator the path uses.
#include <gtest/gtest.h>

#include <string>

#include "core/utf16.hpp"
#include "support/record_reading.hpp"
#include "unity_bridge/job_run/job_environment.hpp"

namespace telvo::unity_bridge {
namespace job_environment_win32_test {

using telvo::test::parse;

TEST(JobEnvironmentWin32, WindowsEditorPaths) {
  struct Case {
    const char* path;
    std::string detail;  // empty: the run goes on
  };
  const Case cases[] = {
      {"C:\\Program Files\\Unity\\Hub\\Editor\\2022.3.22f1\\Editor\\Unity.exe", ""},
      {"D:/Editors/2022.3.22f1/Editor/Unity.exe", ""},
      {"\\\\?\\C:\\Editors\\2022.3.22f1\\Editor\\Unity.exe", ""},
      {"C:\\Editors\\2022.3.21f1\\Editor\\Unity.exe",
       "the confirmed editor carries version 2022.3.21f1, but the recipe requires 2022.3.22f1"},
      {"C:\\Program Files\\Unity\\Editor\\Unity.exe",
       "the confirmed editor path carries no parseable Unity version; the constraint cannot be verified and the "
       "editor is never silently used"},
  };
  const json::Value recipe = parse(R"({"environment":{"unityVersionConstraint":"2022.3.22f1"}})");
  for (const Case& c : cases) {
    JobEditorSelection selection;
    selection.kind = JobEditorSelection::Kind::confirmed;
    selection.editor_path = core::path_from_utf8(c.path);
    const auto error = check_job_environment(recipe, selection, "corr-1");
    if (c.detail.empty()) {
      EXPECT_FALSE(error.has_value()) << c.path;
      continue;
    }
    ASSERT_TRUE(error.has_value()) << c.path;
    EXPECT_EQ(error->params->at("detail").as_text(), c.detail) << c.path;
  }
}

}  // namespace job_environment_win32_test
}  // namespace telvo::unity_bridge
