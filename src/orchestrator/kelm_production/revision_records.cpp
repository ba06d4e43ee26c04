#include "orchestrator/kelm_production/revision_records.hpp"

#include "core/json_codec.hpp"
#include "orchestrator/kelm_production/text_map_readers.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(RevisionTrigger, "materials", "assembly", "rebuild", "sdk_fix", "face_tracking",
                "editor_save", "outfit_removal", "lighting", "texture_memory", "optimizer", "restore")

TELVO_JSON_RECORD(MaterialLighting, "MaterialLighting", refuse_unknown,
                  field<&R::material>("material"),
                  field<&R::min>("min"),
                  field<&R::max>("max"))

TELVO_JSON_RECORD(RevisionSource, "RevisionSource", refuse_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::role>("role"),
                  field<&R::name>("name"),
                  field<&R::sha256>("sha256"))

TELVO_JSON_RECORD(RevisionState, "RevisionState", skip_unknown,
                  field<&R::texture_memory>("textureMemory").defaulted(),
                  field<&R::face_tracking_manual>("faceTrackingManual").defaulted(),
                  field<&R::choices>("choices").defaulted(),
                  field<&R::sources>("sources").defaulted(),
                  field<&R::selection>("selection").defaulted(),
                  field<&R::lighting>("lighting").defaulted(),
                  field<&R::sdk_fixes>("sdkFixes").defaulted(),
                  field<&R::package_versions>("packageVersions").defaulted().with<json::TextReadBy<&parse_string_map_json>>(),
                  field<&R::fits>("fits").defaulted(),
                  field<&R::optimizer>("optimizer").defaulted())

TELVO_JSON_RECORD(RevisionSummary, "RevisionSummary", skip_unknown,
                  field<&R::avatar>("avatar").defaulted(),
                  field<&R::outfits>("outfits").defaulted(),
                  field<&R::sources>("sources").defaulted(),
                  field<&R::lighting_materials>("lightingMaterials").defaulted(),
                  field<&R::sdk_fixes>("sdkFixes").defaulted(),
                  field<&R::optimizer>("optimizer").defaulted().omit_when_false())

TELVO_JSON_RECORD(ProductionRevision, "ProductionRevision", skip_unknown,
                  field<&R::id>("id"),
                  field<&R::before>("before"),
                  field<&R::taken_at>("takenAt"),
                  field<&R::state>("state"),
                  field<&R::summary>("summary"),
                  field<&R::edited_in_unity>("editedInUnity").defaulted())

TELVO_JSON_RECORD(ParameterEntry, "ParameterEntry", refuse_unknown,
                  field<&R::name>("name"),
                  field<&R::bits>("bits"),
                  field<&R::unique>("unique"))

TELVO_JSON_RECORD(ParameterComponent, "ParameterComponent", refuse_unknown,
                  field<&R::path>("path"),
                  field<&R::parameters>("parameters"))

TELVO_JSON_RECORD(ParameterBudget, "ParameterBudget", refuse_unknown,
                  field<&R::expression_parameters_observed>("expressionParametersObserved"),
                  field<&R::expression_parameters>("expressionParameters"),
                  field<&R::ma_components>("maComponents"),
                  field<&R::unresolved_prefix_configs>("unresolvedPrefixConfigs"),
                  field<&R::truncated>("truncated"))

TELVO_JSON_RECORD(TextureImportChange, "TextureImportChange", refuse_unknown,
                  field<&R::path>("path"),
                  field<&R::platform>("platform"),
                  field<&R::max_size>("maxSize"),
                  field<&R::format>("format"))

}  // namespace telvo::orchestrator
