#include "unity_bridge/source_inspection.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "core/ascii.hpp"
#include "core/encoding.hpp"
#include "core/fatal.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/sha256.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"
#include "orchestrator/kelm_recipe/string_list_dedup.hpp"
#include "unity_bridge/intake_fingerprints.hpp"
#include "unity_bridge/material_error_codes.hpp"
#include "unity_bridge/package_archive.hpp"

namespace telvo::unity_bridge {

namespace {

using orchestrator::DeclaredDependencyV01;
using orchestrator::SourceFolderInspectionV01;
using orchestrator::SourcePackageEvidenceV01;

constexpr std::size_t kInspectionPiece = 65536;
constexpr const char* kInspectionPackagesRefusal = "archive entry targets Packages/ (VPM channel boundary): ";

core::IoError invalid_input(std::string message) { return core::IoError::of(core::IoErrc::InvalidInput, std::move(message)); }
core::IoError invalid_data(std::string message) { return core::IoError::of(core::IoErrc::InvalidData, std::move(message)); }


bool is_unsafe_asset_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find(':') != std::string_view::npos) return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (piece.empty() || piece == "..") return true;
    start = end + 1;
  }
  return false;
}

struct PackageDigest {
  std::uint64_t size = 0;
  std::string sha256;
};

Result<PackageDigest, core::IoError> digest_package(const std::filesystem::path& file) {
  TELVO_TRY(core::File opened, core::open_regular_file(file));
  TELVO_TRY(const core::FileDigest digest, core::hash_file(opened));
  return PackageDigest{digest.bytes, sha256_prefixed_hex(digest.digest)};
}

Result<std::string, core::IoError> read_pathname_record(archive* a) {
  std::string data;
  char buffer[8192];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n < 0) return unexpected(package_archive_error(a, "package entry could not be read"));
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > kInspectionPiece) return unexpected(invalid_data("pathname record too large"));
  }
  if (core::utf8_lossy(data) != data) return unexpected(invalid_data("pathname record is not UTF-8"));
  std::string path(core::trim_unicode_white_space(data));
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The package's accepted asset paths (sorted, unique), with their risks appended to `risks`.
Result<std::vector<std::string>, core::IoError> read_package_asset_paths(
    const std::filesystem::path& file, const std::string& package_path,
    std::vector<orchestrator::ExecutableRiskEvidence>& risks) {
  TELVO_TRY(PackageArchive a, open_package_archive(file));
  std::vector<std::string> paths;
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return unexpected(package_archive_error(a.get(), "package is not a readable archive"));
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) return unexpected(invalid_data("archive entry has no path"));
    std::string name = core::utf8_lossy(raw);
    std::replace(name.begin(), name.end(), '\\', '/');
    std::size_t slash = name.rfind('/');
    std::string_view last = slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
    if (last != "pathname") continue;
    if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > static_cast<la_int64_t>(kInspectionPiece)) {
      return unexpected(invalid_data("pathname record too large"));
    }
    TELVO_TRY(std::string path, read_pathname_record(a.get()));
    if (is_unsafe_asset_path(path)) return unexpected(invalid_data("unsafe asset pathname"));
    if (path.rfind("Packages/", 0) == 0) return unexpected(invalid_data(kInspectionPackagesRefusal + path));
    classify_asset_path(risks, package_path, path);
    paths.push_back(std::move(path));
  }
  std::sort(paths.begin(), paths.end());
  orchestrator::dedup_string_list(paths);
  return paths;
}

core::AppErrorV1 plain_error(std::string_view code, std::string key, const std::string& correlation_id,
                             core::ErrorCategory category = core::ErrorCategory::validation) {
  return core::new_app_error(std::string(code), category, std::move(key), correlation_id);
}

bool ends_with_unitypackage(const std::string& name) { return core::ascii_iends_with(name, ".unitypackage"); }

}  // namespace

std::string io_error_kind_text(const core::IoError& error) {
  switch (error.kind) {
    case core::IoErrc::NotFound: return "entity not found";
    case core::IoErrc::AlreadyExists: return "entity already exists";
    case core::IoErrc::InvalidInput:
    case core::IoErrc::UnsafePath: return "invalid input parameter";
    case core::IoErrc::InvalidData:
    case core::IoErrc::SizeMismatch:
    case core::IoErrc::NotRegular: return "invalid data";
    case core::IoErrc::TooLarge: return "file too large";
    case core::IoErrc::Cancelled:
    case core::IoErrc::Os: break;
  }
  switch (error.os_code) {
    case ENOENT: return "entity not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EEXIST: return "entity already exists";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case ENOTEMPTY: return "directory not empty";
    case EROFS: return "read-only filesystem or storage medium";
    case ELOOP: return "filesystem loop or indirection limit (e.g. symlink loop)";
    case EINVAL: return "invalid input parameter";
    case ETIMEDOUT: return "timed out";
    case ENOSPC: return "no storage space";
    case ESPIPE: return "seek on unseekable file";
#ifdef EDQUOT  // not in every C library (MinGW's lacks it)
    case EDQUOT: return "quota exceeded";
#endif
    case EFBIG: return "file too large";
    case EBUSY: return "resource busy";
    case ETXTBSY: return "executable file busy";
    case EXDEV: return "cross-device link or rename";
    case EMLINK: return "too many links";
    case ENAMETOOLONG: return "invalid filename";
    case E2BIG: return "argument list too long";
    case EINTR: return "operation interrupted";
    case ENOSYS: return "unsupported";
    case ENOMEM: return "out of memory";
    case EPIPE: return "broken pipe";
    case EAGAIN: return "operation would block";
#ifdef ESTALE  // not in every C library (MinGW's lacks it)
    case ESTALE: return "stale network file handle";
#endif
    default: return "uncategorized error";
  }
}

