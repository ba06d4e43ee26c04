// The fake editor's Kelm side: the batch production entry point (fake_kelm.cpp) and the
// interactive editor's watcher of the bridge folder (fake_editor_jobs.cpp).
#pragma once

#include <filesystem>
#include <string>

#include "fake_support.hpp"

namespace fake {

struct KelmRun {
  std::string status;
  Value result;  // the result document
  Value knobs;   // the operation's knobs (for the caller's plain knobs: noResult, exitCode, ...)
};

// Checks the command and its plan, carries out the operation on the fake scene and builds the
// result document. The caller has taken the project's editor lock (hold_project_lock in fake_os.hpp).
KelmRun run_kelm_entry_point(const Value& command, const std::filesystem::path& project, bool batchmode, Log& log);

// The interactive editor: watches `.telvo/bridge` for the open, save-and-close, upload and local
// test requests and answers them; returns the exit code when a save-and-close ends the editor.
int watch_bridge_folder(const std::filesystem::path& project);

}  // namespace fake
