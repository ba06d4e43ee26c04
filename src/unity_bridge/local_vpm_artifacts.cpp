#include "unity_bridge/local_vpm_artifacts.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "core/ascii.hpp"
#include "core/encoding.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/tree_removal.hpp"
#include "core/utf16.hpp"
#include "unity_bridge/intake_fingerprints.hpp"

namespace telvo::unity_bridge {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = 65536;
constexpr std::string_view kTreeTag = "telvo-vpm-tree-v1";


bool valid_identity_part(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return core::is_alnum(c) || c == '.' || c == '-' || c == '_'; });
}

// Feeds the whole file to `digest` in 64 KiB pieces.
Result<void, core::IoError> feed_file(const fs::path& file, core::Sha256& digest) {
  TELVO_TRY(core::File opened, core::open_regular_file(file, core::LinkPolicy::Refuse));
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  for (;;) {
    TELVO_TRY(const std::size_t n, opened.read_some(std::span<char>(buffer.get(), kPiece)));
    if (n == 0) return {};
    digest.update(std::string_view(buffer.get(), n));
  }
}

Result<std::vector<fs::path>, core::IoError> sorted_entries(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return unexpected(core::IoError::from_error_code(ec));
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return entries;
}

core::IoError symlink_error() { return core::IoError::of(core::IoErrc::InvalidData, "package contains a symlink"); }

// The package's files as normalised "/" texts in byte order.
Result<std::vector<std::string>, core::IoError> ordered_package_files(const fs::path& root) {
  std::vector<fs::path> files;
  TELVO_TRY_VOID(collect_package_files(root, root, files));
  std::sort(files.begin(), files.end(), compare_slash_paths);
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const auto& f : files) names.push_back(slash_path_text(f));
  return names;
}

Result<std::string, core::IoError> tree_digest_of(const fs::path& root, const std::vector<std::string>& files) {
  core::Sha256 digest;
  digest.update(kTreeTag);
  digest.update(std::string_view("\0", 1));
  for (const auto& name : files) {
    std::array<std::uint8_t, 8> length{};
    std::uint64_t n = name.size();
    for (auto& b : length) {
      b = static_cast<std::uint8_t>(n & 0xff);
      n >>= 8;
    }
    digest.update(std::span<const std::uint8_t>(length));
    digest.update(name);
    TELVO_TRY_VOID(feed_file(root / core::path_from_utf8(name), digest));
  }
  return format_sha256_prefixed(digest.finish());
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

core::IoError zip_failure(zip_t* z) {
  return core::IoError::of(core::IoErrc::Os, zip_error_strerror(zip_get_error(z)));
}

Result<LocalVpmArtifact, core::IoError> build_local_vpm_artifact(const fs::path& package_dir, const fs::path& work,
                                                                 const fs::path& tmp_zip, const fs::path& final_dir,
                                                                 const fs::path& final_zip) {
  TELVO_TRY_VOID(copy_package_tree(package_dir, work));
  TELVO_TRY(std::vector<std::string> files, ordered_package_files(work));
  LocalVpmArtifact out;
  TELVO_TRY(out.tree_sha256, tree_digest_of(work, files));
  TELVO_TRY_VOID(write_deterministic_zip(tmp_zip, work, files));
  TELVO_TRY(out.manifest_sha256, sha256_file_prefixed(work / "package.json"));
  TELVO_TRY(out.archive_sha256, sha256_file_prefixed(tmp_zip));
  TELVO_TRY_VOID(core::ensure_directories(final_dir.parent_path()));
  TELVO_TRY_VOID(core::rename_path(tmp_zip, final_zip));
  if (auto placed = core::rename_path(work, final_dir); !placed) {
    // The archive goes back out of sight; the answer is the rename's error.
    (void)core::remove_file_if_exists(final_zip);
    return unexpected(std::move(placed).error());
  }
  out.package_dir = final_dir;
  out.zip_path = final_zip;
  return out;
}

}  // namespace

std::string format_sha256_prefixed(const core::Sha256Digest& digest) {
  return std::string(core::kSha256Prefix) + core::hex_encode(std::span<const std::uint8_t>(digest));
}

Result<std::string, core::IoError> sha256_file_prefixed(const fs::path& file) {
  TELVO_TRY(core::File opened, core::open_regular_file(file, core::LinkPolicy::Refuse));
  TELVO_TRY(const core::FileDigest digest, core::hash_file(opened));
  return format_sha256_prefixed(digest.digest);
}

Result<void, core::IoError> copy_package_tree(const fs::path& source, const fs::path& target) {
  TELVO_TRY_VOID(core::ensure_directories(target));
  TELVO_TRY(std::vector<fs::path> entries, sorted_entries(source));
  for (const auto& entry : entries) {
    // Through core's file layer: std::filesystem takes no link for one on Windows.
    TELVO_TRY(const core::FileStatus status, core::link_status(entry));
    if (status.type == core::EntryType::Symlink) return unexpected(symlink_error());
    const auto to = target / entry.filename();
    if (status.type == core::EntryType::Directory) {
      TELVO_TRY_VOID(copy_package_tree(entry, to));
    } else {
      TELVO_TRY_VOID(core::copy_file_replacing(entry, to));
    }
  }
  return {};
}

