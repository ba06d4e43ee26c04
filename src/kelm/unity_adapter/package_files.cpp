#include "kelm/unity_adapter/package_files.hpp"

#include <array>
#include <mutex>
#include <utility>

#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/sha256.hpp"
#include "core/utf16.hpp"
#include "formats/zip_archive.hpp"
#include "formats/zip_entry_names.hpp"
#include "kelm/unity_adapter/adapter_errors.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "unity_bridge/package_staging.hpp"

namespace telvo::kelm {
namespace {

namespace o = orchestrator;
using PathResult = Result<std::filesystem::path, core::AppErrorV1>;

core::AppErrorV1 unreadable(std::string_view prefix, const core::IoError& error) {
  return o::build_kelm_production_error(orchestrator::kelm_codes::source_unreadable, std::string(prefix) + error.to_string());
}

std::mutex& package_cache_lock() {
  static std::mutex lock;  // "KELM package cache"
  return lock;
}

PathResult extract_member(formats::ZipArchive& archive, const LocalSource& source,
                          const std::filesystem::path& pending, const std::filesystem::path& final_path) {
  std::optional<std::uint64_t> index;
  std::uint64_t declared = 0;
  for (std::uint64_t i = 0; i < archive.entry_count() && !index; ++i) {
    auto entry = archive.entry(i);
    if (!entry) return unexpected(kelm_error_from_archive(entry.error()));
    if (formats::decode_zip_entry_name(entry->raw_name) == *source.inner_path) {
      index = i;
      declared = entry->declared_size;
    }
  }
  if (!index) {
    return unexpected(o::build_kelm_production_error(orchestrator::kelm_codes::source_invalid, "file not found in archive: " + *source.inner_path));
  }
  if (declared > kEmbeddedPackageLimit) {
    return unexpected(o::build_kelm_production_error(
        orchestrator::kelm_codes::source_too_large,
        "One embedded UnityPackage exceeds the 8 GiB intake limit. Extract it and import it separately."));
  }
  auto out = core::open_truncated_file(pending);
  if (!out) return unexpected(unreadable("Create extracted package: ", out.error()));
  auto reader = archive.open_entry(*index);
  if (!reader) return unexpected(kelm_error_from_archive(reader.error()));
  std::array<std::uint8_t, 8192> buffer{};
  std::uint64_t copied = 0;
  while (true) {
    auto got = (*reader)->read(buffer);
    if (!got) return unexpected(kelm_error_from_archive(got.error()));
    if (*got == 0) break;
    copied += *got;
    if (copied > kEmbeddedPackageLimit) {
      return unexpected(
          o::build_kelm_production_error(orchestrator::kelm_codes::source_too_large, "Embedded package exceeds the intake limit."));
    }
    auto wrote = out->write_all(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got));
    if (!wrote) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::source_invalid, wrote.error()));
  }
  if (auto synced = out->sync(); !synced) return unexpected(unreadable("Flush extracted package: ", synced.error()));
  (void)out->close();
  if (auto renamed = core::replace_file(pending, final_path); !renamed) {
    return unexpected(unreadable("Publish extracted package: ", renamed.error()));
  }
  return final_path;
}

}  // namespace

std::string_view bare_digest(std::string_view digest) {
  while (digest.starts_with("sha256:")) digest.remove_prefix(7);
  return digest;
}

std::string package_cache_file_name(std::string_view source_id, std::string_view archive_digest) {
  return core::sha256_hex(source_id) + "-" + core::sha256_hex(archive_digest).substr(0, 24) + ".unitypackage";
}

PathResult resolve_source_package_file(const std::filesystem::path& store_dir, const LocalSource& source) {
  if (!source.inner_path) return source.file_path;
  std::lock_guard guard(package_cache_lock());
  auto archive_digest = unity_bridge::sha256_file_hex(source.file_path);
  if (!archive_digest) return unexpected(unreadable("Read selected ZIP: ", archive_digest.error()));
  TELVO_TRY(const std::filesystem::path cache, o::kelm_store_folder(store_dir, "package-cache"));
  if (auto made = core::ensure_directories(cache); !made) {
    return unexpected(unreadable("Create private package cache: ", made.error()));
  }
  const std::string name = package_cache_file_name(source.source.source_id, bare_digest(*archive_digest));
  const std::filesystem::path final_path = cache / core::path_from_utf8(name);
  const std::filesystem::path pending = cache / core::path_from_utf8(name.substr(0, name.size() - 13) + ".pending");

  auto file = core::open_regular_file(source.file_path);
  if (!file) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::source_unreadable, file.error()));
  auto archive = formats::ZipArchive::open(std::move(*file));
  if (!archive) return unexpected(kelm_error_from_archive(archive.error()));
  PathResult extracted = extract_member(*archive, source, pending, final_path);
  if (!extracted) (void)core::remove_file_if_exists(pending);
  return extracted;
}

Result<void, core::AppErrorV1> check_prepared_sources_unchanged(MaterialLibrary& materials,
                                                               std::span<const o::PreparedSource> prepared) {
  TELVO_TRY(std::vector<LocalSource> sources, list_local_production_sources(materials));
  const auto index = index_sources_by_id(sources);
  for (const o::PreparedSource& source : prepared) {
    auto found = index.find(source.source_id);
    if (found == index.end()) {
      return unexpected(o::build_kelm_production_error(orchestrator::kelm_codes::source_missing, "Selected local input is no longer present."));
    }
    TELVO_TRY(std::filesystem::path package, resolve_source_package_file(materials.store_dir, *found->second));
    auto digest = unity_bridge::sha256_file_hex(package);
    if (!digest) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::source_unreadable, digest.error()));
    // Prepared digests are kept as "sha256:" + hex; either form compares by its digits.
    if (bare_digest(*digest) != bare_digest(source.sha256)) {
      return unexpected(o::build_kelm_production_error(
          orchestrator::kelm_codes::source_drift, source.item_name + " changed after preparation. Prepare the inputs again."));
    }
  }
  return {};
}

Result<std::optional<std::string>, core::AppErrorV1> current_source_digest(MaterialLibrary& materials,
                                                                           std::string_view source_id) {
  TELVO_TRY(std::vector<LocalSource> sources, list_local_production_sources(materials));
  for (const LocalSource& source : sources) {
    if (source.source.source_id != source_id) continue;
    TELVO_TRY(std::filesystem::path package, resolve_source_package_file(materials.store_dir, source));
    auto digest = unity_bridge::sha256_file_hex(package);
    if (!digest) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::source_unreadable, digest.error()));
    return std::optional<std::string>("sha256:" + std::string(bare_digest(*digest)));
  }
  return std::optional<std::string>();
}

}  // namespace telvo::kelm
