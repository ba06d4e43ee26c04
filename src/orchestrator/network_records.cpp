#include "orchestrator/network_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(NetworkRoute, "desktop_play", "pico_pcvr")
TELVO_JSON_ENUM(RegionPreference, "auto", "china_mainland", "other")
TELVO_JSON_ENUM(NetworkRegion, "china_mainland", "other", "unknown")
TELVO_JSON_ENUM(NetworkTarget, "steam_store", "steam_community", "steam_download", "vrchat_web", "pico_connect")
TELVO_JSON_ENUM(ProbeStatus, "reachable", "http_error", "redirected", "timeout", "connection_failed", "probe_error")

TELVO_JSON_RECORD(NetworkIntent, "NetworkIntent", refuse_unknown,
                  field<&R::route>("route"),
                  field<&R::region>("region"))

TELVO_JSON_RECORD(NetworkCheckParams, "Params", refuse_unknown,
                  field<&R::intent>("intent"))

TELVO_JSON_RECORD(Websites, "Websites", refuse_unknown,
                  field<&R::urls>("urls"))

TELVO_JSON_RECORD(NetworkObservation, "NetworkObservation", refuse_unknown,
                  field<&R::target>("target"),
                  field<&R::status>("status"),
                  field<&R::elapsed_ms>("elapsedMs"),
                  field<&R::http_status>("httpStatus"))

TELVO_JSON_RECORD(NetworkReport, "NetworkReport", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::intent>("intent"),
                  field<&R::detected_region>("detectedRegion"),
                  field<&R::effective_region>("effectiveRegion"),
                  field<&R::captured_at>("capturedAt"),
                  field<&R::duration_ms>("durationMs"),
                  field<&R::results>("results"))

TELVO_JSON_RECORD(RegionalMeasurement, "RegionalMeasurement", refuse_unknown,
                  field<&R::median_ms>("medianMs"),
                  field<&R::p90_ms>("p90Ms"),
                  field<&R::samples>("samples"),
                  field<&R::connections>("connections"),
                  field<&R::via_proxy>("viaProxy"))

TELVO_JSON_RECORD(WebsiteObservation, "WebsiteObservation", refuse_unknown,
                  field<&R::url>("url"),
                  field<&R::status>("status"),
                  field<&R::elapsed_ms>("elapsedMs"),
                  field<&R::http_status>("httpStatus"),
                  field<&R::regional>("regional").defaulted().omit_when_absent())

}  // namespace telvo::orchestrator
