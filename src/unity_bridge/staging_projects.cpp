#include "unity_bridge/staging_projects.hpp"

#include <cerrno>
#include <system_error>

#include "core/ascii.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/tree_removal.hpp"
#include "core/utf16.hpp"

namespace telvo::unity_bridge {

const std::string_view kStagingProjectVersion = "m_EditorVersion: 2022.3.22f1\n";

const std::string_view kStagingPackageManifest =
    "{\n"
    "  \"dependencies\": {\n"
    "    \"com.vrchat.avatars\": \"3.10.11\",\n"
    "    \"com.vrchat.base\": \"3.10.11\",\n"
    "    \"com.unity.textmeshpro\": \"3.0.6\"\n"
    "  },\n"
    "  \"scopedRegistries\": [\n"
    "    {\n"
    "      \"name\": \"VRChat\",\n"
    "      \"url\": \"https://packages.vrchat.com\",\n"
    "      \"scopes\": [\"com.vrchat\"]\n"
    "    }\n"
    "  ]\n"
    "}\n";

namespace {

constexpr std::string_view kStubComponents =
    "using System.Collections.Generic;\n"
    "using UnityEngine;\n"
    "\n"
    "namespace nadena.dev.modular_avatar.core\n"
    "{\n"
    "    public class AvatarObjectReference\n"
    "    {\n"
    "        public AvatarObjectReference() { }\n"
    "        public AvatarObjectReference(GameObject target) { }\n"
    "    }\n"
    "\n"
    "    public enum PortableControlType { Menu, Toggle, Submenu, Action }\n"
    "\n"
    "    public class PortableControl\n"
    "    {\n"
    "        public PortableControlType Type;\n"
    "        public int Value;\n"
    "    }\n"
    "\n"
    "    public class ToggledObject\n"
    "    {\n"
    "        public AvatarObjectReference Object;\n"
    "        public bool Active;\n"
    "    }\n"
    "\n"
    "    public class ModularAvatarMergeArmature : MonoBehaviour\n"
    "    {\n"
    "        public AvatarObjectReference mergeTarget;\n"
    "        public void InferPrefixSuffix() { }\n"
    "    }\n"
    "\n"
    "    public class ModularAvatarMenuInstaller : MonoBehaviour\n"
    "    {\n"
    "    }\n"
    "\n"
    "    public class ModularAvatarMenuItem : MonoBehaviour\n"
    "    {\n"
    "        public string label;\n"
    "        public PortableControl PortableControl = new PortableControl();\n"
    "        public bool isDefault;\n"
    "    }\n"
    "\n"
    "    public class ModularAvatarObjectToggle : MonoBehaviour\n"
    "    {\n"
    "        public List<ToggledObject> Objects;\n"
    "    }\n"
    "}\n";


// Creates or truncates `path` and writes `contents` (no flush: staging files are disposable).
Result<void, core::IoError> write_whole(const std::filesystem::path& path, std::string_view contents) {
  TELVO_TRY(core::File file, core::open_truncated_file(path, core::LinkPolicy::Refuse));
  TELVO_TRY_VOID(file.write_all(contents));
  return file.close();
}

Result<void, core::IoError> write_marker(const std::filesystem::path& staging, std::string_view token) {
  TELVO_TRY_VOID(core::ensure_directories(staging / ".telvo"));
  return write_whole(staging / ".telvo" / "staging.json", token);
}

}  // namespace

Result<void, core::IoError> write_editor_packages(const std::filesystem::path& packages_dir,
                                                  EditorPackageFileList base_files) {
  const auto package_root = packages_dir / "com.dwex.telvo";
  for (const auto& [relative, contents] : base_files) {
    const auto target = package_root / core::path_from_utf8(relative);
    TELVO_TRY_VOID(core::ensure_directories(target.parent_path()));
    TELVO_TRY_VOID(write_whole(target, contents));
  }
  const std::string id(kModularAvatarCoreId);
  const auto stub = packages_dir / core::path_from_utf8(id);
  TELVO_TRY_VOID(core::ensure_directories(stub));
  TELVO_TRY_VOID(write_whole(stub / "package.json", "{\"name\":\"" + id + "\",\"version\":\"0.0.0-stub\"}"));
  TELVO_TRY_VOID(write_whole(stub / core::path_from_utf8(id + ".asmdef"), "{\"name\":\"" + id + "\",\"rootNamespace\":\"\"}"));
  return write_whole(stub / "StubComponents.cs", kStubComponents);
}

Result<std::filesystem::path, core::IoError> staging_session_dir(const std::filesystem::path& base_dir,
                                                                 std::string_view session_id) {
  if (!core::is_id_text(session_id, 128)) {
    return unexpected(core::IoError::of(core::IoErrc::InvalidInput, "invalid staging session id (len " +
                                                                        std::to_string(session_id.size()) + ")"));
  }
  return base_dir / core::path_from_utf8("TELVO_Staging_" + std::string(session_id));
}

Result<std::filesystem::path, core::IoError> create_minimal_staging_project(const std::filesystem::path& base_dir,
                                                                            std::string_view session_id,
                                                                            std::string_view token,
                                                                            EditorPackageFileList base_files) {
  TELVO_TRY(std::filesystem::path staging, staging_session_dir(base_dir, session_id));
  for (const char* folder : {"Assets", "ProjectSettings", "Packages", ".telvo"}) {
    TELVO_TRY_VOID(core::ensure_directories(staging / folder));
  }
  TELVO_TRY_VOID(write_whole(staging / "ProjectSettings" / "ProjectVersion.txt", kStagingProjectVersion));
  TELVO_TRY_VOID(write_whole(staging / "Packages" / "manifest.json", kStagingPackageManifest));
  TELVO_TRY_VOID(write_editor_packages(staging / "Packages", base_files));
  TELVO_TRY_VOID(write_marker(staging, token));
  return staging;
}

Result<std::filesystem::path, core::IoError> create_staging_project_from_base(
    const std::filesystem::path& base_project, const std::filesystem::path& base_dir, std::string_view session_id,
    std::string_view token) {
  TELVO_TRY(std::filesystem::path staging, staging_session_dir(base_dir, session_id));
  TELVO_TRY_VOID(copy_dir_recursive(base_project, staging));
  // The copied marker may be a link: it is removed, never written through.
  TELVO_TRY_VOID(core::remove_file_if_exists(staging / ".telvo" / "staging.json"));
  TELVO_TRY_VOID(write_marker(staging, token));
  return staging;
}

Result<std::size_t, core::IoError> clear_staging_leftovers(const std::filesystem::path& base_dir) {
  TELVO_TRY(const std::optional<core::FileStatus> there, core::link_status_if_present(base_dir));
  if (!there || there->type != core::EntryType::Directory) return std::size_t{0};
  TELVO_TRY(std::vector<core::DirectoryEntry> entries, core::list_directory(base_dir));
  std::size_t cleared = 0;
  for (const core::DirectoryEntry& entry : entries) {
    if (!entry.name.starts_with("TELVO_Staging_")) continue;
    TELVO_TRY_VOID(core::remove_tree_no_follow(base_dir / entry.file_name));
    ++cleared;
  }
  if (cleared > 0) TELVO_TRY_VOID(core::sync_directory(base_dir));
  return cleared;
}

Result<void, core::IoError> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  TELVO_TRY_VOID(core::ensure_directories(target));
  std::error_code ec;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    const auto to = target / it->path().filename();
    // Through core's file layer: std::filesystem takes no link for one on Windows.
    TELVO_TRY(const core::FileStatus status, core::link_status(it->path()));
    if (status.type == core::EntryType::Directory) {
      TELVO_TRY_VOID(copy_dir_recursive(it->path(), to));
      continue;
    }
    // Links are copied as links, never followed: nothing outside the base project is read. A
    // FIFO, socket or device is refused with EINVAL.
    if (status.type == core::EntryType::Symlink) {
      TELVO_TRY_VOID(core::copy_link(it->path(), to));
    } else if (status.type == core::EntryType::File) {
      TELVO_TRY_VOID(core::copy_file_replacing(it->path(), to));
    } else {
      return unexpected(core::IoError::from_errno(EINVAL));
    }
  }
  if (ec) return unexpected(core::IoError::from_error_code(ec));
  return {};
}

}  // namespace telvo::unity_bridge
