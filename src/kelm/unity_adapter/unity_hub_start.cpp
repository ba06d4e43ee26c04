#include "kelm/unity_adapter/unity_hub_start.hpp"

#include <chrono>
#include <mutex>

#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "platform/detached_process.hpp"
#include "platform/process_runner.hpp"

namespace telvo::kelm {
namespace {

constexpr std::uint64_t kHubManifestLimit = 16u * 1024u * 1024u;

std::mutex& hub_startup_lock() {
  static std::mutex lock;  // "Unity Hub startup"
  return lock;
}

const json::Value* hub_text_member(const json::Value& details, std::string_view key) {
  const json::Value* value = details.get(key);
  return value != nullptr && value->is_string() ? value : nullptr;
}

}  // namespace

std::optional<UnityHubLocation> parse_unity_hub_location(const json::Value& details) {
  const json::Value* exe = hub_text_member(details, "exe");
  if (exe == nullptr) return std::nullopt;
  const json::Value* via = hub_text_member(details, "via");
  if (via == nullptr || via->as_string() != "package") {
    return UnityHubLocation{UnityHubLocation::Kind::Exe, exe->as_string()};
  }
  const json::Value* package = hub_text_member(details, "package");
  if (package == nullptr) return std::nullopt;
  const std::string& full = package->as_string();
  const std::string name = full.substr(0, full.find('_'));
  const std::size_t publisher_at = full.rfind("__");
  if (publisher_at == std::string::npos) return std::nullopt;
  const std::string publisher = full.substr(publisher_at + 2);
  const std::filesystem::path exe_path(core::path_from_utf8(exe->as_string()));
  if (!exe_path.has_parent_path() || !exe_path.parent_path().has_parent_path() ||
      exe_path.parent_path() == exe_path.parent_path().parent_path()) {
    return std::nullopt;
  }
  const std::string application =
      read_appx_application_id(exe_path.parent_path().parent_path()).value_or("UnityHub");
  return UnityHubLocation{UnityHubLocation::Kind::Package, name + "_" + publisher + "!" + application};
}

std::optional<std::string> read_appx_application_id(const std::filesystem::path& package_folder) {
  auto text = core::read_file(package_folder / "AppxManifest.xml", kHubManifestLimit);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  const std::size_t element = text->find("<Application ");
  if (element == std::string::npos) return std::nullopt;
  const std::size_t id = text->find("Id=\"", element);
  if (id == std::string::npos) return std::nullopt;
  const std::size_t start = id + 4;
  const std::size_t end = text->find('"', start);
  std::string value = text->substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (value.empty()) return std::nullopt;
  return value;
}

bool is_hub_client_running(const platform::ProcessTable& processes) {
  auto listed = processes.list_process_names();
  if (!listed) return false;
  for (const platform::ProcessName& entry : *listed) {
    const std::string name = core::ascii_lower(entry.image_name);
    for (std::string_view client : hub_client_image_names()) {
      if (name == client) return true;
    }
  }
  return false;
}

Result<void, core::IoError> launch_unity_hub(const UnityHubLocation& location,
                                             const std::shared_ptr<platform::KillOnCloseJob>& job) {
  if (location.kind == UnityHubLocation::Kind::Package) {
    TELVO_TRY_VOID(platform::launch_package_application(job, location.value, platform::child_environment_scrub_list()));
    return {};
  }
  TELVO_TRY_VOID(platform::launch_in_job(job, core::path_from_utf8(location.value), {},
                                         platform::child_environment_scrub_list()));
  return {};
}

bool start_unity_hub(const std::optional<UnityHubLocation>& location, const UnityHubStarter& starter) {
  std::lock_guard lock(hub_startup_lock());
  if (is_hub_client_running(starter.processes)) return true;
  if (!location || !starter.launch || !starter.launch(*location)) return false;
  const auto launched = starter.clock.monotonic_now();
  for (;;) {
    if (starter.clock.monotonic_now() - launched >= std::chrono::seconds(90)) return false;
    if (is_hub_client_running(starter.processes)) {
      starter.clock.sleep_for(std::chrono::seconds(5));
      return true;
    }
    starter.clock.sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace telvo::kelm
