// Garment fits of Kelm production: the local transform of one fitted object, the changes a work
// project reports for a garment, the fits applied to a line and the references and identities by
// which saved fits are offered. Non-finite coordinates are written as null.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace telvo::orchestrator {

struct FitVec3 {
  double x = 0;
  double y = 0;
  double z = 0;
  friend bool operator==(const FitVec3&, const FitVec3&) = default;
};
TELVO_JSON_DECLARE_RECORD(FitVec3);

struct FitQuat {
  double x = 0;
  double y = 0;
  double z = 0;
  double w = 0;
  friend bool operator==(const FitQuat&, const FitQuat&) = default;
};
TELVO_JSON_DECLARE_RECORD(FitQuat);

struct FitObject {
  std::string path;
  FitVec3 local_position;
  FitQuat local_rotation;
  FitVec3 local_scale;
  friend bool operator==(const FitObject&, const FitObject&) = default;
};
TELVO_JSON_DECLARE_RECORD(FitObject);

struct GarmentFitChanges {
  std::string source_id;
  std::vector<FitObject> moved;
  std::vector<std::string> missing;
  friend bool operator==(const GarmentFitChanges&, const GarmentFitChanges&) = default;
};
TELVO_JSON_DECLARE_RECORD(GarmentFitChanges);

struct AppliedFit {
  std::string source_id;
  std::optional<std::string> fit_id;
  std::optional<std::string> name;
  std::vector<FitObject> objects;
  friend bool operator==(const AppliedFit&, const AppliedFit&) = default;
};
TELVO_JSON_DECLARE_RECORD(AppliedFit);

struct FitRef {
  std::string source_id;
  std::optional<std::string> fit_id;
  std::optional<std::string> name;
  friend bool operator==(const FitRef&, const FitRef&) = default;
};
TELVO_JSON_DECLARE_RECORD(FitRef);

// Which garment or avatar prefab a saved fit belongs to.
struct FitIdentity {
  std::string sha256;
  std::string prefab_path;
  std::string name;
  friend bool operator==(const FitIdentity&, const FitIdentity&) = default;
};
TELVO_JSON_DECLARE_RECORD(FitIdentity);

}  // namespace telvo::orchestrator
