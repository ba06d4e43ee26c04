// A one-line text rendering of an AppErrorV1 for people reading a diagnostic (a warehouse import
// step carries it as the reason of a failed submission); nothing parses it:
//
//   AppErrorV1 { schema_version: 1, code: "telvo.x.y", category: validation,
//     message_key: "errors.x.y", params: {"path": "a", "count": 2.0}, recoverable: false,
//     retryable: false, correlation_id: "c", field_path: none, redacted_context: none }
//
// (on one line). Texts are written as JSON strings, parameter numbers as JSON floats.
// Pure function; any thread.
#pragma once

#include <string>

#include "core/app_error.hpp"

namespace telvo::core {

std::string render_app_error_v1(const AppErrorV1& error);

}  // namespace telvo::core
