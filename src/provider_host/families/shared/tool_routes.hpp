// What the two tool families (installer tools and connection tools) share: their payload
// shapes, the action names an act takes, the reading of a `params` text and a hand-off's answer.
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
#include "core/result.hpp"
#include "provider_host/families/shared/environment_route_checks.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host::tool_routes {

inline constexpr PayloadShape kObserve{"query", 1, 1, CommandIdRule::none};
inline constexpr PayloadShape kAct{"command", 2, 2, CommandIdRule::identifier};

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

// The text at `params.key`, when it is one.
std::optional<std::string> params_text(const RouteCall& call, std::string_view key);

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
