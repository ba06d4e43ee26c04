// Project templates (folders of VRCTemplates and Templates in the environment home) and the
// creation of a new Unity project from one.
#include <algorithm>
#include <set>

#include "core/fs.hpp"
#include "core/utf16.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/vpm/vpm_errors.hpp"

namespace telvo::project_manager {
namespace {

using core::AppErrorV1;

namespace fs = std::filesystem;
using core::ErrorCategory;

constexpr std::string_view kDefaultTemplate = "Avatar";

AppErrorV1 create_error(std::string_view key, ErrorCategory category, const char* param, std::string value) {
  return core::app_error_with_param(vpm_error(kVpmTemplateMissing, category, key, "corr-vpm-create"), param,
                                    std::move(value));
}

bool is_unicode_space_start(std::string_view s) {
  // ASCII white space and the common Unicode spaces (NBSP, ideographic space, U+2000..U+200A, ...).
  if (s.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return true;
  static constexpr std::string_view kSpaces[] = {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\xa8", "\xe2\x80\xa9",
                                                 "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (auto sp : kSpaces)
    if (s.substr(0, sp.size()) == sp) return true;
  return s.size() >= 3 && s[0] == '\xe2' && s[1] == '\x80' && static_cast<unsigned char>(s[2]) >= 0x80 &&
         static_cast<unsigned char>(s[2]) <= 0x8a;
}

// Length of a white-space character ending at the end of `s`, or 0.
std::size_t trailing_space(std::string_view s) {
  for (std::size_t n = 1; n <= std::min<std::size_t>(3, s.size()); ++n)
    if (is_unicode_space_start(s.substr(s.size() - n)) &&
        (n == 1 || (static_cast<unsigned char>(s[s.size() - n]) & 0xc0) == 0xc0))
      return n;
  return 0;
}

bool all_space(std::string_view s) {
  while (!s.empty()) {
    if (!is_unicode_space_start(s)) return false;
    const unsigned char c = static_cast<unsigned char>(s[0]);
    s.remove_prefix(c < 0x80 ? 1 : c < 0xe0 ? 2 : 3);
  }
  return true;
}

Result<void, core::IoError> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  TELVO_TRY_VOID(core::ensure_directories(target));
  std::error_code ec;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    // Through core's file layer: std::filesystem takes no link for one on Windows.
    TELVO_TRY(const core::FileStatus status, core::link_status(it->path()));
    if (status.type == core::EntryType::Symlink) continue;  // links are never copied
    const fs::path to = target / it->path().filename();
    if (status.type == core::EntryType::Directory) {
      TELVO_TRY_VOID(copy_dir_recursive(it->path(), to));
    } else {
      TELVO_TRY_VOID(core::copy_file_replacing(it->path(), to));
    }
  }
  if (ec) return unexpected(core::IoError::from_error_code(ec));
  return {};
}

}  // namespace

Result<void, AppErrorV1> validate_project_name(const std::string& name) {
  const bool refused = name.empty() || all_space(name) || is_unicode_space_start(name) || trailing_space(name) > 0 ||
                       name == "." || name == ".." || name.front() == '-' ||
                       name.find_first_of("\"*/:<>?\\|") != std::string::npos;
  if (refused) return unexpected(create_error("errors.vpm.projectNameInvalid", ErrorCategory::validation, "name", name));
  return {};
}

std::vector<TemplateEntryV01> scan_template_folders(const fs::path& home) {
  std::set<std::string> names;
  for (const char* folder : {"VRCTemplates", "Templates"}) {
    std::error_code ec;
    for (fs::directory_iterator it(home / folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      if (fs::is_directory(it->path(), entry_ec)) names.insert(core::path_utf8_lossy(it->path().filename()));
    }
  }
  std::vector<TemplateEntryV01> out;
  for (const auto& n : names) out.push_back(TemplateEntryV01{n, n});
  return out;
}

Result<CreatedProject, AppErrorV1> create_project(const fs::path& home, const ProjectCreationHooks& hooks,
                                                  const fs::path& parent, const std::string& name,
                                                  const std::optional<std::string>& template_id) {
  TELVO_TRY_VOID(validate_project_name(name));
  const fs::path target = parent / core::path_from_utf8(name);
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found && !ec)
    return unexpected(create_error("errors.vpm.projectExists", ErrorCategory::validation, "name", name));
  const std::string id = template_id.value_or(std::string(kDefaultTemplate));
  std::optional<fs::path> source;
  for (const fs::path& candidate : {home / "VRCTemplates" / core::path_from_utf8(id), home / "Templates" / core::path_from_utf8(id), core::path_from_utf8(id)})
    if (fs::is_directory(candidate, ec)) {
      source = candidate;
      break;
    }
  if (!source) return unexpected(create_error("errors.vpm.templateMissing", ErrorCategory::dependency, "template", id));
  if (auto copied = copy_dir_recursive(*source, target); !copied)
    return unexpected(project_creation_error(copied.error().message));
  if (hooks.write_product_name)
    if (auto named = hooks.write_product_name(target / "ProjectSettings" / "ProjectSettings.asset", name); !named)
      return unexpected(project_creation_error(named.error()));
  if (!fs::is_regular_file(target / "ProjectSettings" / "ProjectVersion.txt", ec))
    return unexpected(project_creation_error("template is not a Unity project"));
  if (hooks.initialize_identity)
    if (auto made = hooks.initialize_identity("proj-" + name, target); !made)
      return unexpected(project_creation_error(made.error()));
  return CreatedProject{"proj-" + name, target};
}

Result<std::vector<TemplateEntryV01>, AppErrorV1> InProcessPackageBackend::list_project_templates() const {
  return scan_template_folders(fields().home);
}

Result<CreatedProject, AppErrorV1> InProcessPackageBackend::create_project_from_template(
    const fs::path& parent, const std::string& name, const std::optional<std::string>& template_id) const {
  return create_project(fields().home, fields().options.hooks, parent, name, template_id);
}

}  // namespace telvo::project_manager
