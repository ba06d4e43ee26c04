#include "kelm/unity_adapter/material_hashes.hpp"

#include <utility>

#include "core/ascii.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/sha256.hpp"
#include "core/utf16.hpp"
#include "kelm/unity_adapter/adapter_errors.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "unity_bridge/package_staging.hpp"

namespace telvo::kelm {
namespace {

constexpr std::string_view kDocumentName = "material-hashes.json";
constexpr std::string_view kPendingName = "material-hashes.pending";

bool is_lower_hex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!core::is_lower_hex_digit(c)) return false;
  }
  return true;
}

void load_once(MaterialHashCache& cache, const std::filesystem::path& store_dir) {
  if (cache.loaded) return;
  cache.entries = load_material_hash_document(store_dir);
  cache.loaded = true;
}

}  // namespace

std::optional<FileStamp> take_file_stamp(const std::filesystem::path& path) {
  auto status = core::link_status(path);
  if (!status) return std::nullopt;
  if (status->type == core::EntryType::Directory || status->type == core::EntryType::Symlink) return std::nullopt;
  if (status->modified.seconds < 0 || status->modified.nanoseconds < 0) return std::nullopt;
  return FileStamp{status->size, static_cast<std::uint64_t>(status->modified.seconds),
                   static_cast<std::uint32_t>(status->modified.nanoseconds)};
}

std::string material_hash_key(const std::filesystem::path& stored_file, const std::optional<std::string>& inner_path) {
  std::string bytes = stored_file.string();  // the bytes on Linux, UTF-8 on Windows
  bytes.push_back('\0');
  if (inner_path) bytes += *inner_path;
  return core::sha256_hex(bytes);
}

HashCache load_material_hash_document(const std::filesystem::path& store_dir) {
  auto text = core::read_file(store_dir / core::path_from_utf8(kDocumentName), kMaxHashDocumentBytes, core::LinkPolicy::Refuse);
  if (!text) return {};
  return read_hash_cache(*text);
}

MaterialHashSnapshot snapshot_material_hashes(MaterialHashCache& cache, const std::filesystem::path& store_dir) {
  std::lock_guard guard(cache.lock);
  load_once(cache, store_dir);
  return MaterialHashSnapshot{cache.entries, {}};
}

std::optional<std::string> lookup_material_hash(const MaterialHashSnapshot& snapshot,
                                                const std::filesystem::path& stored_file,
                                                const std::optional<std::string>& inner_path) {
  const std::optional<FileStamp> stamp = take_file_stamp(stored_file);
  if (!stamp) return std::nullopt;
  auto found = snapshot.entries.find(material_hash_key(stored_file, inner_path));
  if (found == snapshot.entries.end() || found->second.stamp != *stamp) return std::nullopt;
  return found->second.sha256;
}

Result<std::string, core::AppErrorV1> verify_material_hash(MaterialHashSnapshot& snapshot,
                                                           const std::filesystem::path& stored_file,
                                                           const std::optional<std::string>& inner_path,
                                                           const PackageFileResolver& resolve) {
  const std::optional<FileStamp> before = take_file_stamp(stored_file);
  const std::string key = material_hash_key(stored_file, inner_path);
  if (before) {
    auto found = snapshot.entries.find(key);
    if (found != snapshot.entries.end() && found->second.stamp == *before) return found->second.sha256;
  }
  TELVO_TRY(std::filesystem::path package, resolve());
  auto hashed = unity_bridge::sha256_file_hex(package);
  if (!hashed) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::source_unreadable, hashed.error()));
  std::string digest = std::move(*hashed);
  if (digest.starts_with("sha256:")) digest.erase(0, 7);
  if (!is_lower_hex64(digest)) {
    return unexpected(
        orchestrator::build_kelm_production_error(orchestrator::kelm_codes::source_invalid, "Material hash is not a SHA-256 digest"));
  }
  if (!before) return digest;
  const std::optional<FileStamp> after = take_file_stamp(stored_file);
  if (!after || *after != *before) {
    return unexpected(orchestrator::build_kelm_production_error(
        orchestrator::kelm_codes::source_drift, "Material changed during hashing; retry the read"));
  }
  snapshot.entries[key] = HashEntry{*before, digest};
  snapshot.touched.insert(key);
  return digest;
}

void store_material_hashes(MaterialHashCache& cache, const std::filesystem::path& store_dir,
                           MaterialHashSnapshot snapshot) {
  if (snapshot.touched.empty()) return;
  std::lock_guard guard(cache.lock);
  load_once(cache, store_dir);
  for (const std::string& key : snapshot.touched) {
    auto entry = snapshot.entries.find(key);
    if (entry != snapshot.entries.end()) cache.entries[key] = entry->second;
  }
  evict_hash_entries(cache.entries);
  std::optional<std::string> text = hash_document_text(cache.entries);
  if (!text) return;
  if (!core::ensure_directories(store_dir)) return;
  const std::filesystem::path pending = store_dir / core::path_from_utf8(kPendingName);
  if (!core::write_file_flushed(pending, *text) || !core::replace_file(pending, store_dir / core::path_from_utf8(kDocumentName))) {
    (void)core::remove_file_if_exists(pending);
  }
}

}  // namespace telvo::kelm
