#include "project_manager/installers/tool_installer.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/encoding.hpp"
#include "core/utf16.hpp"
#include "platform/http/url_parts.hpp"
#include "project_manager/installers/installer_codes.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxDeclaredToolBytes = 536'870'912;

bool pinned(const orchestrator::OfficialToolDescriptor& tool) {
  return !tool.download_url.empty() && tool.expected_sha256.size() == 64 && core::is_lower_hex(tool.expected_sha256) &&
         tool.expected_size >= 64 && tool.expected_size <= kMaxDeclaredToolBytes;
}

}  // namespace

fs::path tool_installer_path(const fs::path& provider_data_root, const orchestrator::OfficialToolDescriptor& tool) {
  return provider_data_root / "environment/official-tools" / core::path_from_utf8(tool.id) /
         core::path_from_utf8("v" + std::string(tool.version)) / core::path_from_utf8(tool.installer_file);
}

bool check_tool_installer_redirect(const std::vector<std::string>& hosts, std::string_view target,
                                   std::size_t urls_visited) {
  if (urls_visited > 3) return false;
  const auto to = platform::http::parse_url_parts(target);
  return to && to->scheme == "https" && std::find(hosts.begin(), hosts.end(), to->host) != hosts.end();
}

bool tool_is_running(const platform::ProcessTable* processes, const orchestrator::OfficialToolDescriptor& tool) {
  if (processes == nullptr) return false;
  auto listed = processes->list_processes();
  if (!listed.has_value()) return false;
  return std::any_of(listed->begin(), listed->end(), [&](const platform::ProcessEntry& entry) {
    return core::ascii_lower(entry.image_name) == tool.process_name;
  });
}

std::optional<std::string> install_official_tool(const fs::path& provider_data_root, std::string_view tool_id,
                                                 const ToolInstallerSetup& setup, const VendorInstallerTools& tools,
                                                 DeploymentProgressSink& sink) {
  const orchestrator::OfficialToolDescriptor* tool = setup.find ? setup.find(tool_id) : nullptr;
  if (tool == nullptr) return std::string(installer_codes::kInvalidIntent);
  if (!pinned(*tool) || tools.client == nullptr) return std::string(installer_codes::kInstallerUnavailable);
  VendorInstallerSpec spec;
  spec.installer = tool_installer_path(provider_data_root, *tool);
  spec.stem = std::string(tool->id);
  spec.url = std::string(tool->download_url);
  spec.total_timeout = std::chrono::seconds(3600);
  spec.min_size = tool->expected_size;
  spec.max_size = tool->expected_size;
  spec.max_declared = kMaxDeclaredToolBytes;
  spec.exact_declared = tool->expected_size;
  spec.expected_sha256 = std::string(tool->expected_sha256);
  spec.require_mz = true;
  spec.user_agent = "TELVO-N2";
  spec.redirect = [hosts = setup.redirect_hosts](std::string_view target, std::size_t visited) {
    return check_tool_installer_redirect(hosts, target, visited);
  };
  spec.elevated = tool->elevated;
  spec.blocked_while_running = [processes = setup.processes, tool] { return tool_is_running(processes, *tool); };
  spec.acquisition = [tool](const std::string& sha256) {
    json::Object record;
    record.set("source", json::Value("official"));
    record.set("sourcePage", json::Value(tool->project_page));
    record.set("downloadRoute", json::Value(tool->download_url));
    record.set("toolId", json::Value(tool->id));
    record.set("version", json::Value(tool->version));
    record.set("mirrorEligible", json::Value(tool->mirror_eligible));
    record.set("expectedSize", json::Value(tool->expected_size));
    record.set("expectedSha256", json::Value(tool->expected_sha256));
    record.set("fileSha256", json::Value(sha256));
    return json::Value(std::move(record));
  };
  return run_vendor_installer(spec, tools, sink);
}

}  // namespace telvo::project_manager
