#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/fs.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/release_store.hpp"
#include "orchestrator/kelm_production/turntable_frames.hpp"
#include "kelm_production_fakes.hpp"
#include "support/path_spellings.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace kelm_release_store_test {

namespace fs = std::filesystem;
using testing::FakeProductionAccess;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8);

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string code_of(const core::AppErrorV1& error) { return error.code.substr(kKelmProductionCodePrefix.size()); }

class ReleaseStore : public ::testing::Test {
 protected:
  ReleaseStore() {
    access.root = dir.path() / "store";
    ProductionRun run;
    run.run_id = "n3-run";
    run.project_root = dir.path() / "project";
    run.unity_fingerprint = "fp-1";
    access.runs["n3-run"] = run;
    fs::create_directories(run.project_root);
  }
  void write_record(const std::string& text) { write(access.root / "releases" / "n3-run.json", text); }
  void write_turntable(const std::string& folder) {
    ReleaseRecord record{"0.1", "n3-run", Turntable{folder, 60, 512, "2026-01-02T03:04:05.000Z", "fp-1"}, {}, {}};
    write_record(write_release_record_pretty(record));
  }
  fs::path frame_path(const std::string& folder, int index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%02d.png", index);
    return dir.path() / "project" / ".telvo" / "turntables" / folder / name;
  }

  telvo::testing::TempDir dir;
  FakeProductionAccess access;
};

TEST_F(ReleaseStore, ARunNeverReleasedHasAFreshRecordAndNoFile) {
  auto record = load_release_record(access.root, "n3-run");
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (ReleaseRecord{"0.1", "n3-run", std::nullopt, {}, {}}));
  EXPECT_FALSE(fs::exists(access.root / "releases"));
}

TEST_F(ReleaseStore, RefusesRecordsOfAnotherRunOrVersionAndBrokenOnes) {
  struct Case {
    std::string text;
    std::string code;
  };
  const Case cases[] = {
      {R"({"schemaVersion": "0.2", "runId": "n3-run"})", "release_invalid"},
      {R"({"schemaVersion": "0.1", "runId": "n3-other"})", "release_invalid"},
      {R"({"schemaVersion": "0.1"})", "store_failed"},
      {R"({"schemaVersion": "0.1", "runId": "n3-run", "turntable": {"frames": 60}})", "store_failed"},
      {"{", "store_failed"},
  };
  for (const Case& c : cases) {
    write_record(c.text);
    auto record = load_release_record(access.root, "n3-run");
    ASSERT_FALSE(record) << c.text;
    EXPECT_EQ(code_of(record.error()), c.code) << c.text;
  }
  write_record(R"({"schemaVersion": "0.1", "runId": "n3-run"})");
  EXPECT_TRUE(load_release_record(access.root, "n3-run"));
  for (const std::string& bad : {std::string(), std::string("a/b"), std::string(".."), std::string(101, 'a')}) {
    auto record = load_release_record(access.root, bad);
    ASSERT_FALSE(record) << bad;
    EXPECT_EQ(code_of(record.error()), "run_invalid");
  }
}

TEST_F(ReleaseStore, StateShowsTheTurntableAndWhetherItIsCurrent) {
  write_turntable("cmd-1");
  bool open = false;
  const WorkProjectOpenProbe probe = [&](const fs::path&) { return open; };
  auto state = build_release_state(access, probe, "n3-run");
  ASSERT_TRUE(state);
  EXPECT_EQ(json::to_compact_string(*state),
            R"({"schemaVersion":"0.1","runId":"n3-run","turntable":{"frames":60,"size":512,)"
            R"("bakedAt":"2026-01-02T03:04:05.000Z","current":true},"uploads":[],"localTests":[],)"
            R"("uploadEligibility":null,"editorOpen":false})");
  access.runs["n3-run"].unity_fingerprint = "fp-2";
  open = true;
  state = build_release_state(access, probe, "n3-run");
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->get("turntable")->get("current")->as_bool());
  EXPECT_TRUE(state->get("editorOpen")->as_bool());
  auto missing = build_release_state(access, probe, "n3-missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(code_of(missing.error()), "run_missing");
}

TEST_F(ReleaseStore, StateListsTheNewestTenAndASoundEligibility) {
  ReleaseRecord record{"0.1", "n3-run", std::nullopt, {}, {}};
  for (int i = 1; i <= 20; ++i) {
    UploadRecord upload;
    upload.upload_id = "upload-" + std::to_string(i);
    upload.state = "succeeded";
    record.uploads.push_back(upload);
  }
  write_record(write_release_record_pretty(record));
  write(access.root / "upload-eligibility.json",
        R"({"schemaVersion":"0.1","canPublish":true,"observedAt":"2026-01-02T03:04:05.000Z"})");
  auto state = build_release_state(access, {}, "n3-run");
  ASSERT_TRUE(state);
  const json::Array& uploads = state->get("uploads")->as_array();
  ASSERT_EQ(uploads.size(), 10U);
  EXPECT_EQ(uploads.front().get("uploadId")->as_string(), "upload-20");
  EXPECT_EQ(uploads.back().get("uploadId")->as_string(), "upload-11");
  EXPECT_EQ(uploads.front().as_object().size(), 14U);
  EXPECT_EQ(json::to_compact_string(*state->get("uploadEligibility")),
            R"({"canPublish":true,"observedAt":"2026-01-02T03:04:05.000Z"})");

  for (const std::string& bad : {std::string(R"({"schemaVersion":"0.1","canPublish":true,"observedAt":"yesterday"})"),
                                 std::string(R"({"schemaVersion":"0.2","canPublish":true,"observedAt":"2026-01-02T03:04:05.000Z"})"),
                                 std::string(4097, ' ')}) {
    write(access.root / "upload-eligibility.json", bad);
    state = build_release_state(access, {}, "n3-run");
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->get("uploadEligibility")->is_null());
  }
}

