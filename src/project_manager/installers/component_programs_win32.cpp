// The play programs as Windows installs them.
#include "project_manager/installers/component_programs.hpp"

namespace telvo::project_manager {
namespace {

constexpr ComponentProgramForms kPrograms[] = {
    {"steam", "steam.exe", "", "steam.exe"},
    {"vrchat", "", "", "vrchat.exe"},
    {"steamvr", "bin/win64/vrmonitor.exe", "", "vrmonitor.exe"},
    {"unity_hub", "", "", ""},
    {"pico_runtime", "PICO Connect.exe", "", "pico connect.exe"},
};

}  // namespace

std::span<const ComponentProgramForms> component_program_table() { return kPrograms; }

}  // namespace telvo::project_manager
