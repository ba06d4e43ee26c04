// One decoded request as the route table answers it (RouteTable::answer, on the loop, a lane or a
// read worker): its method, envelope and params, and the answer that the table and the dispatcher
// give alike: the unknown method.
//
// Plain data and pure builders; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json_value.hpp"

namespace telvo::provider_host {

class AnswerSpool;

struct RouteRequest {
  std::string method;
  const json::Value& payload;
  std::string request_id;      // "invalid" when missing or not a text
  std::string correlation_id;  // "invalid" when missing or not a text
  // The payload's `params`, in the payload the route table built from the frame's text: a method
  // that takes its params over (MethodRules::take_params) moves them out instead of copying. None
  // when the payload holds no params.
  json::Value* owned_params = nullptr;
  // The payload's `params` as the frame's text (the payload holds null in their place); only for a
  // method that reads its params from text (RouteTable::answer).
  std::string_view params_text = {};
  // Where a route may spool a large answer (answer_stream.hpp); none: it answers whole.
  AnswerSpool* answer_spool = nullptr;
};

json::Value unknown_method_response(std::string_view request_id, std::string_view correlation_id);
// The compact text of that response, written without building it as a tree.
std::string unknown_method_response_text(std::string_view request_id, std::string_view correlation_id);

}  // namespace telvo::provider_host
