// The environment-dependent parts of the process, built once at start-up from the environment
// variables (TELVO_PROVIDER_DATA, TELVO_UNITY_EDITOR, TELVO_WAREHOUSE_ROOT,
// TELVO_WAREHOUSE_DEFAULT_MODE, TELVO_UNITY_EDITORS_ROOT, TELVO_PROJECT_ROOT,
// TELVO_LEGACY_TASK_DB, TELVO_REGISTRY_FILE) and the user's well-known folders.
//
// The data folder's lock is taken first, before anything in the folder is opened, and handed to
// the host with the inputs. Only the library database is required: without an absolute
// TELVO_PROVIDER_DATA, with the folder's lock held by another provider or not to be taken, or
// when bdl/bdl.db does not open, start-up fails with a text that says why and what to do. Every
// optional part that is not configured or not valid is left out, some with one "TELVO provider:
// ..." line through `diagnostic`, and stays out for the life of the process. A value taken as it
// is (a warehouse root, an explicit editor, the project and editors roots) that will make work
// fail later gets one such line too, naming the variable and what will fail. The texts are those
// of kelm_provider/startup_lines.hpp. Main thread, before the host starts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostics.hpp"
#include "core/result.hpp"
#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "platform/registry_source.hpp"
#include "provider_host/routing/host_inputs.hpp"

namespace telvo::kelm_provider {

using Diagnostic = core::DiagnosticSink;

// The name of the VPM library in the backend lines.
inline constexpr std::string_view kVpmLibraryName = "telvo-vpm";

// The data folder TELVO_PROVIDER_DATA names. Unset, not valid Unicode, empty or not absolute (on
// Windows a drive letter or a network share is needed), it is the start-up error that names the
// variable and says what to do; the texts of an unset and of a non-Unicode variable begin as
// "environment variable not found" and "environment variable was not valid unicode: ".
Result<std::filesystem::path, std::string> read_provider_data(const platform::EnvLookup& env);

// Everything but the task database path and the legacy task database. A library database that
// does not open fails with the store's text followed by the file or folder at fault and what to
// do (a damaged file, another program's or a newer version's, a folder that cannot be written).
Result<provider_host::HostInputs, std::string> build_environment(const platform::EnvLookup& env,
                                                                 const platform::KnownFolders& folders,
                                                                 const Diagnostic& diagnostic);

// After a refused start (build_environment's own refusals do it themselves): closes what `inputs`
// holds and removes what building them made in the data folder (HostInputs::made_at_start), the
// files while the data folder's lock is still held, then the folders once empty; what cannot be
// removed stays.
void remove_what_a_refused_start_made(provider_host::HostInputs inputs);

// TELVO_LEGACY_TASK_DB as it is, handed to the host unchanged; a value that names no file gets a
// line saying that nothing is imported from it.
std::optional<std::filesystem::path> read_legacy_task_db_env(const platform::EnvLookup& env,
                                                             const Diagnostic& diagnostic);

// The registry facts named by TELVO_REGISTRY_FILE (an absolute path to the JSON form of
// platform/registry_source.hpp); the system's registry when it is unset (none on Linux), and the
// empty registry with one diagnostic line when it is not absolute or cannot be read.
std::shared_ptr<const platform::RegistrySource> read_registry_env(const platform::EnvLookup& env,
                                                                  const Diagnostic& diagnostic);

// The debug form of a value (core::debug_text): in double quotes, invalid bytes as \xHH (upper-case
// hex), quotes, backslashes and control characters escaped. Other lines show values by
// core::shown_text, the same escapes without the quotes.
std::string debug_os_string(std::string_view bytes);

}  // namespace telvo::kelm_provider
