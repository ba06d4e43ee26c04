#include "project_manager/play_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::project_manager {

TELVO_JSON_RECORD(SoftwareFact, "SoftwareFact", refuse_unknown,
                  field<&R::component>("component"),
                  field<&R::presence>("presence"),
                  field<&R::running>("running"),
                  field<&R::owned>("owned"))

TELVO_JSON_RECORD(PlaySnapshot, "PlaySnapshot", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::captured_at>("capturedAt"),
                  field<&R::route>("route"),
                  field<&R::state>("state"),
                  field<&R::can_stop>("canStop"),
                  field<&R::issue>("issue"),
                  field<&R::software>("software"))

TELVO_JSON_RECORD(RectPhysical, "RectPhysical", refuse_unknown,
                  field<&R::x>("x"),
                  field<&R::y>("y"),
                  field<&R::width>("width"),
                  field<&R::height>("height"))

TELVO_JSON_RECORD(GameWindowFacts, "GameWindowFacts", refuse_unknown,
                  field<&R::session_id>("sessionId"),
                  field<&R::rect_physical>("rectPhysical"),
                  field<&R::minimized>("minimized"),
                  field<&R::foreground>("foreground"))

TELVO_JSON_ENUM(GameWindowState, "absent", "waiting", "ready")

TELVO_JSON_RECORD(GameWindowObservationV01, "GameWindowObservationV01", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::captured_at>("capturedAt"),
                  field<&R::state>("state"),
                  field<&R::window>("window"))

}  // namespace telvo::project_manager
