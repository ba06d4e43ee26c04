// The installer tools family: "tools.observeInstaller" and "tools.actInstaller". Each checks the
// payload (exact keys, contract version, kind, identity texts, `params` size), then the tool id
// among the family's known ids and, for an act, the action and the `commandId`; only then is the
// tool table looked at (provider_host/families/shared/tool_routes.hpp for the answers).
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
    std::optional<std::string> id = tool_routes::params_text(call, "toolId");
    if (!id || orchestrator::find_official_tool(*id) == nullptr) return std::nullopt;
    return id;
  }

  std::shared_ptr<orchestrator::InstallerToolHandoff> handoff(std::string_view id) const {
    if (!tools_) return nullptr;
    auto found = tools_->installer.find(id);
    return found == tools_->installer.end() ? nullptr : found->second;
  }

  RouteAnswer observe(const RouteCall& call, const json::Value&) {
    const std::optional<std::string> id = checked_tool_id(call, tool_routes::kObserve);
    if (!id) return call.refuse(kFamily.invalid());
    auto tool = handoff(*id);
    if (!tool) return call.refuse(kFamily.unavailable());
    return tool_routes::tool_answer(call, kFamily, kAnswerKey, tool->observe_installer_tool());
  }

  RouteAnswer act(const RouteCall& call, const json::Value&) {
    const std::optional<std::string> id = checked_tool_id(call, tool_routes::kAct);
    const std::optional<std::string> action_name = tool_routes::params_text(call, "action");
    const auto action = action_name ? tool_routes::action_of(kInstallerActions, *action_name) : std::nullopt;
    if (!id || !action) return call.refuse(kFamily.invalid());
    auto tool = handoff(*id);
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
