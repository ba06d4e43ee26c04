#include "project_manager/inspection_records.hpp"

#include <algorithm>

#include "core/json_codec.hpp"

namespace telvo::project_manager {

TELVO_JSON_ENUM(ProjectAssociation, "vcc_registered", "alcom_registered")
TELVO_JSON_ENUM(MutationStatus, "none", "leftover", "unreadable")
TELVO_JSON_ENUM(IdentityFileStatus, "absent", "present", "unreadable")

TELVO_JSON_RECORD(ManifestPackage, "ManifestPackage", refuse_unknown,
                  field<&R::package_id>("packageId"),
                  field<&R::version>("version"))

TELVO_JSON_RECORD(VrchatSdkFinding, "VrchatSdkFinding", refuse_unknown,
                  field<&R::package_id>("packageId"),
                  field<&R::source>("source"),
                  field<&R::version>("version"))

namespace {

// Reading side of the identity finding: one flat record; which keys a status carries is checked
// after reading.
struct TelvoIdentityWire {
  IdentityFileStatus status = IdentityFileStatus::absent;
  std::optional<std::string> marked_at;
  std::optional<std::string> note;
};
TELVO_JSON_DECLARE_RECORD(TelvoIdentityWire);

TELVO_JSON_RECORD(TelvoIdentityWire, "TelvoIdentityFinding", refuse_unknown,
                  field<&R::status>("status"),
                  field<&R::marked_at>("markedAt").null_refused().omit_when_absent(),
                  field<&R::note>("note").defaulted())

Result<json::Value, json::WriteError> write_identity_finding(const TelvoIdentityFinding& f) {
  json::Object o;
  TELVO_TRY(json::Value status, json::to_value(f.status));
  o.insert("status", std::move(status));
  if (f.status == IdentityFileStatus::present) {
    o.insert("markedAt", json::Value(f.marked_at));
    o.insert("note", f.note ? json::Value(*f.note) : json::Value(nullptr));
  }
  return json::WriteResult(std::move(o));
}

Result<void, json::ReadError> read_identity_finding(json::Value& v, TelvoIdentityFinding& out) {
  TELVO_TRY(TelvoIdentityWire w, json::from_value<TelvoIdentityWire>(std::move(v)));
  const bool present = w.status == IdentityFileStatus::present;
  if (present != w.marked_at.has_value() || (!present && w.note.has_value())) {
    return unexpected(json::ReadError::plain("markedAt and note belong to a present identity file only"));
  }
  out = TelvoIdentityFinding{w.status, w.marked_at.value_or(std::string()), std::move(w.note)};
  return {};
}

}  // namespace

TELVO_JSON_KIND(TelvoIdentityFinding, write_identity_finding, read_identity_finding)

TELVO_JSON_RECORD(ProjectInspectionV01, "ProjectInspectionV01", refuse_unknown,
                  field<&R::path>("path"),
                  field<&R::name>("name"),
                  field<&R::path_present>("pathPresent"),
                  field<&R::associations>("associations"),
                  field<&R::unity_version>("unityVersion"),
                  field<&R::unity_classification>("unityClassification"),
                  field<&R::manifest_present>("manifestPresent"),
                  field<&R::manifest_schema_ok>("manifestSchemaOk"),
                  field<&R::dependencies>("dependencies"),
                  field<&R::locked>("locked"),
                  field<&R::vrchat_sdks>("vrchatSdks"),
                  field<&R::mutation_status>("mutationStatus"),
                  field<&R::telvo_identity>("telvoIdentity"),
                  field<&R::diagnostics>("diagnostics"))

TELVO_JSON_RECORD(ProjectInspectionSnapshotV01, "ProjectInspectionSnapshotV01", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::captured_at>("capturedAt"),
                  field<&R::production_target>("productionTarget"),
                  field<&R::migration_sources>("migrationSources"),
                  field<&R::projects>("projects"),
                  field<&R::diagnostics>("diagnostics"))

TELVO_JSON_RECORD(EditorFinding, "EditorFinding", refuse_unknown,
                  field<&R::version>("version"),
                  field<&R::classification>("classification"),
                  field<&R::china_distribution>("chinaDistribution"),
                  field<&R::guidance_code>("guidanceCode"),
                  field<&R::path>("path"))

TELVO_JSON_RECORD(ProjectFinding, "ProjectFinding", refuse_unknown,
                  field<&R::path>("path"),
                  field<&R::associations>("associations"),
                  field<&R::unity_version>("unityVersion"),
                  field<&R::unity_classification>("unityClassification"))

TELVO_JSON_RECORD(EnvironmentManagersSnapshotV01, "EnvironmentManagersSnapshotV01", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::captured_at>("capturedAt"),
                  field<&R::production_target>("productionTarget"),
                  field<&R::migration_sources>("migrationSources"),
                  field<&R::editor_roots>("editorRoots"),
                  field<&R::editors>("editors"),
                  field<&R::vcc>("vcc"),
                  field<&R::alcom>("alcom"),
                  field<&R::projects>("projects"),
                  field<&R::diagnostics>("diagnostics"))

std::vector<VrchatSdkFinding> collect_vrchat_sdks(const std::vector<ManifestPackage>& locked,
                                                  const std::vector<ManifestPackage>& dependencies) {
  constexpr std::string_view kPrefix = "com.vrchat.";
  std::vector<VrchatSdkFinding> out;
  for (const auto& p : locked) {
    if (p.package_id.starts_with(kPrefix)) out.push_back({p.package_id, "locked", p.version});
  }
  for (const auto& p : dependencies) {
    if (!p.package_id.starts_with(kPrefix)) continue;
    const bool listed = std::any_of(out.begin(), out.end(),
                                    [&](const VrchatSdkFinding& f) { return f.package_id == p.package_id; });
    if (!listed) out.push_back({p.package_id, "dependencies", p.version});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const VrchatSdkFinding& a, const VrchatSdkFinding& b) { return a.package_id < b.package_id; });
  return out;
}

}  // namespace telvo::project_manager
