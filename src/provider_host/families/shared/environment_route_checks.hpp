// What the environment-side route families share: their codes and message keys, and the payload
// checks they run before looking at their service (exact key set, contract version, `kind`,
// identity texts, parameter object size, `commandId` rule), in that order. Every failed check is
// the family's invalid-parameters answer; the routes never attach `params` to an error record.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

// One environment-side family: "telvo.<word>." codes, its message keys, and the reason word of
// its invalid-parameters code ("invalid_params", or "invalid_intent" for network and deployment).
struct EnvironmentFamily {
  std::string_view code_prefix;       // "telvo.network."
  std::string_view invalid_reason;    // "invalid_params" | "invalid_intent"
  std::string_view message_key;       // the key of every refusal of the family
  std::string_view unavailable_key;   // the key of its unavailable answer (usually message_key)

  // "<prefix><reason>" with category "validation" (or "unavailable" for "unavailable").
  RouteError error(std::string_view reason) const;
  RouteError invalid() const { return error(invalid_reason); }
  RouteError invalid_command() const { return error("invalid_command"); }
  RouteError unavailable() const { return error("unavailable"); }
  // A domain operation's own code (a bare code text) with the family's key, category "validation".
  RouteError error_with_code(std::string_view code) const {
    return RouteError{std::string(code), std::string(message_key), "validation"};
  }
};

namespace environment_families {
inline constexpr EnvironmentFamily kNetwork{"telvo.network.", "invalid_intent", "errors.network.failed",
                                            "errors.network.failed"};
inline constexpr EnvironmentFamily kScenario{"telvo.scenario.", "invalid_params", "errors.scenario.failed",
                                             "errors.scenario.failed"};
inline constexpr EnvironmentFamily kInstallerTools{"telvo.installer_tool.", "invalid_params",
                                                   "errors.externalTool.unavailable",
                                                   "errors.externalTool.unavailable"};
inline constexpr EnvironmentFamily kConnectionTools{"telvo.external_tool.", "invalid_params",
                                                    "errors.externalTool.unavailable",
                                                    "errors.externalTool.unavailable"};
inline constexpr EnvironmentFamily kTerms{"telvo.terms.", "invalid_params", "errors.terms.failed",
                                          "errors.terms.failed"};
inline constexpr EnvironmentFamily kDeployment{"telvo.deployment.", "invalid_intent", "errors.deployment.failed",
                                               "errors.deployment.failed"};
inline constexpr EnvironmentFamily kManagerApps{"telvo.manager_apps.", "invalid_params",
                                                "errors.playSession.unavailable", "errors.playSession.unavailable"};
inline constexpr EnvironmentFamily kGameWindow{"telvo.game_window.", "invalid_params",
                                               "errors.gameWindow.invalidParams", "errors.gameWindow.unavailable"};
inline constexpr EnvironmentFamily kPlay{"telvo.play_session.", "invalid_params", "errors.playSession.unavailable",
                                         "errors.playSession.unavailable"};
}  // namespace environment_families

// How a family's `commandId` is checked.
enum class CommandIdRule : std::uint8_t {
  none,              // a query: the key set has no `commandId`
  identifier,        // 1 to 128 bytes of ASCII letters, digits, "-", ".", ":", "_"
  terms_identifier,  // the same, 1 to 256 bytes
  printable,         // 1 to 128 bytes of UTF-8 without control characters
};

// The payload a method takes.
struct PayloadShape {
  std::string_view kind;  // "query" or "command", exact case
  std::size_t min_params = 0;
  std::size_t max_params = 0;
  CommandIdRule command_id = CommandIdRule::none;
};

// Whether the payload passes the checks in order: exact key set (`contractVersion`, `requestId`,
// `correlationId`, `kind`, `method`, `params`, plus `commandId` for a shape with a rule), contract
// version "0.1", `kind`, non-empty identity texts, a `params` object of min..max members, the
// `commandId` rule.
bool payload_fits(const json::Value& payload, const PayloadShape& shape);

// The first four of those checks only: key set (with `commandId` when `with_command_id`),
// contract version, `kind`, identity texts; `params` and `commandId` may hold anything.
bool payload_head_fits(const json::Value& payload, std::string_view kind, bool with_command_id);

bool fits_command_id_rule(std::string_view command_id, CommandIdRule rule);

// A success value of one member: {key: record}.
json::Value value_under(std::string_view key, json::Value record);

}  // namespace telvo::provider_host
