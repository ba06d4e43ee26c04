#include "orchestrator/diagnostic.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(DiagnosticSeverity, "info", "warning", "error")

TELVO_JSON_RECORD(Diagnostic, "Diagnostic", skip_unknown,
                  field<&R::code>("code"),
                  field<&R::severity>("severity"),
                  field<&R::message>("message"))

}  // namespace telvo::orchestrator
