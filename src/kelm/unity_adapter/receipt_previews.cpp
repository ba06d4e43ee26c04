#include "kelm/unity_adapter/receipt_previews.hpp"

#include <array>
#include <utility>

#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "core/json_record.hpp"
#include "core/utf8.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/production_previews.hpp"
#include "orchestrator/kelm_production/selection_records.hpp"

namespace telvo::kelm {
namespace {

using orchestrator::build_kelm_production_error;

// Material files larger than this give no advice (a material asset is a few KiB of YAML).
constexpr std::uint64_t kMaterialFileLimit = 16u * 1024u * 1024u;

core::AppErrorV1 preview_receipt_invalid(std::string message) {
  return build_kelm_production_error(orchestrator::kelm_codes::receipt_invalid, std::move(message));
}

enum class PreviewVerdict { keep, leave_out };

Result<PreviewVerdict, core::AppErrorV1> check_preview_receipt_path(std::string_view prefix,
                                                                    const std::filesystem::path& project_root,
                                                                    std::vector<std::string>& left_out,
                                                                    const std::string& path) {
  if (!std::string_view(path).starts_with(prefix)) {
    return unexpected(preview_receipt_invalid("A preview belongs to another Bridge command: " + path));
  }
  auto checked = orchestrator::validate_preview_image(project_root, path);
  if (checked) return PreviewVerdict::keep;
  if (checked.error().code == "telvo.kelm_production.preview_invalid") {
    return unexpected(preview_receipt_invalid(path + ": " + orchestrator::kelm_error_detail(checked.error())));
  }
  left_out.push_back(path);
  return PreviewVerdict::leave_out;
}

bool is_placeholder_selection(const json::Value& value) {
  if (!value.is_object() || value.as_object().size() != 2) return false;
  const json::Value* avatar = value.get("avatarPrefab");
  const json::Value* outfits = value.get("outfits");
  return avatar != nullptr && avatar->is_string() && avatar->as_string().empty() && outfits != nullptr &&
         outfits->is_array() && outfits->as_array().empty();
}

bool is_placeholder_fit(const json::Value& value) {
  if (!value.is_object() || value.as_object().size() != 1) return false;
  const json::Value* objects = value.get("objects");
  return objects != nullptr && objects->is_array() && objects->as_array().empty();
}

}  // namespace

bool is_supported_package_path(std::string_view path) {
  if (path.size() < 7 || !path.starts_with("Assets/")) return false;
  for (std::size_t at = 0; at < path.size();) {
    const char32_t c = core::next_code_point(path, at);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '|') return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.ends_with('.') || part.ends_with(' ')) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<std::size_t, core::AppErrorV1> check_receipt_previews(json::Value& data,
                                                             const std::filesystem::path& project_root,
                                                             std::string_view command_id) {
  const std::string prefix = ".telvo/previews/" + std::string(command_id) + "/";
  std::vector<std::string> left_out;
  json::Array kept;
  json::Value* previews = data.is_object() ? data.as_object().find("previews") : nullptr;
  if (previews != nullptr && !previews->is_null()) {
    if (!previews->is_array()) return unexpected(preview_receipt_invalid("Previews are not a list."));
    std::array<bool, 3> seen{};
    for (json::Value& entry : previews->as_array()) {
      const json::Value* view = entry.get("view");
      const json::Value* path = entry.get("path");
      if (view == nullptr || !view->is_string() || path == nullptr || !path->is_string()) {
        return unexpected(preview_receipt_invalid("A preview has no view or path."));
      }
      const std::string& name = view->as_string();
      const int slot = name == "front" ? 0 : name == "side" ? 1 : name == "back" ? 2 : -1;
      if (entry.as_object().size() != 2 || slot < 0 || seen[static_cast<std::size_t>(slot)]) {
        return unexpected(preview_receipt_invalid("Previews name each of front, side and back at most once."));
      }
      seen[static_cast<std::size_t>(slot)] = true;
      TELVO_TRY(PreviewVerdict verdict, check_preview_receipt_path(prefix, project_root, left_out, path->as_string()));
      if (verdict == PreviewVerdict::keep) kept.push_back(std::move(entry));
    }
  }
  if (data.is_object()) data.as_object().set("previews", json::Value(std::move(kept)));

  json::Value* prefabs = data.is_object() ? data.as_object().find("prefabs") : nullptr;
  if (prefabs != nullptr && prefabs->is_array()) {
    for (json::Value& candidate : prefabs->as_array()) {
      if (!candidate.is_object()) continue;
      const json::Value* preview = candidate.get("preview");
      bool keep = false;
      if (preview != nullptr && !preview->is_null()) {
        if (!preview->is_string()) return unexpected(preview_receipt_invalid("A candidate preview is not a path."));
        if (!preview->as_string().empty()) {
          TELVO_TRY(PreviewVerdict verdict,
                    check_preview_receipt_path(prefix, project_root, left_out, preview->as_string()));
          keep = verdict == PreviewVerdict::keep;
        }
      }
      if (!keep) candidate.as_object().remove("preview");
    }
  }
  return left_out.size();
}

Result<void, core::AppErrorV1> check_observed_selection(json::Value& data) {
  json::Value* observed = data.is_object() ? data.as_object().find("observedSelection") : nullptr;
  if (observed == nullptr) return {};
  if (is_placeholder_selection(*observed)) {
    *observed = json::Value();
    return {};
  }
  if (observed->is_null()) return {};
  json::Value* outfits = observed->is_object() ? observed->as_object().find("outfits") : nullptr;
  if (outfits != nullptr && outfits->is_array()) {
    for (json::Value& outfit : outfits->as_array()) {
      const json::Value* fit = outfit.get("fit");
      if (fit == nullptr) continue;
      if (!is_placeholder_fit(*fit)) {
        return unexpected(preview_receipt_invalid("An observed outfit carries unexpected fit request data."));
      }
      outfit.as_object().remove("fit");
    }
  }
  auto selection = json::from_value<orchestrator::AssemblySelection>(*observed);
  if (!selection) return unexpected(preview_receipt_invalid(selection.error().to_string()));
  if (selection->avatar_prefab.empty() || selection->outfits.empty() || selection->outfits.size() > 64) {
    return unexpected(preview_receipt_invalid("Invalid observed scene selection."));
  }
  return {};
}

void collect_missing_shader_diagnostics(std::vector<orchestrator::Diagnostic>& diagnostics,
                                        const std::filesystem::path& project_root, const json::Value& data,
                                        const InstalledVersions& installed, const KnownPackageTable& table) {
  const json::Value* missing = data.get("missingShaderMaterials");
  if (missing == nullptr || !missing->is_array()) return;
  std::vector<std::string> materials;
  for (const json::Value& entry : missing->as_array()) {
    if (!entry.is_string() || !is_supported_package_path(entry.as_string())) continue;
    if (!core::ascii_lower(entry.as_string()).ends_with(".mat")) continue;
    auto joined = core::safe_join(project_root, entry.as_string());
    if (!joined) continue;
    auto text = core::read_file(*joined, kMaterialFileLimit);
    if (text) materials.push_back(std::move(*text));
  }
  for (auto& diagnostic : find_packages_for_missing_shaders(table, materials, installed)) {
    diagnostics.push_back(std::move(diagnostic));
  }
}

}  // namespace telvo::kelm
