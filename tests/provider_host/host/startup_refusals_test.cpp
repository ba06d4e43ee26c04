// Which cause a refusal of the task database names, by SQLite's code and the system's error
// beneath it: a full disk and a read-only file system whatever SQLite's words, an I/O error as a
// failing disk (never as damage to restore from a backup), then SQLite's own codes.
#include "provider_host/host/startup_refusals.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/line_text.hpp"
#include "core/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace {

namespace texts = startup_texts;
using orchestrator::TaskStoreError;
namespace code = core::sqlite_code;

TEST(StartupRefusals, TheTaskDatabaseIsRefusedForTheCauseTheSystemNames) {
  const std::filesystem::path file = std::filesystem::path("/data") / "tasks.db";
  struct Case {
    int sqlite_code;
    int os_code;
    std::string_view text;
  };
  const Case cases[] = {
      {code::Full, 0, texts::kDiskFull},
      {code::IoErr, ENOSPC, texts::kDiskFull},
      {code::CantOpen, ENOSPC, texts::kDiskFull},
      {code::CantOpen, EROFS, texts::kReadOnlyFileSystem},
      {code::ReadOnly, EROFS, texts::kReadOnlyFileSystem},
      {code::ReadOnly, EACCES, texts::kReadOnly},
      {code::ReadOnly, 0, texts::kReadOnly},
      {code::CantOpen, EACCES, texts::kCannotOpen},
      {code::IoErr, EIO, texts::kDiskFailure},
      {code::IoErr, 0, texts::kDiskFailure},
      {code::Corrupt, 0, texts::kDamaged},
      {code::NotADb, 0, texts::kDamaged},
      {code::Busy, 0, texts::kBusy},
      {code::Error, 0, texts::kUnusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sqlite_code) + "/" + std::to_string(c.os_code));
    const TaskStoreError error(TaskStoreError::Database{"SQLite's words", c.sqlite_code, c.os_code});
    EXPECT_EQ(task_database_refusal(error, file).to_string(),
              "Provider store failed: " +
                  core::fill_line(c.text, {error.to_string(), file.string(), file.parent_path().string()}));
  }
}

TEST(StartupRefusals, AFolderOrLockFileThatCannotBeMadeIsRefusedForTheCauseTheSystemNames) {
  testing::TempDir dir;
  const std::filesystem::path file = dir / "tasks.db";
  struct Case {
    int os_code;
    std::string_view text;
  };
  const Case cases[] = {{ENOSPC, texts::kDiskFull},
                        {EROFS, texts::kReadOnlyFileSystem},
                        {EIO, texts::kDiskFailure},
                        {EACCES, texts::kCannotCreate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os_code);
    const core::IoError error = core::IoError::from_errno(c.os_code);
    EXPECT_EQ(task_database_folder_refusal(error, file).to_string(),
              "Provider I/O failed: " +
                  core::fill_line(c.text, {error.to_string(), file.string(), dir.path().string()}));
  }
}

TEST(StartupRefusals, AFailureAtTheStopSaysWhatToDoByItsCause) {
  const std::filesystem::path file = std::filesystem::path("/data") / "tasks.db";
  struct Case {
    int sqlite_code;
    int os_code;
    std::string_view what_to_do;
  };
  const Case cases[] = {
      {code::Full, 0, texts::kWhatToDoDiskFull},
      {code::IoErr, ENOSPC, texts::kWhatToDoDiskFull},
      {code::IoErr, EROFS, texts::kWhatToDoReadOnlyFileSystem},
      {code::ReadOnly, EACCES, texts::kWhatToDoNotWritable},
      {code::IoErr, EIO, texts::kWhatToDoDiskFailure},
      {code::Busy, 0, texts::kWhatToDoOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sqlite_code) + "/" + std::to_string(c.os_code));
    const TaskStoreError error(TaskStoreError::Database{"SQLite's words", c.sqlite_code, c.os_code});
    EXPECT_EQ(task_database_serving_failure(error, file, ServingStep::Checkpoint).to_string(),
              "Provider store failed: " +
                  core::fill_line(texts::kCheckpointFailed, {error.to_string(), file.string(), c.what_to_do}));
    EXPECT_EQ(task_database_serving_failure(error, file, ServingStep::Stop).to_string(),
              "Provider store failed: " +
                  core::fill_line(texts::kStopFailed, {error.to_string(), file.string(), c.what_to_do}));
  }
}

}  // namespace
}  // namespace telvo::provider_host
