#include "unity_bridge/package_staging.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "core/encoding.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/sha256.hpp"
#include "core/tree_removal.hpp"
#include "unity_bridge/package_archive.hpp"

namespace telvo::unity_bridge {

namespace {

constexpr std::size_t kEntryPiece = 64 * 1024;
constexpr std::size_t kPathnameLimit = 64 * 1024;
constexpr const char* kPackagesRefusal = "archive entry targets Packages/ (VPM channel boundary): ";

// The entry's name as text: replacement characters for bytes that are not UTF-8, "/" for "\".
std::string entry_name(archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  std::string name = core::utf8_lossy(raw != nullptr ? raw : "");
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Names that would leave the staging folder: "..", a root, a drive or server prefix.
bool escapes_staging(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos || name.front() == '/') return true;
  if (name.size() >= 2 && name[1] == ':') return true;  // "X:" drive prefix
  return false;
}

bool is_accepted_asset_path(std::string_view path) {
  if (path.rfind("Assets/", 0) != 0) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string trim(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

Result<std::string, core::IoError> read_small_entry(archive* a) {
  std::string data;
  char buffer[8192];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n < 0) return unexpected(package_archive_error(a, "package entry could not be read"));
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > kPathnameLimit) {
      return unexpected(core::IoError::of(core::IoErrc::InvalidData, "pathname entry is too large"));
    }
  }
}

Result<std::vector<std::string>, core::IoError> collect_pathnames(const std::filesystem::path& package) {
  TELVO_TRY(PackageArchive a, open_package_archive(package));
  std::vector<std::string> accepted;
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return unexpected(package_archive_error(a.get(), "package is not a readable archive"));
    std::string name = entry_name(entry);
    if (name.size() < 9 || !ends_with(name, "/pathname")) continue;
    TELVO_TRY(std::string content, read_small_entry(a.get()));
    if (core::utf8_lossy(content) != content) {
      return unexpected(core::IoError::of(core::IoErrc::InvalidData, "pathname entry is not UTF-8: " + name));
    }
    std::string path = trim(content);
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    if (path.rfind("Packages/", 0) == 0) {
      return unexpected(core::IoError::of(core::IoErrc::InvalidData, kPackagesRefusal + path));
    }
    if (is_accepted_asset_path(path)) accepted.push_back(std::move(path));
  }
  return accepted;
}

// Streams the entry's data into `target` and the digest, 64 KiB at a time.
Result<std::string, core::IoError> write_entry(archive* a, const std::filesystem::path& target) {
  TELVO_TRY(core::File file, core::open_truncated_file(target, core::LinkPolicy::Refuse));
  core::Sha256 digest;
  std::unique_ptr<char[]> buffer(new char[kEntryPiece]);
  for (;;) {
    la_ssize_t n = archive_read_data(a, buffer.get(), kEntryPiece);
    if (n < 0) return unexpected(package_archive_error(a, "package entry could not be read"));
    if (n == 0) break;
    const std::string_view piece(buffer.get(), static_cast<std::size_t>(n));
    digest.update(piece);
    TELVO_TRY_VOID(file.write_all(piece));
  }
  TELVO_TRY_VOID(file.close());
  return std::string(core::kSha256Prefix) + digest.finish_hex();
}

}  // namespace

Result<std::vector<std::string>, core::IoError> stage_unity_package(const std::filesystem::path& package,
                                                                    const std::filesystem::path& staging_folder) {
  TELVO_TRY(std::vector<std::string> accepted, collect_pathnames(package));
  TELVO_TRY_VOID(core::ensure_directories(staging_folder));
  TELVO_TRY(PackageArchive a, open_package_archive(package));
  std::string manifest;
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return unexpected(package_archive_error(a.get(), "package is not a readable archive"));
    std::string name = entry_name(entry);
    if (escapes_staging(name)) continue;
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK || archive_entry_hardlink(entry) != nullptr) {
      return unexpected(core::IoError::of(core::IoErrc::InvalidData, "package entry is a link: " + name));
    }
    TELVO_TRY(auto target, core::safe_join(staging_folder, name, core::LinkPolicy::Refuse));
    if (type == AE_IFDIR) {
      TELVO_TRY_VOID(core::ensure_directories(target));
      continue;
    }
    TELVO_TRY_VOID(core::ensure_directories(target.parent_path()));
    TELVO_TRY(std::string digest, write_entry(a.get(), target));
    manifest += digest + "  " + name + "\n";
  }
  if (manifest.empty()) manifest = "\n";
  TELVO_TRY_VOID(core::write_file_flushed(staging_folder / "manifest.sha256", manifest));
  return accepted;
}

Result<std::string, core::IoError> sha256_file_hex(const std::filesystem::path& file) {
  TELVO_TRY(core::FileDigest digest, core::sha256_file(file));
  return digest.content_hash();
}

void remove_staged_folders(std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) (void)core::remove_tree_no_follow(folder);
  folders.clear();
}

}  // namespace telvo::unity_bridge
