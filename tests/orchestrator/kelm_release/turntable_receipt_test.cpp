#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json_parse.hpp"
#include "orchestrator/kelm_release/turntable_receipt.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace turntable_receipt_test {

namespace fs = std::filesystem;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "data";

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string frame_name(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%02d.png", index);
  return name;
}

json::Value parse(const std::string& text) { return *json::parse_json_value_text(text); }

class TurntableReceipt : public ::testing::Test {
 protected:
  TurntableReceipt() {
    for (int i = 0; i < 60; ++i) write(folder("cmd-1") / frame_name(i), kPng);
  }
  fs::path project() const { return dir.path() / "project"; }
  fs::path folder(const std::string& name) const { return project() / ".telvo" / "turntables" / name; }
  std::string check(const std::string& facts) {
    auto turntable = validate_turntable_receipt(parse(facts), project(), "fp-1", "2026-01-01T00:00:00.000Z");
    if (turntable) return "ok";
    return turntable.error().params->at("detail").as_text();
  }
  telvo::testing::TempDir dir;
};

TEST_F(TurntableReceipt, AReceiptOfSixtyBoundedFramesInsideTheProjectIsRecorded) {
  auto turntable = validate_turntable_receipt(parse(R"({"folder":".telvo/turntables/cmd-1","frames":60,"size":512})"),
                                              project(), "fp-1", "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(turntable);
  EXPECT_EQ(*turntable, (Turntable{"cmd-1", 60, 512, "2026-01-01T00:00:00.000Z", "fp-1"}));
}

TEST_F(TurntableReceipt, RefusalsNameWhatIsWrong) {
  const std::string outside = "The turntable folder is outside the work project's turntable folder.";
  const std::string counts = "The turntable has another frame count or size.";
  struct Case {
    std::string facts;
    std::string expected;
  };
  const Case cases[] = {
      {"null", "The Bridge reported no turntable."},
      {R"({"frames":60,"size":512})", "The Bridge reported no turntable."},
      {R"({"folder":".telvo/turntables","frames":60,"size":512})", outside},
      {R"({"folder":".telvo/turntables/../x","frames":60,"size":512})", outside},
      {R"({"folder":".telvo/turntablesX/cmd-1","frames":60,"size":512})", outside},
      {R"({"folder":".telvo/turntables/_cmd","frames":60,"size":512})", outside},
      {R"({"folder":".telvo/turntables/cmd-1","frames":59,"size":512})", counts},
      {R"({"folder":".telvo/turntables/cmd-1","frames":60.0,"size":512})", counts},
      {R"({"folder":".telvo/turntables/cmd-1","frames":60})", counts},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.facts), c.expected) << c.facts;

  fs::remove(folder("cmd-1") / frame_name(59));
  EXPECT_EQ(check(R"({"folder":".telvo/turntables/cmd-1","frames":60,"size":512})"),
            "Frame 59: telvo.kelm_production.turntable_missing");
  write(folder("cmd-1") / frame_name(59), "");
  EXPECT_EQ(check(R"({"folder":".telvo/turntables/cmd-1","frames":60,"size":512})"),
            "Frame 59: telvo.kelm_production.turntable_unusable");
}

TEST_F(TurntableReceipt, PruningKeepsTheRecordedFolderAndFilesAndNeverFollowsALink) {
  write(folder("cmd-2") / frame_name(0), kPng);
  write(folder("cmd-2") / "nested" / "x.png", kPng);
  write(project() / ".telvo" / "turntables" / "notes.txt", "keep");

  prune_turntable_folders(project(), "cmd-1");
  EXPECT_TRUE(fs::exists(folder("cmd-1") / frame_name(0)));
  EXPECT_FALSE(fs::exists(folder("cmd-2")));
  EXPECT_TRUE(fs::exists(project() / ".telvo" / "turntables" / "notes.txt"));

  prune_turntable_folders(project(), std::nullopt);
  EXPECT_FALSE(fs::exists(folder("cmd-1")));
  prune_turntable_folders(dir.path() / "missing", std::nullopt);  // nothing to list: nothing happens

  // Links among and inside the folders are removed as links; what they point at stays.
  TELVO_SKIP_WITHOUT_SYMLINKS();
  const fs::path outside = dir.path() / "outside";
  write(outside / "precious.txt", "mine");
  write(folder("cmd-3") / frame_name(0), kPng);
  fs::create_directory_symlink(outside, folder("linked"));
  fs::create_directory_symlink(outside, folder("cmd-3") / "inner-link");
  prune_turntable_folders(project(), std::nullopt);
  EXPECT_FALSE(fs::exists(folder("cmd-3")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder("linked"))));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));

  // A turntables folder that is itself a link is left alone.
  const fs::path other = dir.path() / "other";
  write(other / "cmd-9" / "f.png", kPng);
  fs::create_directories(dir.path() / "p2" / ".telvo");
  fs::create_directory_symlink(other, dir.path() / "p2" / ".telvo" / "turntables");
  prune_turntable_folders(dir.path() / "p2", std::nullopt);
  EXPECT_TRUE(fs::exists(other / "cmd-9" / "f.png"));
}

}  // namespace turntable_receipt_test
}  // namespace telvo::orchestrator
