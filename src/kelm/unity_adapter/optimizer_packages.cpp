#include "kelm/unity_adapter/optimizer_packages.hpp"

#include <optional>
#include <string>

#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/utf16.hpp"
#include "kelm/known_packages/known_packages.hpp"
#include "kelm/unity_adapter/adapter_errors.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"

namespace telvo::kelm {
namespace {

using orchestrator::build_kelm_production_error;

constexpr std::uint64_t kManifestLimit = 16u * 1024u * 1024u;

std::optional<std::string> locked_version(const json::Value& locked, std::string_view id) {
  const json::Value* entry = locked.get(id);
  const json::Value* version = entry != nullptr ? entry->get("version") : nullptr;
  if (version == nullptr || !version->is_string()) return std::nullopt;
  return version->as_string();
}

bool in_range(const std::optional<std::string>& version, std::uint64_t major, std::uint64_t min_minor,
              std::uint64_t max_minor) {
  if (!version) return false;
  const auto parts = parse_strict_version(*version);
  return parts && (*parts)[0] == major && (*parts)[1] >= min_minor && (*parts)[1] <= max_minor;
}

}  // namespace

Result<void, core::AppErrorV1> ensure_optimizer_package(const orchestrator::ProductionRun& run,
                                                        const WorkProjectContext& context) {
  const std::filesystem::path& root = run.project_root;
  auto text = core::read_file(root / "Packages" / "vpm-manifest.json", kManifestLimit, core::LinkPolicy::Refuse);
  if (!text) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::project_unreadable, text.error()));
  auto manifest = json::parse_published_json(*text);
  if (!manifest) return unexpected(kelm_error_from_json(orchestrator::kelm_codes::project_unreadable, manifest.error()));
  const json::Value* locked = manifest->get("locked");
  if (locked == nullptr || !locked->is_object()) {
    return unexpected(build_kelm_production_error(orchestrator::kelm_codes::project_unreadable, "Installed VPM lock is missing."));
  }
  const std::string pinned(kPinnedOptimizerVersion);
  const std::string optimizer_id(orchestrator::kAvatarOptimizerPackageId);
  const auto sdk = locked_version(*locked, orchestrator::kAvatarsSdkPackageId);
  const auto ndmf = locked_version(*locked, kNdmfPackageId);
  if (!in_range(sdk, 3, 7, 10) || !in_range(ndmf, 1, 8, ~std::uint64_t{0})) {
    return unexpected(build_kelm_production_error(
        orchestrator::kelm_codes::optimizer_incompatible, "Avatar Optimizer " + pinned + " requires com.vrchat.avatars >= 3.7.0 < 3.11.0 and " +
                                      std::string(kNdmfPackageId) + " >= 1.8.0 < 2.0.0 (observed SDK " +
                                      sdk.value_or("none") + ", NDMF " + ndmf.value_or("none") + ")."));
  }
  const auto found = locked_version(*locked, optimizer_id);
  if (found && *found != pinned) {
    return unexpected(build_kelm_production_error(orchestrator::kelm_codes::optimizer_incompatible, "Work project already carries " +
                                                                                optimizer_id + " " + *found +
                                                                                "; TELVO pins " + optimizer_id + " " +
                                                                                pinned + "."));
  }
  if (found) {
    auto status = core::file_status(root / "Packages" / core::path_from_utf8(optimizer_id) / "package.json");
    if (status && status->type == core::EntryType::File) return {};
  }
  const KnownPackageTable& table =
      context.known_packages != nullptr ? *context.known_packages : built_in_known_packages();
  for (const KnownPackage& package : table) {
    if (package.id == optimizer_id) {
      return install_work_project_package(run, package, ExactVersion{pinned}, context);
    }
  }
  return unexpected(repository_unverified_error("AAO: Avatar Optimizer"));
}

}  // namespace telvo::kelm
