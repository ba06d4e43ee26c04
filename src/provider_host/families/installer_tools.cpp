// The two tool families: installer tools ("tools.observeInstaller", "tools.actInstaller") and
// connection tools ("tools.observeConnection", "tools.actConnection"). Each checks the payload
// (exact keys, contract version, kind, identity texts, `params` size), then the tool id among the
// family's known ids and, for an act, the action and the `commandId`; only then is the tool table
// looked at. A hand-off's failure reason "invalid_command" is the family's invalid command, any
// other its unavailable answer; the tool's own problems travel inside the snapshot.
//
// Runs on the frame loop's thread; a hand-off's launch or close runs while it answers.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json_codec.hpp"
#include "orchestrator/tool_descriptors.hpp"
#include "provider_host/families/shared/environment_route_checks.hpp"
#include "provider_host/families/shared/tool_tables.hpp"
#include "provider_host/host/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::ExternalToolCommand;
using orchestrator::InstallerToolCommand;

constexpr PayloadShape kObserve{"query", 1, 1, CommandIdRule::none};
constexpr PayloadShape kAct{"command", 2, 2, CommandIdRule::identifier};

template <typename Command>
struct ActionName {
  std::string_view name;
  Command command;
};

constexpr std::array<ActionName<InstallerToolCommand>, 3> kInstallerActions{{
    {"start", InstallerToolCommand::start},
    {"stop", InstallerToolCommand::stop},
    {"cancel", InstallerToolCommand::cancel},
}};
constexpr std::array<ActionName<ExternalToolCommand>, 5> kConnectionActions{{
    {"install", ExternalToolCommand::install},
    {"start", ExternalToolCommand::start},
    {"stop", ExternalToolCommand::stop},
    {"cancel", ExternalToolCommand::cancel},
    {"reinstall", ExternalToolCommand::reinstall},
}};

template <typename Command, std::size_t N>
std::optional<Command> action_of(const std::array<ActionName<Command>, N>& actions, std::string_view name) {
  for (const auto& action : actions) {
    if (action.name == name) return action.command;
  }
  return std::nullopt;
}