Result<void, core::IoError> collect_package_files(const fs::path& root, const fs::path& folder,
                                                  std::vector<fs::path>& files) {
  TELVO_TRY(std::vector<fs::path> entries, sorted_entries(folder));
  for (const auto& entry : entries) {
    TELVO_TRY(const core::FileStatus status, core::link_status(entry));
    if (status.type == core::EntryType::Symlink) return unexpected(symlink_error());
    if (status.type == core::EntryType::Directory) {
      TELVO_TRY_VOID(collect_package_files(root, entry, files));
    } else {
      files.push_back(entry.lexically_relative(root));
    }
  }
  return {};
}

Result<std::string, core::IoError> package_tree_sha256(const fs::path& package_dir) {
  TELVO_TRY(std::vector<std::string> files, ordered_package_files(package_dir));
  return tree_digest_of(package_dir, files);
}

Result<void, core::IoError> write_deterministic_zip(const fs::path& zip_path, const fs::path& root,
                                                    const std::vector<std::string>& files) {
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(zip_path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    core::IoError out = core::IoError::of(core::IoErrc::Os, zip_error_strerror(&e));
    zip_error_fini(&e);
    return unexpected(out);
  }
  for (const auto& name : files) {
    // The source reads the file lazily, in pieces, when the archive is closed.
    const fs::path file = root / core::path_from_utf8(name);
    // libzip takes UTF-8 names on Windows, bytes on Linux: string() gives either.
    zip_source_t* source = zip_source_file(z.get(), file.string().c_str(), 0, 0);
    if (source == nullptr) return unexpected(zip_failure(z.get()));
    zip_int64_t index = zip_file_add(z.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      return unexpected(zip_failure(z.get()));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    constexpr zip_uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
    if (zip_set_file_compression(z.get(), i, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(z.get(), i, 0, kDosDate1980, 0) != 0 ||
        zip_file_set_external_attributes(z.get(), i, 0, ZIP_OPSYS_UNIX, (0100644u) << 16) != 0) {
      return unexpected(zip_failure(z.get()));
    }
  }
  if (zip_close(z.get()) != 0) return unexpected(zip_failure(z.get()));
  z.release();  // closed and freed by zip_close
  return core::sync_file(zip_path);
}

Result<LocalVpmArtifact, core::IoError> create_local_vpm_artifact(const fs::path& package_dir,
                                                                  const fs::path& artifacts_dir,
                                                                  std::string_view package_id,
                                                                  std::string_view version) {
  if (!valid_identity_part(package_id) || !valid_identity_part(version)) {
    return unexpected(core::IoError::of(core::IoErrc::InvalidInput, "invalid artifact identity"));
  }
  std::error_code ec;
  if (!fs::is_regular_file(package_dir / "package.json", ec)) {
    return unexpected(core::IoError::of(core::IoErrc::InvalidInput, "package.json is missing"));
  }
  TELVO_TRY_VOID(core::ensure_directories(artifacts_dir));
  const std::string id(package_id), v(version);
  const fs::path final_dir = artifacts_dir / core::path_from_utf8(id) / core::path_from_utf8(v);
  const fs::path final_zip = artifacts_dir / core::path_from_utf8(id + "-" + v + ".zip");
  const fs::path work = artifacts_dir / core::path_from_utf8("." + id + "-" + v + ".work");
  const fs::path tmp_zip = artifacts_dir / core::path_from_utf8("." + id + "-" + v + ".zip.tmp");

  const bool dir_exists = core::path_exists(final_dir);
  const bool zip_exists = core::path_exists(final_zip);
  if (dir_exists || zip_exists) {
    // The same package imported again: the complete artifact already holds exactly this tree.
    if (dir_exists && zip_exists) {
      auto existing = package_tree_sha256(final_dir);
      auto wanted = package_tree_sha256(package_dir);
      if (existing && wanted && *existing == *wanted) {
        LocalVpmArtifact out{final_dir, final_zip, {}, *existing, {}};
        TELVO_TRY(out.manifest_sha256, sha256_file_prefixed(final_dir / "package.json"));
        TELVO_TRY(out.archive_sha256, sha256_file_prefixed(final_zip));
        return out;
      }
    }
    return unexpected(core::IoError::of(core::IoErrc::AlreadyExists, "artifact already exists"));
  }
  if (core::path_exists(work) || core::path_exists(tmp_zip)) {
    return unexpected(core::IoError::of(core::IoErrc::AlreadyExists, "incomplete artifact needs recovery"));
  }
  auto built = build_local_vpm_artifact(package_dir, work, tmp_zip, final_dir, final_zip);
  if (!built) {
    (void)core::remove_file_if_exists(tmp_zip);
    (void)core::remove_tree_no_follow(work);
  }
  return built;
}

}  // namespace telvo::unity_bridge
