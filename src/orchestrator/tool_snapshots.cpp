#include "orchestrator/tool_snapshots.hpp"

#include "core/json_codec.hpp"
#include "core/json_codec_path.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(ManagerApp, "ManagerApp", refuse_unknown,
                  field<&R::component>("component"),
                  field<&R::presence>("presence"),
                  field<&R::path>("path"))

TELVO_JSON_RECORD(ManagerApps, "ManagerApps", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::captured_at>("capturedAt"),
                  field<&R::apps>("apps"))

TELVO_JSON_RECORD(ToolSnapshot, "ToolSnapshot", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::tool_id>("toolId"),
                  field<&R::captured_at>("capturedAt"),
                  field<&R::presence>("presence"),
                  field<&R::steam_ready>("steamReady"),
                  field<&R::build_id>("buildId"),
                  field<&R::running>("running"),
                  field<&R::can_stop>("canStop"),
                  field<&R::activity>("activity"),
                  field<&R::issue>("issue"))

TELVO_JSON_RECORD(InstallerToolSnapshot, "InstallerToolSnapshot", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::tool_id>("toolId"),
                  field<&R::captured_at>("capturedAt"),
                  field<&R::presence>("presence"),
                  field<&R::location>("location"),
                  field<&R::version>("version"),
                  field<&R::running>("running"),
                  field<&R::can_stop>("canStop"),
                  field<&R::activity>("activity"),
                  field<&R::issue>("issue"))

}  // namespace telvo::orchestrator
