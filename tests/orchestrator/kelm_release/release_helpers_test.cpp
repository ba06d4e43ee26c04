#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_release/release_helpers.hpp"

namespace telvo::orchestrator {
namespace {

TEST(AvatarNames, TheRuleCountsCharactersAndRefusesPaddingAndControls) {
  std::string wide;
  for (int i = 0; i < 64; ++i) wide += "\xe3\x81\x82";
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"Kit", true},
      {"Kit Avatar", true},
      {wide, true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {" Kit", false},
      {"Kit ", false},
      {"Kit\xe3\x80\x80", false},  // ideographic space at the end
      {"\xc2\xa0Kit", false},
      {"K\tit", false},
      {"K\xc2\x85it", false},
      {"K\x7fit", false},
      {"\xff", false},
  };
  for (const Case& c : cases) {
    auto checked = validate_avatar_name(c.name);
    EXPECT_EQ(checked.has_value(), c.valid) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error().code, "telvo.kelm_production.avatar_name_invalid");
      EXPECT_EQ(kelm_error_detail(checked.error()), "Give the Avatar a name of 1 to 64 characters.");
    }
  }
}

TEST(ReleaseIds, IdsKeepTheFirstEightyIdentifierCharactersOfTheTaskId) {
  EXPECT_EQ(local_test_id_from_task_id("prod-1.2_x"), "test-prod-12x");
  EXPECT_EQ(upload_id_from_task_id("task-17-0001"), "upload-task-17-0001");
  EXPECT_EQ(upload_id_from_task_id(std::string(40, '.') + std::string(90, 'a')), "upload-" + std::string(80, 'a'));
}

TEST(ReleaseEntries, RunningEntriesCloseAsInterruptedAndTheNewestTwentyStay) {
  std::vector<UploadRecord> uploads;
  for (int i = 0; i < 20; ++i) {
    UploadRecord record;
    record.upload_id = "upload-" + std::to_string(i);
    record.state = i == 19 ? "running" : "succeeded";
    uploads.push_back(record);
  }
  close_interrupted_entries(uploads, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(uploads[19].state, "failed");
  EXPECT_EQ(uploads[19].reason, "interrupted");
  EXPECT_EQ(uploads[19].ended_at, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(uploads[18].state, "succeeded");
  EXPECT_FALSE(uploads[18].ended_at);

  UploadRecord next;
  next.upload_id = "upload-new";
  append_release_entry(uploads, next);
  ASSERT_EQ(uploads.size(), 20u);
  EXPECT_EQ(uploads.front().upload_id, "upload-1");
  EXPECT_EQ(uploads.back().upload_id, "upload-new");

  std::vector<LocalTestRecord> tests(1);
  tests[0].state = "running";
  close_interrupted_entries(tests, "t");
  EXPECT_EQ(tests[0].reason, "interrupted");
  append_release_entry(tests, LocalTestRecord{});
  EXPECT_EQ(tests.size(), 2u);
}

TEST(ReleaseSteps, OnlyARunningLastStepIsClosedAndTheDetailNamesTheError) {
  std::vector<ProductionStep> steps{ProductionStep{"upload", "Upload", "running", "", "s", std::nullopt}};
  close_release_step(steps, "failed", "x");
  EXPECT_EQ(steps[0].state, "failed");
  EXPECT_EQ(steps[0].detail, "x");
  EXPECT_FALSE(steps[0].ended_at);
  close_release_step(steps, "succeeded", "");
  EXPECT_EQ(steps[0].state, "failed");
  std::vector<ProductionStep> none;
  close_release_step(none, "failed", "x");
  EXPECT_TRUE(none.empty());

  const core::AppErrorV1 with_detail = build_kelm_production_error(kelm_codes::upload_timeout, "Too slow.");
  EXPECT_EQ(error_detail_or_code(with_detail), "Too slow.");
  EXPECT_EQ(failed_release_step_detail(with_detail), "telvo.kelm_production.upload_timeout \u2014 Too slow.");
  core::AppErrorV1 bare;
  bare.code = "telvo.task.cancelled";
  EXPECT_EQ(error_detail_or_code(bare), "telvo.task.cancelled");
}

}  // namespace
}  // namespace telvo::orchestrator
