#include "unity_bridge/intake_fingerprints.hpp"

#include <algorithm>
#include <tuple>

#include "core/ascii.hpp"
#include "core/encoding.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"

namespace telvo::unity_bridge {

using orchestrator::ExecutableRiskEvidence;
using orchestrator::ExecutableRiskKind;

namespace {

// The text after the last "." of the last component; a component that begins with its only "."
// has no extension.
std::string_view extension_of(std::string_view lower) {
  std::size_t slash = lower.rfind('/');
  std::string_view last = slash == std::string_view::npos ? lower : lower.substr(slash + 1);
  std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return last.substr(dot + 1);
}

bool has_editor_piece(std::string_view lower) {
  std::size_t start = 0;
  while (start <= lower.size()) {
    std::size_t end = lower.find('/', start);
    if (end == std::string_view::npos) end = lower.size();
    if (lower.substr(start, end - start) == "editor") return true;
    start = end + 1;
  }
  return false;
}

std::string digest_of_compact(const json::Value& value) {
  return sha256_prefixed_hex(core::sha256(json::to_compact_string(value)));
}

}  // namespace

std::string sha256_prefixed_hex(const core::Sha256Digest& digest) {
  return std::string(core::kSha256Prefix) + core::hex_encode(std::span<const std::uint8_t>(digest));
}

void push_executable_risk(std::vector<ExecutableRiskEvidence>& risks, std::string_view package_path,
                          std::string_view asset_path, ExecutableRiskKind kind) {
  risks.push_back(ExecutableRiskEvidence{std::string(package_path), std::string(asset_path), kind});
}

void classify_asset_path(std::vector<ExecutableRiskEvidence>& risks, std::string_view package_path,
                         std::string_view asset_path) {
  const std::string lower = core::ascii_lower(asset_path);
  const std::string_view ext = extension_of(lower);
  if (ext == "cs") {
    push_executable_risk(risks, package_path, asset_path, ExecutableRiskKind::c_sharp_source);
  } else if (ext == "dll") {
    push_executable_risk(risks, package_path, asset_path, ExecutableRiskKind::managed_assembly);
    push_executable_risk(risks, package_path, asset_path, ExecutableRiskKind::native_plugin);
  } else if (ext == "so" || ext == "dylib" || ext == "bundle") {
    push_executable_risk(risks, package_path, asset_path, ExecutableRiskKind::native_plugin);
  }
  if (has_editor_piece(lower)) {
    push_executable_risk(risks, package_path, asset_path, ExecutableRiskKind::editor_content);
  }
  if (ext == "cs" && (lower.find("build") != std::string::npos || lower.find("postprocess") != std::string::npos ||
                      lower.find("preprocess") != std::string::npos)) {
    push_executable_risk(risks, package_path, asset_path, ExecutableRiskKind::build_entry_point);
  }
}

void sort_executable_risks(std::vector<ExecutableRiskEvidence>& risks) {
  auto key = [](const ExecutableRiskEvidence& r) { return std::tie(r.package_path, r.asset_path, r.kind); };
  std::sort(risks.begin(), risks.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  risks.erase(std::unique(risks.begin(), risks.end()), risks.end());
}

// Writing into memory cannot fail here; the error form stays for callers that report it.
Result<std::string, core::AppErrorV1> compute_source_fingerprint(
    const std::vector<orchestrator::SourcePackageEvidenceV01>& packages,
    const std::vector<orchestrator::DeclaredDependencyV01>& dependencies, const std::string& /*correlation_id*/) {
  json::Object object;
  object.insert("packages", core::cant_fail(json::to_value(packages), "source evidence always writes"));
  object.insert("declared_dependencies",
                core::cant_fail(json::to_value(dependencies), "source evidence always writes"));
  return digest_of_compact(json::Value(std::move(object)));
}

Result<std::string, core::AppErrorV1> compute_risk_fingerprint(const std::vector<ExecutableRiskEvidence>& risks,
                                                               const std::string& /*correlation_id*/) {
  return digest_of_compact(core::cant_fail(json::to_value(risks), "risk evidence always writes"));
}

std::string slash_path_text(const std::filesystem::path& path) {
  std::string text = core::path_utf8_lossy(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool compare_slash_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  return slash_path_text(a) < slash_path_text(b);
}

}  // namespace telvo::unity_bridge
