// The connection tools family: "tools.observeConnection" and "tools.actConnection". Each reads
// its params record and checks the rest of the payload (exact keys, contract version, identity
// texts, an act's `commandId`), then the tool id among the family's known ids and, for an act, the
// action; only then is the tool table looked at (provider_host/families/shared/tool_routes.hpp).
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
    bind.method("tools.observeConnection", this, &ConnectionToolsFamily::observe, MethodRules{.kind = "query"});
    bind.method("tools.actConnection", this, &ConnectionToolsFamily::act,
                MethodRules{.kind = "command", .command_id = true});
  }

 private:
  static constexpr const EnvironmentFamily& kFamily = environment_families::kConnectionTools;
  static constexpr std::string_view kAnswerKey = "toolConnection";

  static bool known(const std::string& id) { return orchestrator::find_external_tool(id) != nullptr; }

  std::shared_ptr<orchestrator::ExternalToolHandoff> handoff(std::string_view id) const {
    if (!tools_) return nullptr;
    auto found = tools_->connection.find(id);
    return found == tools_->connection.end() ? nullptr : found->second;
  }

  RouteAnswer observe(const RouteCall& call, tool_routes::ObserveParams params) {
    if (!tool_routes::observe_payload_fits(call) || !known(params.tool_id)) return call.refuse(kFamily.invalid());
    auto tool = handoff(params.tool_id);
    if (!tool) return call.refuse(kFamily.unavailable());
    return tool_routes::tool_answer(call, kFamily, kAnswerKey, tool->observe_external_tool());
  }

  RouteAnswer act(const RouteCall& call, tool_routes::ActParams params) {
    const auto action = tool_routes::action_of(kConnectionActions, params.action);
    if (!tool_routes::act_payload_fits(call) || !known(params.tool_id) || !action) {
      return call.refuse(kFamily.invalid());
    }
    auto tool = handoff(params.tool_id);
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
