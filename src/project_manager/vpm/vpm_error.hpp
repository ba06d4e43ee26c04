// The error of the VPM library: a display text. The backend turns it into its AppErrorV1 records
// with a context ("loading project: {display}").
#pragma once

#include <string>

namespace telvo::project_manager::vpm {

struct VpmError {
  std::string message;
  const std::string& display() const { return message; }
};

}  // namespace telvo::project_manager::vpm
