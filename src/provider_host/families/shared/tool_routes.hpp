// What the two tool families (installer tools and connection tools) share: their params records,
// the payload checks the params leave (keys, contract version, kind, identity texts, an act's
// `commandId`), the action names an act takes and a hand-off's answer.
// A hand-off's failure reason "invalid_command" is the family's invalid command, any other its
// unavailable answer; the tool's own problems travel inside the snapshot.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "provider_host/families/shared/environment_route_checks.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host::tool_routes {

// An observe's params: the tool's id, nothing else.
struct ObserveParams {
  std::string tool_id;
};
TELVO_JSON_DECLARE_RECORD(ObserveParams);

// An act's params: the tool's id and the action's name, nothing else.
struct ActParams {
  std::string tool_id;
  std::string action;
};
TELVO_JSON_DECLARE_RECORD(ActParams);

// Whether the payload's keys (`params` read by the binder), contract version, kind and identity
// texts fit an observe: a query without `commandId`.
bool observe_payload_fits(const RouteCall& call);
// The same for an act: a command whose `commandId` is an identifier of 1 to 128 bytes.
bool act_payload_fits(const RouteCall& call);

template <typename Command>
struct ActionName {
  std::string_view name;
  Command command;
};

template <typename Command, std::size_t N>
std::optional<Command> action_of(const std::array<ActionName<Command>, N>& actions, std::string_view name) {
  for (const auto& action : actions) {
    if (action.name == name) return action.command;
  }
  return std::nullopt;
}

// A hand-off's answer: its snapshot under `key`, or its failure reason as the family's error.
template <typename Snapshot>
RouteAnswer tool_answer(const RouteCall& call, const EnvironmentFamily& family, std::string_view key,
                        const Result<Snapshot, std::string>& outcome) {
  if (!outcome.has_value()) {
    return call.refuse(outcome.error() == "invalid_command" ? family.invalid_command() : family.unavailable());
  }
  return value_under(key, json::to_value(*outcome).value_or(json::Value()));
}

}  // namespace telvo::provider_host::tool_routes
