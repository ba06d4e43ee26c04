// The play programs as Windows installs them.
#include "project_manager/play/system_play_route_control.hpp"

namespace telvo::project_manager {
namespace {

constexpr PlayProgram kPrograms[] = {
    {"steam", "steam.exe", "steam.exe"},
    {"vrchat", "", "vrchat.exe"},
    {"steamvr", "bin/win64/vrmonitor.exe", "vrmonitor.exe"},
    {"pico_runtime", "PICO Connect.exe", "pico connect.exe"},
};

}  // namespace

std::span<const PlayProgram> play_programs() { return kPrograms; }

}  // namespace telvo::project_manager
