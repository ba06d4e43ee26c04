// The connection tools family: "tools.observeConnection" and "tools.actConnection". Each checks
// the payload (exact keys, contract version, kind, identity texts, `params` size), then the tool
// id among the family's known ids and, for an act, the action and the `commandId`; only then is
// the tool table looked at (provider_host/families/shared/tool_routes.hpp for the answers).
//
// Runs on the frame loop's thread; a hand-off's launch or close runs while it answers.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "orchestrator/tool_descriptors.hpp"
#include "provider_host/families/shared/environment_route_checks.hpp"
#include "provider_host/families/shared/tool_routes.hpp"
#include "provider_host/families/shared/tool_tables.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::ExternalToolCommand;

constexpr std::array<tool_routes::ActionName<ExternalToolCommand>, 5> kConnectionActions{{
    {"install", ExternalToolCommand::install},
    {"start", ExternalToolCommand::start},
    {"stop", ExternalToolCommand::stop},
    {"cancel", ExternalToolCommand::cancel},
    {"reinstall", ExternalToolCommand::reinstall},
}};

class ConnectionToolsFamily final : public RouteModule {
 public:
  explicit ConnectionToolsFamily(const RouteFacilities& f) : tools_(f.part<ToolTables>()) {}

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
    std::optional<std::string> id = tool_routes::params_text(call, "toolId");
    if (!id || orchestrator::find_external_tool(*id) == nullptr) return std::nullopt;
    return id;
  }

  std::shared_ptr<orchestrator::ExternalToolHandoff> handoff(std::string_view id) const {
    if (!tools_) return nullptr;
    auto found = tools_->connection.find(id);
    return found == tools_->connection.end() ? nullptr : found->second;
  }

  RouteAnswer observe(const RouteCall& call, const json::Value&) {
    const std::optional<std::string> id = checked_tool_id(call, tool_routes::kObserve);
    if (!id) return call.refuse(kFamily.invalid());
    auto tool = handoff(*id);
    if (!tool) return call.refuse(kFamily.unavailable());
    return tool_routes::tool_answer(call, kFamily, kAnswerKey, tool->observe_external_tool());
  }

  RouteAnswer act(const RouteCall& call, const json::Value&) {
    const std::optional<std::string> id = checked_tool_id(call, tool_routes::kAct);
    const std::optional<std::string> action_name = tool_routes::params_text(call, "action");
    const auto action = action_name ? tool_routes::action_of(kConnectionActions, *action_name) : std::nullopt;
    if (!id || !action) return call.refuse(kFamily.invalid());
    auto tool = handoff(*id);
    if (!tool) return call.refuse(kFamily.unavailable());
    return tool_routes::tool_answer(call, kFamily, kAnswerKey, tool->act_external_tool(*action, *call.command_id()));
  }

  std::shared_ptr<const ToolTables> tools_;
};

}  // namespace

RouteModulePtr make_connection_tools_family(const RouteFacilities& facilities) {
  return std::make_unique<ConnectionToolsFamily>(facilities);
}

}  // namespace telvo::provider_host
