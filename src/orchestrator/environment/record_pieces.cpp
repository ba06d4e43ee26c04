#include "orchestrator/environment/record_pieces.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(ScenarioSopStep, "ScenarioSopStep", refuse_unknown,
                  field<&R::id>("id"),
                  field<&R::title>("title"),
                  field<&R::explanation>("explanation"),
                  field<&R::expected_result>("expectedResult"),
                  field<&R::automatic>("automatic"))

}  // namespace telvo::orchestrator
