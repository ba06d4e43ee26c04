// One reading of Unity's progress in the running step of a run. Only written (into task
// progress payloads under "unity" and into run replies); nothing reads it back.
//
// Plain values with their JSON table; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"
#include "core/json_value.hpp"

namespace telvo::orchestrator {

enum class UnityStage : std::uint8_t {
  starting,
  license,
  packages,
  importing,
  compiling,
  bridge,
  previews,
  finishing,
  fingerprint,
};
TELVO_JSON_DECLARE_ENUM(UnityStage);

struct UnityProgress {
  UnityStage stage = UnityStage::starting;
  std::optional<std::uint32_t> current;
  std::optional<std::uint32_t> total;
  std::string last_activity_at;
  friend bool operator==(const UnityProgress&, const UnityProgress&) = default;
};
TELVO_JSON_DECLARE_RECORD(UnityProgress);

json::Value serialize_unity_progress(const UnityProgress& progress);

}  // namespace telvo::orchestrator
