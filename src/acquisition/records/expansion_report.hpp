// The outcome of one archive expansion as the ZIP intake reports it, with its JSON form (all
// five keys always written, `errorCode` null on success). Plain data; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"

namespace telvo::acquisition {

enum class ExpansionState : std::uint8_t { expanded, failed, cancelled };
TELVO_JSON_DECLARE_ENUM(ExpansionState);

struct ExpansionReport {
  std::string archive_copy_id;
  ExpansionState state = ExpansionState::failed;
  std::uint64_t files = 0;
  std::uint64_t unitypackage_candidates = 0;
  std::optional<std::string> error_code;  // "telvo.library." + code; none when expanded

  friend bool operator==(const ExpansionReport&, const ExpansionReport&) = default;
};
TELVO_JSON_DECLARE_RECORD(ExpansionReport);

// The JSON object of a report, as batch and import payloads carry it.
json::Value serialize_expansion_report_batch(const ExpansionReport& report);

}  // namespace telvo::acquisition
