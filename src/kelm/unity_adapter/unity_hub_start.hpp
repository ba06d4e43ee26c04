// Making sure Unity Hub runs before the system opens a Unity editor: the Hub's launch location
// read from its detection details, the running test (its background licensing client) and a
// start that launches the Hub when it does not run and waits up to 90 seconds for it.
//
// The start never fails: callers go on whatever it answers. One process-wide lock ("Unity Hub
// startup") makes concurrent starts take turns, so a Hub launched by one is found by the next.
// Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/io_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "platform/process_table.hpp"

namespace telvo::platform {
class KillOnCloseJob;
}

namespace telvo::kelm {

struct UnityHubLocation {
  enum class Kind { Exe, Package };
  Kind kind = Kind::Exe;
  std::string value;  // Exe: the executable's path; Package: the application user model id
  friend bool operator==(const UnityHubLocation&, const UnityHubLocation&) = default;
};

// The location the detection details ({exe, via, package}) give, or none.
std::optional<UnityHubLocation> parse_unity_hub_location(const json::Value& details);

// The Id of the first "<Application " element of the folder's "AppxManifest.xml", or none.
std::optional<std::string> read_appx_application_id(const std::filesystem::path& package_folder);

// The image names of the Hub's licensing client on this system, lower case:
// "unity.licensing.client.exe" on Windows; on Linux also the same name without ".exe", as the
// Linux Hub calls it (unity_hub_client_win32.cpp, unity_hub_client_posix.cpp).
std::span<const std::string_view> hub_client_image_names();

// Whether the Hub's licensing client runs: a whole image name equal to one of
// hub_client_image_names() with its ASCII letters lowered. A failed listing is false.
bool is_hub_client_running(const platform::ProcessTable& processes);

// Starts the Hub inside this process's kill-on-close job `job` (platform::launch_in_job: it ends
// with this process), with a scrubbed environment and no working folder: the exe form its
// executable without arguments, the package form through the shell ("explorer.exe" with
// "shell:AppsFolder\<id>"), which only Windows has (an error on Linux).
Result<void, core::IoError> launch_unity_hub(const UnityHubLocation& location,
                                             const std::shared_ptr<platform::KillOnCloseJob>& job);

struct UnityHubStarter {
  const platform::ProcessTable& processes;
  const core::Clock& clock;
  std::function<Result<void, core::IoError>(const UnityHubLocation&)> launch;  // empty: nothing is launched
};

// True when the Hub's client runs at the end: at once when it already runs; else, with a
// location, after launching it and seeing the client within 90 s (then 5 s more for it to settle).
bool start_unity_hub(const std::optional<UnityHubLocation>& location, const UnityHubStarter& starter);

}  // namespace telvo::kelm
