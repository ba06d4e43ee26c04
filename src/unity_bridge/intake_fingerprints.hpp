// Executable content among a material source's asset paths, and the two fingerprints of an
// inspection: what the packages and declared dependencies are (source) and what executable
// content they carry (risk), each a digest of the records' compact JSON as their tables write it;
// also the "sha256:" text of digests.
//
// Pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "core/sha256.hpp"
#include "orchestrator/source_inspection_records.hpp"

namespace telvo::unity_bridge {

// "sha256:" + two lower-case hex digits per byte.
std::string sha256_prefixed_hex(const core::Sha256Digest& digest);

void push_executable_risk(std::vector<orchestrator::ExecutableRiskEvidence>& risks, std::string_view package_path,
                          std::string_view asset_path, orchestrator::ExecutableRiskKind kind);

// Appends the records of one asset path: by extension (cs, dll, so/dylib/bundle), an "editor"
// folder piece, and C# paths that mention build, postprocess or preprocess.
void classify_asset_path(std::vector<orchestrator::ExecutableRiskEvidence>& risks, std::string_view package_path,
                         std::string_view asset_path);

// By package path, asset path (bytes, a prefix first), then kind; equal records reduced to one.
void sort_executable_risks(std::vector<orchestrator::ExecutableRiskEvidence>& risks);

// "sha256:" over {"packages":[...],"declared_dependencies":[...]} and over the array of risks.
Result<std::string, core::AppErrorV1> compute_source_fingerprint(
    const std::vector<orchestrator::SourcePackageEvidenceV01>& packages,
    const std::vector<orchestrator::DeclaredDependencyV01>& dependencies, const std::string& correlation_id);
Result<std::string, core::AppErrorV1> compute_risk_fingerprint(
    const std::vector<orchestrator::ExecutableRiskEvidence>& risks, const std::string& correlation_id);

// A path as text (U+FFFD where it has no Unicode form) with every "\" turned into "/".
std::string slash_path_text(const std::filesystem::path& path);
// Whether a orders before b by their slash path texts, byte by byte (a prefix sorts first): the
// order of the files of a local VPM package tree.
bool compare_slash_paths(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace telvo::unity_bridge
