#include "project_manager/vpm/unity_project.hpp"

#include <algorithm>
#include <iterator>

#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/path_compare.hpp"
#include "core/utf16.hpp"
#include "project_manager/project_files.hpp"
#include "project_manager/vpm/apply.hpp"

namespace telvo::project_manager::vpm {
namespace {

constexpr std::uint64_t kMaxProjectFileBytes = 16ull << 20;

constexpr std::string_view kPackagesOwnFiles[] = {"manifest.json", "vpm-manifest.json", "packages-lock.json"};

Result<std::optional<std::string>, VpmError> read_optional(const std::filesystem::path& path) {
  auto bytes = core::read_file(path, kMaxProjectFileBytes);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().is_not_found()) return std::optional<std::string>();
  return unexpected(VpmError{"reading " + core::path_utf8_lossy(path) + ": " + bytes.error().to_string()});
}

}  // namespace

const PackageManifest* UnityProject::installed_package(std::string_view name) const {
  for (const auto& p : installed)
    if (p.name == name) return &p;
  return nullptr;
}

const LockedPackage* UnityProject::locked_package(std::string_view name) const {
  for (const auto& p : locked)
    if (p.name == name) return &p;
  return nullptr;
}

const std::string* UnityProject::declared(std::string_view name) const {
  for (const auto& [n, v] : dependencies)
    if (n == name) return &v;
  return nullptr;
}

bool same_file_name(std::string_view a, std::string_view b) {
  return core::paths_equal_by_components(core::path_from_utf8(a), core::path_from_utf8(b));
}

bool is_safe_package_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || is_packages_own_file(name) || is_device_name(name)) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return core::is_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

bool is_packages_own_file(std::string_view name) {
  return std::any_of(std::begin(kPackagesOwnFiles), std::end(kPackagesOwnFiles),
                     [&](std::string_view own) { return same_file_name(name, own); });
}

bool is_device_name(std::string_view name) {
  const std::string stem = core::ascii_upper(name.substr(0, name.find('.')));
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
    if (stem == device) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

std::optional<std::string> legacy_project_path(std::string_view key) {
  std::string path(key);
  std::replace(path.begin(), path.end(), '\\', '/');
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(std::string_view(path).substr(start, end - start));
    start = end + 1;
  }
  if (parts.size() < 2) return std::nullopt;  // a top folder itself, or the project root
  for (std::string_view part : parts)
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  const bool in_assets = same_file_name(parts[0], "Assets");
  const bool in_packages = same_file_name(parts[0], "Packages");
  if (!in_assets && !in_packages) return std::nullopt;
  if (in_packages && parts.size() == 2 && is_packages_own_file(parts[1])) return std::nullopt;
  return path;
}

Result<std::optional<std::string>, std::string> resolve_legacy_path(const std::filesystem::path& root,
                                                                    std::string_view key) {
  const std::optional<std::string> spelled = legacy_project_path(key);
  if (!spelled) return unexpected(std::string("only a path below Assets/ or Packages/ is a legacy path"));
  auto form = core::final_relative_path(root, *spelled);
  if (!form) return unexpected(form.error().to_string());
  if (*form && legacy_project_path(**form) != **form) return unexpected("it is " + **form + ", which is no legacy path");
  return std::move(form).value();
}

