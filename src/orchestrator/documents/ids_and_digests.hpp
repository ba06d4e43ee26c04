// How the job pipeline names and fingerprints things: the time-ordered id text (UUID version-7
// layout) of jobs, inspections, evidence, recipes, snapshots and share exports; the digest of a
// JSON value; the plan hash of an approved plan; the normalisation of Windows path texts; and the
// path entries under which the project fingerprint cache keys its files.
//
// Every routine may run on any thread. new_uuid_v7_text reads the clock and advances one
// process-wide atomic counter (the one draft ids use); collect_normalized_path_texts reads file
// metadata; the rest are pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::orchestrator {

// "xxxxxxxx-xxxx-7xxx-yxxx-0001cccccccc": milliseconds since 1970 (0 before it), the process id
// and the counter, no random bits. Ids of one process differ by their counter.
std::string new_uuid_v7_text();

// SHA-256 of the value's compact JSON text: "sha256:" and 64 lower-case hex digits, or the bare
// digits when `with_prefix` is false.
std::string json_sha256_digest(const json::Value& value, bool with_prefix = true);

// The digest of a copy of the plan without its top-level "status" and then "planHash", each
// removed by moving the object's last member into its place (so moving those two members can
// change the hash, changing their values cannot). A plan that is not an object is hashed whole.
std::string compute_plan_hash(const json::Value& plan);

// Applied to the bytes as written, in order: a leading "\\?\UNC\" becomes "\\"; else a leading
// "\\?\" is dropped; "/" becomes "\"; then, when longer than 3 bytes, trailing "\" go.
std::string normalize_windows_path_text(std::string_view text);

// 100 ns ticks from 1601-01-01 to 1970-01-01.
inline constexpr std::int64_t kFileTimeEpochOffset = 116'444'736'000'000'000LL;

struct FingerprintPathEntry {
  std::string path;  // the relative path, "/" as separator
  std::uint64_t size = 0;
  // Last write as a Windows file time (100 ns since 1601-01-01 UTC), low half first.
  std::uint32_t modified_low = 0;
  std::uint32_t modified_high = 0;
  friend bool operator==(const FingerprintPathEntry&, const FingerprintPathEntry&) = default;
};

// One entry per relative path, in input order, from the metadata of root / path (links
// followed). The first failure fails the whole collection and nothing is kept.
Result<std::vector<FingerprintPathEntry>, core::IoError> collect_normalized_path_texts(
    const std::filesystem::path& project_root, std::vector<std::filesystem::path> relative_paths);

}  // namespace telvo::orchestrator
