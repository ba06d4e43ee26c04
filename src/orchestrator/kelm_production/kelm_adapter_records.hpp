// The argument and result records of the Kelm Unity adapter that the run document does not
// already hold: the garment fits handed to an assembly, the receipt of a Kelm bridge operation,
// and the requests, progress reports and outcomes of the SDK upload and local test jobs.
//
// Plain values, never stored as they are; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "orchestrator/kelm_production/fit_records.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

// The fit objects that one outfit source takes in an assembly.
struct SavedFit {
  std::string source_id;
  std::vector<FitObject> objects;
  friend bool operator==(const SavedFit&, const SavedFit&) = default;
};

// What a Kelm bridge operation hands back: the inspected prefab candidates, the project
// fingerprint and editor version that Unity reported, and the evidence object that the engine
// stores as the run's `result` ({facts, packageVersions, diagnostics, officialSdkChecks,
// visualReview}).
struct KelmOperationReceipt {
  std::vector<PrefabCandidate> prefabs;
  std::string project_fingerprint;
  std::string editor_version;
  json::Value evidence;
  friend bool operator==(const KelmOperationReceipt&, const KelmOperationReceipt&) = default;
};

struct UploadJobRequest {
  std::string upload_id;
  std::string avatar_name;
  std::optional<std::string> thumbnail;
  friend bool operator==(const UploadJobRequest&, const UploadJobRequest&) = default;
};

// One report of a running upload or local test; `fraction` lies in 0..1 when present.
struct SdkJobProgress {
  std::optional<double> fraction;
  std::string stage;
  std::string status;
  friend bool operator==(const SdkJobProgress&, const SdkJobProgress&) = default;
};
// Called on the adapter's polling thread; what it returns is ignored.
using SdkJobProgressSink = std::function<void(const SdkJobProgress&)>;

// "succeeded", "failed" or "cancelled" in `outcome`, each a successful end of the job.
struct SdkUploadOutcome {
  std::string outcome;
  std::optional<std::string> blueprint_id;
  bool first_upload = false;
  std::optional<std::string> reason;
  std::string detail;
  std::vector<std::string> errors;
  std::optional<std::string> sdk_sign_in;
  std::optional<json::Value> sdk_review;
  std::optional<bool> can_publish_avatars;
  friend bool operator==(const SdkUploadOutcome&, const SdkUploadOutcome&) = default;
};

struct SdkLocalTestOutcome {
  std::string outcome;
  std::optional<std::string> reason;
  std::string detail;
  std::vector<std::string> errors;
  std::optional<bool> can_publish_avatars;
  std::optional<std::string> sdk_sign_in;
  std::optional<json::Value> sdk_review;
  friend bool operator==(const SdkLocalTestOutcome&, const SdkLocalTestOutcome&) = default;
};

}  // namespace telvo::orchestrator
