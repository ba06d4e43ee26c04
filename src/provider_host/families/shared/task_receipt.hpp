// The answer to a command that started a task: {schemaVersion, operation, taskId, correlationId},
// the receipt the front end follows the task's events by. Pure function; any thread.
#pragma once

#include <string_view>

#include "core/json_value.hpp"

namespace telvo::provider_host {

json::Value task_receipt(std::string_view schema_version, std::string_view operation, std::string_view task_id,
                         std::string_view correlation_id);

}  // namespace telvo::provider_host
