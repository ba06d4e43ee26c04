// The material digest store: digests of material package files kept in "material-hashes.json"
// in the production store folder and reused while the stored library file keeps its size and
// last-write time. A call takes a snapshot, verifies (hashing only what is new or changed) and
// merges what it hashed back at its end; a failed call drops its snapshot.
//
// Threads: one MaterialHashCache per adapter, shared; its lock is held while a snapshot is
// copied and during the merge (with the file write), never while hashing.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "kelm/unity_adapter/kelm_production_adapter.hpp"

namespace telvo::kelm {

struct MaterialHashCache {
  std::mutex lock;  // "material hash cache"
  bool loaded = false;
  HashCache entries;
};

struct MaterialHashSnapshot {
  HashCache entries;
  std::set<std::string> touched;
};

// The stamp of the path itself (a last link not followed); none for a directory, a link, a time
// before 1970 or metadata that cannot be read.
std::optional<FileStamp> take_file_stamp(const std::filesystem::path& path);

// Lower-case hex SHA-256 of the path's bytes, a zero byte, then the inner package path if any.
std::string material_hash_key(const std::filesystem::path& stored_file, const std::optional<std::string>& inner_path);

// The entries of "material-hashes.json" in `store_dir`; a missing or bad file gives none.
HashCache load_material_hash_document(const std::filesystem::path& store_dir);

MaterialHashSnapshot snapshot_material_hashes(MaterialHashCache& cache, const std::filesystem::path& store_dir);

// The cached digest while the stored file's stamp is unchanged; never hashes.
std::optional<std::string> lookup_material_hash(const MaterialHashSnapshot& snapshot,
                                                const std::filesystem::path& stored_file,
                                                const std::optional<std::string>& inner_path);

// The package file to hash for the source (the stored file, or its member extracted).
using PackageFileResolver = std::function<Result<std::filesystem::path, core::AppErrorV1>()>;

// The 64-digit digest of the source's package file: the snapshot's entry while the stamp holds,
// else hashed and recorded in the snapshot ("source_unreadable", "source_invalid",
// "source_drift" when the stored file changed while it was hashed).
Result<std::string, core::AppErrorV1> verify_material_hash(MaterialHashSnapshot& snapshot,
                                                           const std::filesystem::path& stored_file,
                                                           const std::optional<std::string>& inner_path,
                                                           const PackageFileResolver& resolve);

// Merges the touched entries into the cache and rewrites the file (through
// "material-hashes.pending"); nothing happens when nothing was touched. Never reports.
void store_material_hashes(MaterialHashCache& cache, const std::filesystem::path& store_dir,
                           MaterialHashSnapshot snapshot);

}  // namespace telvo::kelm
