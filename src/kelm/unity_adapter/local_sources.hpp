// The local material sources: the library's Unity packages (stored files of their own, or
// members of stored ZIP archives) that a production line can use. The listing reads the library
// and the files' metadata first; the archives are opened only when that cheap identity of every
// candidate differs from the last listing's (a one-slot cache). Digests come from the library
// for stored packages and from the material digest store for archive members.
//
// Threads: any number of callers; the source cache's lock is held only to compare and copy the
// slot, never while files are read.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "kelm/unity_adapter/material_hashes.hpp"
#include "orchestrator/kelm_production/production_source.hpp"

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::kelm {

// A listed source with where its package lives; the wire record leaves the two paths out.
struct LocalSource {
  orchestrator::ProductionSource source;
  std::filesystem::path file_path;        // the stored .unitypackage, or the ZIP that holds it
  std::optional<std::string> inner_path;  // the member's decoded entry name, for an archive
  friend bool operator==(const LocalSource&, const LocalSource&) = default;
};

struct SourceCache {
  std::mutex lock;  // "source cache"
  std::optional<std::string> key;
  std::vector<LocalSource> sources;
};

// What the material operations of one adapter share.
struct MaterialLibrary {
  std::filesystem::path store_dir;  // the production store ("material-hashes.json", "package-cache")
  std::shared_ptr<bdl_store::BdlStore> library;
  SourceCache source_cache;
  MaterialHashCache hash_cache;
};

inline constexpr std::uint64_t kMaxArchiveEntries = 100000;
inline constexpr std::size_t kMaxLocalSources = 4096;

// Sorted by item name, name, then source id. Errors: "library_failed", "source_unreadable",
// "archive_too_large", "source_invalid", "library_too_large".
Result<std::vector<LocalSource>, core::AppErrorV1> list_local_production_sources(MaterialLibrary& materials);

// Source id -> source; a later source with the same id wins.
std::map<std::string, const LocalSource*> index_sources_by_id(const std::vector<LocalSource>& sources);

// The wire records of a listing, in order.
std::vector<orchestrator::ProductionSource> production_sources_of(const std::vector<LocalSource>& sources);

}  // namespace telvo::kelm
