// The process entry of kelm-provider.
//
// First the standard streams: a missing one is taken by the null device before any file is
// opened, and without standard output the process refuses at once. One-shot commands
// (`--component-identity`, `--version`, `--help` or `-h`) answer on standard output and end.
// Otherwise: record the build identity, require exactly `--database <absolute-path>` and a
// standard input, put the process into its kill-on-close job, build the environment-dependent
// parts, and run the host until it stops. A fatal start-up or host error writes "TELVO KELM
// module failed: {text}" on standard error and exits with code 1, and a refused start removes
// what it made; a stop by SIGINT, SIGTERM, SIGHUP or SIGQUIT (the console's Ctrl-C, Ctrl-Break or
// close on Windows) is told by one line there too, naming the tasks it cuts off. Runs on the main
// thread; the process ends through std::_Exit after the host so that no static destructor runs
// under live task threads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace telvo::kelm_provider {

inline constexpr const char* kVersion = "0.4.0";

// The commit the binary was built from, generated at build time (cmake/BuildRevision.cmake): 40
// lower-case hex digits, or empty when unknown.
std::string build_revision();

// {"schemaVersion":"0.1","component":"kelm","version":"0.4.0","build":…,"bdlWrite":"0.11",
//  "dataRecoveryAbi":"kelm-data/0.1","serviceBuildId":…}
std::string component_identity_line();

// What --help writes: the usage line, the other forms, and the TELVO_ variables with their use.
std::string help_text();

// The task database path from the arguments after the program name: exactly "--database" and
// an absolute path; otherwise the start-up error text.
Result<std::filesystem::path, std::string> parse_database_arg(const std::vector<std::string>& args);

int provider_main(int argc, char** argv);

}  // namespace telvo::kelm_provider
