// The package file of a local source: a stored .unitypackage is used where it lies; a member of
// a ZIP archive is extracted into the production store's "package-cache" under a name made of
// the source id and the archive's content, so a changed archive lands in a new file. Also the
// checks built on it: prepared sources unchanged before an assembly, and the current digest of
// one source.
//
// Threads: any; every extraction of the process runs under one lock ("KELM package cache").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "kelm/unity_adapter/local_sources.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::kelm {

inline constexpr std::uint64_t kEmbeddedPackageLimit = std::uint64_t{8} << 30;  // exactly 8 GiB is fine

// "<sha256(sourceId)>-<first 24 of sha256(archive digest text)>.unitypackage".
std::string package_cache_file_name(std::string_view source_id, std::string_view archive_digest);

// The source's file_path for a stored package (nothing checked); the extracted member otherwise.
// Errors: "source_unreadable", "source_invalid", "source_too_large".
Result<std::filesystem::path, core::AppErrorV1> resolve_source_package_file(const std::filesystem::path& store_dir,
                                                                            const LocalSource& source);

// Every prepared source still listed with the digest it had at preparation: "source_missing",
// "source_drift" (naming the item), or the listing's and resolution's errors.
Result<void, core::AppErrorV1> check_prepared_sources_unchanged(MaterialLibrary& materials,
                                                               std::span<const orchestrator::PreparedSource> prepared);

// "sha256:" + the current hex digest of the listed source's package file; none when no source
// has the id.
Result<std::optional<std::string>, core::AppErrorV1> current_source_digest(MaterialLibrary& materials,
                                                                           std::string_view source_id);

// The bare 64-digit form of a digest ("sha256:" prefixes removed).
std::string_view bare_digest(std::string_view digest);

}  // namespace telvo::kelm
