#include "unity_bridge/intake_fingerprints.hpp"

#include <algorithm>
#include <tuple>

#include "core/encoding.hpp"
#include "core/json_write.hpp"

namespace telvo::unity_bridge {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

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

void member(std::string_view key, std::string& out) {
  json::write_json_string(key, out);
  out += ':';
}

template <typename T, typename Fn>
void write_array(const std::vector<T>& items, std::string& out, Fn write_one) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    write_one(items[i], out);
  }
  out += ']';
}

const char* risk_kind_name(ExecutableRiskKind kind) {
  switch (kind) {
    case ExecutableRiskKind::c_sharp_source: return "c_sharp_source";
    case ExecutableRiskKind::managed_assembly: return "managed_assembly";
    case ExecutableRiskKind::native_plugin: return "native_plugin";
    case ExecutableRiskKind::editor_content: return "editor_content";
    case ExecutableRiskKind::build_entry_point: return "build_entry_point";
  }
  return "c_sharp_source";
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
  const std::string lower = ascii_lower(asset_path);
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

void write_source_package_evidence_json(const SourcePackageEvidenceV01& package, std::string& out) {
  out += '{';
  member("relativePath", out);
  json::write_json_string(package.relative_path, out);
  out += ',';
  member("sizeBytes", out);
  json::write_json_u64(package.size_bytes, out);
  out += ',';
  member("sha256", out);
  json::write_json_string(package.sha256, out);
  out += ',';
  member("assetPaths", out);
  write_array(package.asset_paths, out, [](const std::string& s, std::string& o) { json::write_json_string(s, o); });
  out += '}';
}

void write_executable_risk_kind_json(ExecutableRiskKind kind, std::string& out) {
  json::write_json_string(risk_kind_name(kind), out);
}

void write_executable_risk_evidence_json(const ExecutableRiskEvidence& risk, std::string& out) {
  out += '{';
  member("packagePath", out);
  json::write_json_string(risk.package_path, out);
  out += ',';
  member("assetPath", out);
  json::write_json_string(risk.asset_path, out);
  out += ',';
  member("kind", out);
  write_executable_risk_kind_json(risk.kind, out);
  out += '}';
}

void write_declared_dependency_json(const DeclaredDependencyV01& dependency, std::string& out) {
  out += '{';
  member("packageId", out);
  json::write_json_string(dependency.package_id, out);
  out += ',';
  member("versionRange", out);
  json::write_json_string(dependency.version_range, out);
  out += '}';
}

void write_source_folder_inspection_json(const orchestrator::SourceFolderInspectionV01& inspection,
                                         std::string& out) {
  out += '{';
  member("schemaVersion", out);
  json::write_json_string(inspection.schema_version, out);
  out += ',';
  member("displayName", out);
  json::write_json_string(inspection.display_name, out);
  out += ',';
  member("sourceFingerprint", out);
  json::write_json_string(inspection.source_fingerprint, out);
  out += ',';
  member("riskFingerprint", out);
  json::write_json_string(inspection.risk_fingerprint, out);
  out += ',';
  member("packages", out);
  write_array(inspection.packages, out, write_source_package_evidence_json);
  out += ',';
  member("executableRisks", out);
  write_array(inspection.executable_risks, out, write_executable_risk_evidence_json);
  out += ',';
  member("declaredDependencies", out);
  write_array(inspection.declared_dependencies, out, write_declared_dependency_json);
  out += '}';
}

// Writing into memory cannot fail here; the error form stays for callers that report it.
Result<std::string, core::AppErrorV1> compute_source_fingerprint(
    const std::vector<SourcePackageEvidenceV01>& packages, const std::vector<DeclaredDependencyV01>& dependencies,
    const std::string& /*correlation_id*/) {
  std::string out = "{";
  member("packages", out);
  write_array(packages, out, write_source_package_evidence_json);
  out += ',';
  member("declared_dependencies", out);
  write_array(dependencies, out, write_declared_dependency_json);
  out += '}';
  return sha256_prefixed_hex(core::sha256(out));
}

Result<std::string, core::AppErrorV1> compute_risk_fingerprint(const std::vector<ExecutableRiskEvidence>& risks,
                                                               const std::string& /*correlation_id*/) {
  std::string out;
  write_array(risks, out, write_executable_risk_evidence_json);
  return sha256_prefixed_hex(core::sha256(out));
}

bool compare_slash_paths(std::string_view a, std::string_view b) {
  std::string sa(a), sb(b);
  std::replace(sa.begin(), sa.end(), '\\', '/');
  std::replace(sb.begin(), sb.end(), '\\', '/');
  return sa < sb;
}

}  // namespace telvo::unity_bridge
