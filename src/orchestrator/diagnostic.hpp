// One diagnostic of a bridge job or of an environment manager reading: a code, a severity and a
// message for the user. Shared by the Unity bridge results, the job pipeline's evidence and the
// project inspection records.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/json_record.hpp"

namespace telvo::orchestrator {

enum class DiagnosticSeverity : std::uint8_t { info, warning, error };
TELVO_JSON_DECLARE_ENUM(DiagnosticSeverity);

struct Diagnostic {
  std::string code;
  DiagnosticSeverity severity = DiagnosticSeverity::info;
  std::string message;
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};
TELVO_JSON_DECLARE_RECORD(Diagnostic);

}  // namespace telvo::orchestrator