TEST_F(ReleaseStore, ReadsABoundedPngFrameOfTheTurntable) {
  write_turntable("cmd-1");
  write(frame_path("cmd-1", 7), kPng + "rest");
  auto frame = read_turntable_frame(access, "n3-run", 7);
  ASSERT_TRUE(frame) << kelm_error_detail(frame.error());
  EXPECT_EQ(*frame, kPng + "rest");

  write(frame_path("cmd-1", 8), "not a png");
  write(frame_path("cmd-1", 9), kPng + std::string(655360, 'x'));
  fs::create_directories(frame_path("cmd-1", 10));
  write(dir.path() / "outside.png", kPng);
  struct Case {
    std::uint32_t index;
    std::string code;
  };
  const Case cases[] = {{8, "turntable_invalid"}, {9, "turntable_unusable"}, {10, "turntable_unusable"},
                        {12, "turntable_missing"}, {60, "turntable_invalid"}};
  for (const Case& c : cases) {
    auto bytes = read_turntable_frame(access, "n3-run", c.index);
    ASSERT_FALSE(bytes) << c.index;
    EXPECT_EQ(code_of(bytes.error()), c.code) << c.index << ": " << kelm_error_detail(bytes.error());
  }

  // A frame that is a link, even to a good frame of the same turntable.
  TELVO_SKIP_WITHOUT_SYMLINKS();
  fs::create_symlink(frame_path("cmd-1", 7), frame_path("cmd-1", 11));
  auto linked = read_turntable_frame(access, "n3-run", 11);
  ASSERT_FALSE(linked);
  EXPECT_EQ(code_of(linked.error()), "turntable_unusable") << kelm_error_detail(linked.error());
}

TEST_F(ReleaseStore, RefusesFramesWithoutATurntableOrOutsideTheFolder) {
  auto none = read_turntable_frame(access, "n3-run", 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(kelm_error_detail(none.error()), "This Avatar has no turntable yet.");
  EXPECT_EQ(code_of(check_turntable_frame(dir.path() / "project", "../x", 0).error()), "turntable_invalid");
  EXPECT_EQ(code_of(check_turntable_frame(dir.path() / "project", "_x", 0).error()), "turntable_invalid");
  EXPECT_EQ(code_of(check_turntable_frame(dir.path() / "gone", "cmd", 0).error()), "project_missing");
  // A turntable folder that is a link out of the project.
  TELVO_SKIP_WITHOUT_SYMLINKS();
  write(dir.path() / "elsewhere" / "frame-00.png", kPng);
  fs::create_directories(dir.path() / "project" / ".telvo" / "turntables");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "project" / ".telvo" / "turntables" / "cmd-2");
  auto outside = check_turntable_frame(dir.path() / "project", "cmd-2", 0);
  ASSERT_FALSE(outside);
  EXPECT_EQ(code_of(outside.error()), "turntable_invalid");
  // A FIFO in place of a frame is refused without opening it.
  TELVO_SKIP_WITHOUT_SPECIAL_FILE(telvo::testing::SpecialFile::Fifo);
  fs::create_directories(frame_path("cmd-3", 0).parent_path());
  telvo::testing::make_special_file(frame_path("cmd-3", 0), telvo::testing::SpecialFile::Fifo);
  EXPECT_EQ(code_of(check_turntable_frame(dir.path() / "project", "cmd-3", 0).error()), "turntable_unusable");
}

// A frame is checked against the project root in the forms the file system gives both: under
// every spelling of the root that this system reads as that folder the frame lies inside it.
TEST_F(ReleaseStore, FramesLieInTheProjectUnderEverySpellingOfItsRoot) {
  write(frame_path("cmd-1", 0), kPng);
  const auto expected = core::canonical_path(frame_path("cmd-1", 0));
  ASSERT_TRUE(expected.has_value());
  fs::create_directories(dir.path() / "scratch");
  const telvo::testing::PathSpellings spelled =
      telvo::testing::spellings_of(dir.path() / "project", dir.path() / "scratch");
  for (const telvo::testing::PathSpelling& spelling : spelled.spellings) {
    if (!spelling.as_parent) continue;
    SCOPED_TRACE(spelling.label + ": " + spelling.path.string());
    auto frame = check_turntable_frame(spelling.path, "cmd-1", 0);
    ASSERT_TRUE(frame) << kelm_error_detail(frame.error());
    EXPECT_EQ(frame->native(), expected->native());
  }
  TELVO_SKIP_SPELLINGS_NOT_MADE(spelled);
}

}  // namespace kelm_release_store_test
}  // namespace telvo::orchestrator
