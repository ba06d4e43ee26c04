// The play programs as Linux runs them: the native Steam client below its folder, SteamVR's
// native vrmonitor, VRChat the Windows program run by Proton (the process table names a Proton
// process by its Windows program). PICO Connect has no Linux form: its Windows names are kept, so
// it is simply never found.
#include "project_manager/play/system_play_route_control.hpp"

namespace telvo::project_manager {
namespace {

constexpr PlayProgram kPrograms[] = {
    {"steam", "ubuntu12_32/steam", "steam"},
    {"vrchat", "", "vrchat.exe"},
    {"steamvr", "bin/linux64/vrmonitor", "vrmonitor"},
    {"pico_runtime", "PICO Connect.exe", "pico connect.exe"},
};

}  // namespace

std::span<const PlayProgram> play_programs() { return kPrograms; }

}  // namespace telvo::project_manager
