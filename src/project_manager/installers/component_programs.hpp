// The program files of the play software components as this system installs them, one table per
// system (component_programs_win32.cpp, component_programs_posix.cpp): the program below the
// detected location (the Windows program of the executable presence facts), on Linux also the
// native form that stands in for it on a native root, and the lower-case image name of the
// program's process.
//
// Immutable data; any thread.
#pragma once

#include <span>
#include <string_view>

namespace telvo::project_manager {

struct ComponentProgramForms {
  std::string_view component;     // the check id
  std::string_view program;       // "/"-separated below the location; empty: the location itself
  std::string_view native;        // Linux: the program below a native root; empty: none
  std::string_view process_name;  // empty: no process is looked for
};

std::span<const ComponentProgramForms> component_program_table();

}  // namespace telvo::project_manager