core::AppErrorV1 material_source_error(std::string_view code, const std::string& correlation_id,
                                       const core::IoError& error) {
  auto e = plain_error(code, "errors.material.sourceUnreadable", correlation_id);
  return core::app_error_with_param(std::move(e), "reason", core::ParamValue(io_error_kind_text(error)));
}

std::string relative_source_path(const std::filesystem::path& root, const std::filesystem::path& file) {
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator of the root
    TELVO_CHECK(f != file.end() && *r == *f, "collected paths stay below root");
  }
  std::string out;
  for (; f != file.end(); ++f) {
    if (!out.empty()) out += '/';
    out += core::path_utf8_lossy(*f);
  }
  return out;
}

Result<void, core::IoError> walk_material_source_folder(const std::filesystem::path& root,
                                                        const std::filesystem::path& folder,
                                                        std::vector<std::filesystem::path>& files) {
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return unexpected(core::IoError::from_error_code(ec));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
  for (const auto& entry : entries) {
    // Through core's file layer: std::filesystem takes no link for one on Windows.
    TELVO_TRY(const core::FileStatus status, core::link_status(entry));
    if (status.type == core::EntryType::Symlink) return unexpected(invalid_input("symlink in source folder"));
    if (status.type == core::EntryType::Directory) {
      TELVO_TRY_VOID(walk_material_source_folder(root, entry, files));
      continue;
    }
    if (!ends_with_unitypackage(core::path_utf8_lossy(entry.filename()))) continue;
    auto mismatch = std::mismatch(root.begin(), root.end(), entry.begin(), entry.end());
    if (mismatch.first != root.end()) return unexpected(invalid_input("file outside source"));
    files.push_back(entry);
  }
  return {};
}

Result<std::vector<DeclaredDependencyV01>, core::IoError> read_declared_dependencies(
    const std::filesystem::path& root) {
  auto text = core::read_file(root / "telvo-dependencies.json", 64ull * 1024 * 1024);
  if (!text) {
    if (text.error().is_not_found()) return std::vector<DeclaredDependencyV01>{};
    return unexpected(text.error());
  }
  auto value = json::parse_json_value_from_slice(*text);
  if (!value) return unexpected(invalid_data("not valid JSON: " + value.error().to_string()));
  if (!value->is_object()) return unexpected(invalid_data("expected a JSON object of id → range"));
  std::vector<DeclaredDependencyV01> out;
  for (const auto& m : value->as_object()) {
    if (!m.value.is_string()) {
      return unexpected(invalid_data("dependency '" + m.key + "' must map to a version-range string"));
    }
    if (core::is_blank_text(m.key) || core::is_blank_text(m.value.as_string())) {
      return unexpected(invalid_data("dependency id and range must be non-empty"));
    }
    out.push_back(DeclaredDependencyV01{m.key, m.value.as_string()});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.package_id, a.version_range) < std::tie(b.package_id, b.version_range);
  });
  return out;
}

Result<SourceFolderInspectionV01, core::AppErrorV1> inspect_material_source(
    const std::filesystem::path& source_folder, const std::string& correlation_id) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(source_folder, ec);
  if (ec) return unexpected(material_source_error(kMaterialSourceInvalid, correlation_id, core::IoError::from_error_code(ec)));
  const std::optional<std::string> last = core::path_utf8(root.filename());
  const bool is_dir = std::filesystem::is_directory(root, ec);
  if (ec || !is_dir || !last || last->empty() || core::is_blank_text(*last)) {
    return unexpected(plain_error(kMaterialSourceInvalid, "errors.material.sourceInvalid", correlation_id));
  }

  std::vector<std::filesystem::path> files;
  if (auto walked = walk_material_source_folder(root, root, files); !walked) {
    return unexpected(material_source_error(kMaterialSourceUnreadable, correlation_id, walked.error()));
  }
  std::vector<std::pair<std::string, std::filesystem::path>> ordered;
  ordered.reserve(files.size());
  for (auto& f : files) ordered.emplace_back(relative_source_path(root, f), std::move(f));
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (ordered.empty()) {
    return unexpected(plain_error(kMaterialSourceEmpty, "errors.material.sourceEmpty", correlation_id));
  }

  SourceFolderInspectionV01 out;
  out.schema_version = "0.1";
  out.display_name = *last;
  for (const auto& [relative, file] : ordered) {
    auto digest = digest_package(file);
    if (!digest) {
      return unexpected(material_source_error(kMaterialSourceUnreadable, correlation_id, digest.error()));
    }
    auto assets = read_package_asset_paths(file, relative, out.executable_risks);
    if (!assets) {
      return unexpected(material_source_error(kMaterialArchiveInvalid, correlation_id, assets.error()));
    }
    out.packages.push_back(SourcePackageEvidenceV01{relative, digest->size, std::move(digest->sha256), std::move(*assets)});
  }
  sort_executable_risks(out.executable_risks);

  auto dependencies = read_declared_dependencies(root);
  if (!dependencies) {
    return unexpected(material_source_error(kMaterialDepsInvalid, correlation_id, dependencies.error()));
  }
  out.declared_dependencies = std::move(*dependencies);

  TELVO_TRY(out.source_fingerprint, compute_source_fingerprint(out.packages, out.declared_dependencies, correlation_id));
  TELVO_TRY(out.risk_fingerprint, compute_risk_fingerprint(out.executable_risks, correlation_id));
  return out;
}

}  // namespace telvo::unity_bridge
