#include "acquisition/records/expansion_report.hpp"

#include "core/json_codec.hpp"

namespace telvo::acquisition {

TELVO_JSON_ENUM(ExpansionState, "expanded", "failed", "cancelled")

TELVO_JSON_RECORD(ExpansionReport, "ExpansionReport", refuse_unknown,
                  field<&R::archive_copy_id>("archiveCopyId"), field<&R::state>("state"),
                  field<&R::files>("files"),
                  field<&R::unitypackage_candidates>("unitypackageCandidates"),
                  field<&R::error_code>("errorCode"))

json::Value serialize_expansion_report_batch(const ExpansionReport& report) {
  // Texts and numbers only: the writer cannot fail on this record.
  auto written = json::to_value(report);
  return written ? std::move(written).value() : json::Value();
}

}  // namespace telvo::acquisition
