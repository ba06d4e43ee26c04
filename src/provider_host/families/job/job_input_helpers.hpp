// Two small helpers for neighbouring routes: the job input list of an approved plan (what the
// plan's local resolution digest is computed over), and the walk over the parent folders of
// deleted asset files that a source import uses to remove emptied folders.
//
// Pure functions and a value-type walk; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/json_value.hpp"

namespace telvo::provider_host {

// One entry per job, in job order: a copy of the job's `inputs` member (exact name) when the job
// is an object holding one, otherwise null.
std::vector<json::Value> collect_job_inputs(const json::Array& jobs);

// One walk over deleted file paths relative to the project folder ("/" or "\" separated).
struct AssetParentFolderWalk {
  std::vector<std::string> deleted_paths;
  std::size_t next_path = 0;
  std::vector<std::string> pending;  // parent folders of the path expanded last, nearest first
};

// The next parent folder strictly below "Assets" (first component exactly "Assets"), nearest
// first for each deleted path in list order; none once the walk is exhausted, and on every later
// draw. Folders repeat for every path below them.
std::optional<std::string> next_asset_parent_folder(AssetParentFolderWalk& walk);

}  // namespace telvo::provider_host
