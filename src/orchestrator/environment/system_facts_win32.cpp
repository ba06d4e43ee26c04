#include "orchestrator/environment/system_facts.hpp"

namespace telvo::orchestrator {

// Windows keeps its version and its display adapters in the registry, which was read first.
StandInOsFacts stand_in_os_facts(const LinuxSystemSources&) { return {}; }
std::vector<std::string> stand_in_display_adapters(const LinuxSystemSources&) { return {}; }

}  // namespace telvo::orchestrator
