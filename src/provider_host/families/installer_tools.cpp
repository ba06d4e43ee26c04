// The installer tools family: "tools.observeInstaller" and "tools.actInstaller". Each reads its
// params record and checks the rest of the payload (exact keys, contract version, identity texts,
// an act's `commandId`), then the tool id among the family's known ids and, for an act, the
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

using orchestrator::InstallerToolCommand;

constexpr std::array<tool_routes::ActionName<InstallerToolCommand>, 3> kInstallerActions{{
    {"start", InstallerToolCommand::start},
    {"stop", InstallerToolCommand::stop},
    {"cancel", InstallerToolCommand::cancel},
}};

class InstallerToolsFamily final : public RouteModule {
 public:
  explicit InstallerToolsFamily(const RouteFacilities& f) : tools_(f.part<ToolTables>()) {}

  void bind(RouteBinder& bind) override {
    bind.route_own_methods();
    bind.invalid_params(kFamily.invalid());
    bind.method("tools.observeInstaller", this, &InstallerToolsFamily::observe, MethodRules{.kind = "query"});
    bind.method("tools.actInstaller", this, &InstallerToolsFamily::act,
                MethodRules{.kind = "command", .command_id = true});
  }

 private:
  static constexpr const EnvironmentFamily& kFamily = environment_families::kInstallerTools;
  static constexpr std::string_view kAnswerKey = "installerTool";

  static bool known(const std::string& id) { return orchestrator::find_official_tool(id) != nullptr; }

  std::shared_ptr<orchestrator::InstallerToolHandoff> handoff(std::string_view id) const {
    if (!tools_) return nullptr;
    auto found = tools_->installer.find(id);
    return found == tools_->installer.end() ? nullptr : found->second;
  }

  RouteAnswer observe(const RouteCall& call, tool_routes::ObserveParams params) {
    if (!tool_routes::observe_payload_fits(call) || !known(params.tool_id)) return call.refuse(kFamily.invalid());
    auto tool = handoff(params.tool_id);
    if (!tool) return call.refuse(kFamily.unavailable());
    return tool_routes::tool_answer(call, kFamily, kAnswerKey, tool->observe_installer_tool());
  }

  RouteAnswer act(const RouteCall& call, tool_routes::ActParams params) {
    const auto action = tool_routes::action_of(kInstallerActions, params.action);
    if (!tool_routes::act_payload_fits(call) || !known(params.tool_id) || !action) {
      return call.refuse(kFamily.invalid());
    }
    auto tool = handoff(params.tool_id);
    if (!tool) return call.refuse(kFamily.unavailable());
    return tool_routes::tool_answer(call, kFamily, kAnswerKey, tool->act_installer_tool(*action, *call.command_id()));
  }

  std::shared_ptr<const ToolTables> tools_;
};

}  // namespace

RouteModulePtr make_installer_tools_family(const RouteFacilities& facilities) {
  return std::make_unique<InstallerToolsFamily>(facilities);
}

}  // namespace telvo::provider_host
