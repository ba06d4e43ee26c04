#include "provider_host/families/shared/task_receipt.hpp"

#include <utility>

namespace telvo::provider_host {

json::Value task_receipt(std::string_view schema_version, std::string_view operation, std::string_view task_id,
                         std::string_view correlation_id) {
  json::Object out;
  out.insert("schemaVersion", json::Value(schema_version));
  out.insert("operation", json::Value(operation));
  out.insert("taskId", json::Value(task_id));
  out.insert("correlationId", json::Value(correlation_id));
  return json::Value(std::move(out));
}

}  // namespace telvo::provider_host
