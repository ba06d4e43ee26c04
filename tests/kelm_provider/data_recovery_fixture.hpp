// What the data maintenance tests share: databases with a marker row, the command run in this
// process, and a profile folder of its own per test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/sqlite.hpp"
#include "kelm_provider/data_recovery.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm_provider::data_recovery_testing {

namespace fs = std::filesystem;

inline const std::string kBinding(64, 'b');

inline std::string token_of(char digit) { return std::string(64, digit); }
inline std::string token_of(int n) {
  std::string hex = std::to_string(n);
  return std::string(64 - hex.size(), '0') + hex;
}

// A WAL database holding one marker row, and `filler_rows` rows of 1 KiB to make copies take a
// while.
inline void make_database(const fs::path& path, const std::string& marker, int filler_rows = 0) {
  ASSERT_TRUE(core::ensure_directories(path.parent_path()).has_value());
  auto db = core::Connection::open(path.string());
  ASSERT_TRUE(db.has_value()) << db.error().message;
  ASSERT_TRUE(db->exec("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS marker(v TEXT);"
                       "CREATE TABLE IF NOT EXISTS filler(v BLOB); DELETE FROM marker;")
                  .has_value());
  auto insert = db->prepare("INSERT INTO marker(v) VALUES (?1)");
  ASSERT_TRUE(insert.has_value());
  ASSERT_TRUE(insert->bind_text(1, marker).has_value());
  ASSERT_TRUE(insert->execute().has_value());
  if (filler_rows > 0) {
    ASSERT_TRUE(db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                         std::to_string(filler_rows) +
                         ") INSERT INTO filler SELECT randomblob(1024) FROM n;")
                    .has_value());
  }
}

// The marker of a database that must open and pass its quick check; "<missing>" without a file.
inline std::string checked_marker(const fs::path& path) {
  if (!fs::exists(path)) return "<missing>";
  auto db = core::Connection::open(path.string());
  if (!db) return "<open: " + db.error().message + ">";
  auto problems = db->quick_check();
  if (!problems) return "<quick_check: " + problems.error().message + ">";
  if (!problems->empty()) return "<quick_check: " + problems->front() + ">";
  auto st = db->prepare("SELECT v FROM marker");
  if (!st) return "<select: " + st.error().message + ">";
  auto step = st->step();
  if (!step || *step != core::Step::Row) return "<no row>";
  return st->read_text(0).value_or("<not text>");
}

struct Answer {
  std::optional<int> code;
  std::string out;
  std::string err;
};

inline Answer run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Answer r;
  r.code = run_data_maintenance_command(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

class DataRecovery : public ::testing::Test {
 protected:
  fs::path profile() const { return dir_.path() / "profile"; }
  fs::path bdl() const { return profile() / "bdl/bdl.db"; }
  fs::path tasks() const { return profile() / "modules/kelm/tasks.db"; }
  fs::path backups() const { return profile() / "modules/kelm/update-backups"; }

  std::vector<std::string> snapshot_args(const std::string& token) const {
    return {"--data-snapshot", "--profile", profile().string(), "--token", token, "--binding", kBinding};
  }
  std::vector<std::string> args(const std::string& word, const std::string& token,
                                const std::string& receipt) const {
    return {word, "--profile", profile().string(), "--token", token, "--binding", kBinding,
            "--receipt", receipt};
  }
  // The receipt of a successful snapshot.
  std::string snapshot(const std::string& token) {
    Answer r = run(snapshot_args(token));
    EXPECT_EQ(r.code, 0) << r.err;
    auto line = json::parse_json_value_text(r.out);
    if (!line || !line->get("receipt")) return "";
    return line->get("receipt")->as_string();
  }

  testing::TempDir dir_;
};

}  // namespace telvo::kelm_provider::data_recovery_testing
