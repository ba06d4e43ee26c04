// The play programs as Linux runs them: on a native root the Steam client's binary below its
// folder and SteamVR's native vrmonitor, else the Windows programs (VRChat is the Windows program
// run by Proton: the process table names a Proton process by its Windows program). PICO Connect
// has no Linux form: its Windows names are kept, so it is simply never found.
#include "project_manager/installers/component_programs.hpp"

namespace telvo::project_manager {
namespace {

constexpr ComponentProgramForms kPrograms[] = {
    {"steam", "steam.exe", "ubuntu12_32/steam", "steam"},
    {"vrchat", "", "", "vrchat.exe"},
    {"steamvr", "bin/win64/vrmonitor.exe", "bin/linux64/vrmonitor", "vrmonitor"},
    {"unity_hub", "", "", ""},
    {"pico_runtime", "PICO Connect.exe", "", "pico connect.exe"},
};

}  // namespace

std::span<const ComponentProgramForms> component_program_table() { return kPrograms; }

}  // namespace telvo::project_manager
