// Small fixtures of the project tests: files written and read in one call, a minimal Unity
// project (ProjectSettings/ProjectVersion.txt) in a temporary folder, and a project lock held by
// another process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/json_write.hpp"
#include "core/utf16.hpp"
#include "platform/process_runner.hpp"
#include "support/job_process_runner.hpp"
#include "support/test_os.hpp"

namespace telvo::project_manager::test {

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// `text` as a JSON string, quotes included (a Windows path's backslashes escaped).
inline std::string json_text(const std::string& text) {
  std::string out;
  json::write_json_string(text, out);
  return out;
}

// A relative path given with '/' in this system's own spelling ('\\' on Windows), as UTF-8.
inline std::string native_text(const std::string& relative) {
  return core::path_utf8_lossy(std::filesystem::path(relative).make_preferred());
}

inline std::filesystem::path make_unity_project(const std::filesystem::path& root) {
  write_text(root / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  return root;
}

// The variables that tell this test program, started again, to hold a project's lock.
inline constexpr const char* kHeldLockRoot = "TELVO_TEST_HELD_LOCK_ROOT";
inline constexpr const char* kHeldLockSignals = "TELVO_TEST_HELD_LOCK_SIGNALS";
inline constexpr const char* kHeldLockHolder = "TELVO_TEST_HELD_LOCK_HOLDER";  // channel,instance,pid

// Waits, a bounded number of rounds, until `a` or `b` exists: whether `a` does.
inline bool wait_for_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  for (int round = 0; round < 15'000; ++round) {
    if (std::filesystem::exists(a)) return true;
    if (std::filesystem::exists(b)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The project lock of `root` held by another process: this test program run again with only its
// disabled test ProjectLockHolder.DISABLED_HoldsUntilLetGo (project_lock_test.cpp), which takes
// the lock for the holder "<channel>,<instance>,<pid>", writes "ready" (or "failed") into the
// signals folder and keeps the lock until "go" appears there; it then ends without releasing it.
class LockInAnotherProcess {
 public:
  LockInAnotherProcess(const std::filesystem::path& root, const std::filesystem::path& signals, std::string holder)
      : signals_(signals) {
    std::filesystem::create_directories(signals_);
    platform::ProcessSpec spec = platform::new_process_spec();
    spec.program = ::telvo::testing::own_program();
    spec.args = {"--gtest_also_run_disabled_tests", "--gtest_filter=ProjectLockHolder.DISABLED_HoldsUntilLetGo"};
    spec.env_set[kHeldLockRoot] = root.string();
    spec.env_set[kHeldLockSignals] = signals_.string();
    spec.env_set[kHeldLockHolder] = std::move(holder);
    spec.timeout = std::chrono::minutes(5);
    spec.max_output_bytes = 1 << 16;
    thread_ = std::thread([this, spec] {
      auto outcome = ::telvo::testing::job_process_runner()->run_process(spec);
      if (outcome.has_value()) exit_code_ = outcome->exit_code;
    });
  }
  ~LockInAnotherProcess() { let_go(); }
  LockInAnotherProcess(const LockInAnotherProcess&) = delete;
  LockInAnotherProcess& operator=(const LockInAnotherProcess&) = delete;

  // True once the other process holds the lock.
  bool held() { return wait_for_file(signals_ / "ready", signals_ / "failed"); }

  // Lets the other process end and waits for it: its exit code.
  std::optional<int> let_go() {
    if (thread_.joinable()) {
      write_go();
      thread_.join();
    }
    return exit_code_;
  }

 private:
  void write_go() { std::ofstream(signals_ / "go") << "go"; }

  std::filesystem::path signals_;
  std::optional<int> exit_code_;
  std::thread thread_;
};

}  // namespace telvo::project_manager::test