// The text at `params.key`, when it is one.
std::optional<std::string> params_text(const RouteCall& call, std::string_view key) {
  const json::Value* params = call.request.payload.get("params");
  const json::Value* value = params == nullptr ? nullptr : params->get(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// A hand-off's answer: its snapshot under `key`, or its failure reason as the family's error.
template <typename Snapshot>
json::Value tool_answer(const RouteCall& call, const EnvironmentFamily& family, std::string_view key,
                        const Result<Snapshot, std::string>& outcome) {
  if (!outcome.has_value()) {
    return call.fail(outcome.error() == "invalid_command" ? family.invalid_command() : family.unavailable());
  }
  json::Object value;
  value.insert(std::string(key), json::to_value(*outcome).value_or(json::Value()));
  return success_response(call.request.request_id, json::Value(std::move(value)));
}

class InstallerToolsFamily final : public RouteModule {
 public:
  explicit InstallerToolsFamily(const RouteFacilities& f) : tools_(f.tools) {}

  void bind(RouteBinder& bind) override {
    bind.route_own_methods();
    bind.invalid_params(kFamily.invalid());
    const MethodRules own_checks{.params = ParamsForm::value_or_null};
    bind.method("tools.observeInstaller", this, &InstallerToolsFamily::observe, own_checks);
    bind.method("tools.actInstaller", this, &InstallerToolsFamily::act, own_checks);
  }

 private:
  static constexpr const EnvironmentFamily& kFamily = environment_families::kInstallerTools;
  static constexpr std::string_view kAnswerKey = "installerTool";

  // The known tool id of the request, when the payload fits `shape`.
  static std::optional<std::string> checked_tool_id(const RouteCall& call, const PayloadShape& shape) {
    if (!payload_fits(call.request.payload, shape)) return std::nullopt;
    std::optional<std::string> id = params_text(call, "toolId");
    if (!id || orchestrator::find_official_tool(*id) == nullptr) return std::nullopt;
    return id;
  }

  std::shared_ptr<orchestrator::InstallerToolHandoff> handoff(std::string_view id) const {
    if (!tools_) return nullptr;
    auto found = tools_->installer.find(id);
    return found == tools_->installer.end() ? nullptr : found->second;
  }

  json::Value observe(const RouteCall& call, const json::Value&) {
    const std::optional<std::string> id = checked_tool_id(call, kObserve);
    if (!id) return call.fail(kFamily.invalid());
    auto tool = handoff(*id);
    if (!tool) return call.fail(kFamily.unavailable());
    return tool_answer(call, kFamily, kAnswerKey, tool->observe_installer_tool());
  }

  json::Value act(const RouteCall& call, const json::Value&) {
    const std::optional<std::string> id = checked_tool_id(call, kAct);
    const std::optional<std::string> action_name = params_text(call, "action");
    const auto action = action_name ? action_of(kInstallerActions, *action_name) : std::nullopt;
    if (!id || !action) return call.fail(kFamily.invalid());
    auto tool = handoff(*id);
    if (!tool) return call.fail(kFamily.unavailable());
    return tool_answer(call, kFamily, kAnswerKey, tool->act_installer_tool(*action, *call.command_id()));
  }

  std::shared_ptr<const ToolTables> tools_;
};

class ConnectionToolsFamily final : public RouteModule {
 public:
  explicit ConnectionToolsFamily(const RouteFacilities& f) : tools_(f.tools) {}

  void bind(RouteBinder& bind) override {
    bind.route_own_methods();
    bind.invalid_params(kFamily.invalid());
    const MethodRules own_checks{.params = ParamsForm::value_or_null};
    bind.method("tools.observeConnection", this, &ConnectionToolsFamily::observe, own_checks);
    bind.method("tools.actConnection", this, &ConnectionToolsFamily::act, own_checks);
  }

 private:
  static constexpr const EnvironmentFamily& kFamily = environment_families::kConnectionTools;
  static constexpr std::string_view kAnswerKey = "toolConnection";

  static std::optional<std::string> checked_tool_id(const RouteCall& call, const PayloadShape& shape) {
    if (!payload_fits(call.request.payload, shape)) return std::nullopt;
    std::optional<std::string> id = params_text(call, "toolId");
    if (!id || orchestrator::find_external_tool(*id) == nullptr) return std::nullopt;
    return id;
  }

  std::shared_ptr<orchestrator::ExternalToolHandoff> handoff(std::string_view id) const {
    if (!tools_) return nullptr;
    auto found = tools_->connection.find(id);
    return found == tools_->connection.end() ? nullptr : found->second;
  }

  json::Value observe(const RouteCall& call, const json::Value&) {
    const std::optional<std::string> id = checked_tool_id(call, kObserve);
    if (!id) return call.fail(kFamily.invalid());
    auto tool = handoff(*id);
    if (!tool) return call.fail(kFamily.unavailable());
    return tool_answer(call, kFamily, kAnswerKey, tool->observe_external_tool());
  }

  json::Value act(const RouteCall& call, const json::Value&) {
    const std::optional<std::string> id = checked_tool_id(call, kAct);
    const std::optional<std::string> action_name = params_text(call, "action");
    const auto action = action_name ? action_of(kConnectionActions, *action_name) : std::nullopt;
    if (!id || !action) return call.fail(kFamily.invalid());
    auto tool = handoff(*id);
    if (!tool) return call.fail(kFamily.unavailable());
    return tool_answer(call, kFamily, kAnswerKey, tool->act_external_tool(*action, *call.command_id()));
  }

  std::shared_ptr<const ToolTables> tools_;
};

}  // namespace

RouteModulePtr make_installer_tools_family(const RouteFacilities& facilities) {
  return std::make_unique<InstallerToolsFamily>(facilities);
}

RouteModulePtr make_connection_tools_family(const RouteFacilities& facilities) {
  return std::make_unique<ConnectionToolsFamily>(facilities);
}

}  // namespace telvo::provider_host