namespace {

// The project as it is on the disk; the caller holds its lock.
Result<UnityProject, VpmError> read_project(const std::filesystem::path& root) {
  std::error_code ec;
  UnityProject p;
  p.root = root;
  const auto packages = root / "Packages";

  TELVO_TRY(auto manifest_text, read_optional(packages / "vpm-manifest.json"));
  if (manifest_text) {
    auto value = json::parse_published_json(*manifest_text);
    if (!value) return unexpected(VpmError{"parsing vpm-manifest.json: " + value.error().to_string()});
    if (!value->is_object()) return unexpected(VpmError{"parsing vpm-manifest.json: not a JSON object"});
    p.vpm_manifest = std::move(value->as_object());
    if (const json::Value* deps = p.vpm_manifest.find("dependencies"); deps != nullptr && deps->is_object())
      for (const auto& d : deps->as_object())
        if (const json::Value* v = d.value.get("version"); v != nullptr && v->is_string())
          p.dependencies.emplace_back(d.key, v->as_string());
    if (const json::Value* locked = p.vpm_manifest.find("locked"); locked != nullptr && locked->is_object())
      for (const auto& l : locked->as_object()) {
        LockedPackage lp;
        lp.name = l.key;
        if (const json::Value* v = l.value.get("version"); v != nullptr && v->is_string()) {
          lp.version_text = v->as_string();
          lp.version = parse_version(lp.version_text);
        }
        if (const json::Value* deps = l.value.get("dependencies"); deps != nullptr && deps->is_object())
          for (const auto& d : deps->as_object())
            if (d.value.is_string()) lp.dependencies.emplace_back(d.key, d.value.as_string());
        p.locked.push_back(std::move(lp));
      }
  }

  if (std::filesystem::is_directory(packages, ec)) {
    std::vector<std::filesystem::path> folders;
    for (auto it = std::filesystem::directory_iterator(packages, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec) && core::path_utf8_lossy(it->path().filename()).front() != '.') folders.push_back(it->path());
    if (ec) return unexpected(VpmError{"listing " + core::path_utf8_lossy(packages) + ": " + ec.message()});
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
      auto manifest = read_package_manifest(folder / "package.json");
      if (!manifest || !*manifest) {
        // A locked package's own folder (its exact name) without a package.json that can be read.
        const std::string name = core::path_utf8_lossy(folder.filename());
        if (p.locked_package(name) != nullptr) p.unreadable_locked.push_back(name);
        continue;
      }
      p.package_folders.emplace_back(core::path_utf8_lossy(folder.filename()), (*manifest)->name);
      p.installed.push_back(std::move(**manifest));
    }
  }
  for (const LockedPackage& locked : p.locked) {
    if (std::find(p.unreadable_locked.begin(), p.unreadable_locked.end(), locked.name) != p.unreadable_locked.end())
      continue;
    // A locked package that no folder holds yet is no disagreement: the project awaits the
    // resolution of its locked dependencies.
    const PackageManifest* installed = p.installed_package(locked.name);
    if (installed != nullptr && installed->version.to_string() != locked.version_text) {
      p.disagreements.push_back(locked.name + ": locked at " + locked.version_text + ", its folder holds " +
                                installed->version.to_string());
    }
  }
  p.change_pending =
      std::filesystem::exists(std::filesystem::symlink_status(packages / ".telvo-apply-intent.json", ec));

  TELVO_TRY(auto version_text, read_optional(root / "ProjectSettings" / "ProjectVersion.txt"));
  if (version_text) {
    const std::optional<std::string_view> version = editor_version_value(*version_text);
    if (version && !version->empty()) p.unity_text = std::string(*version);
    if (p.unity_text) p.unity = parse_unity_major_minor(*p.unity_text);
  }
  return p;
}

Result<void, VpmError> existing_folder(const std::filesystem::path& root) {
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec))
    return unexpected(VpmError{"project folder " + core::path_utf8_lossy(root) + " does not exist"});
  return {};
}

}  // namespace

Result<UnityProject, VpmError> load_project(const std::filesystem::path& root) {
  TELVO_TRY_VOID(existing_folder(root));
  // An apply that a stop cut off is finished before the project is read, never beside an apply.
  const auto held = lock_project_packages(root);
  (void)finish_interrupted_apply(root);  // what cannot be finished now, the next apply refuses
  return read_project(root);
}

std::vector<ManagerDiagnostic> lock_diagnostics(const UnityProject& project) {
  std::vector<ManagerDiagnostic> out;
  const auto warning = [&](std::string_view code, std::string detail) {
    out.push_back(ManagerDiagnostic{std::string(code), orchestrator::DiagnosticSeverity::warning, std::move(detail)});
  };
  for (const std::string& name : project.unreadable_locked) {
    const LockedPackage* locked = project.locked_package(name);
    warning(kPackageManifestUnreadable, name + ": locked at " + (locked ? locked->version_text : std::string()) +
                                            ", its folder holds no package.json that can be read");
  }
  for (const std::string& disagreement : project.disagreements) warning(kLockFolderMismatch, disagreement);
  if (project.change_pending)
    warning(kPackageChangePending,
            "an interrupted package change is not finished; the next package request finishes it");
  return out;
}

Result<UnityProject, VpmError> read_project_as_is(const std::filesystem::path& root) {
  TELVO_TRY_VOID(existing_folder(root));
  const auto held = lock_project_packages(root);
  return read_project(root);
}

}  // namespace telvo::project_manager::vpm
