#include "platform/elevated_start.hpp"

namespace telvo::platform {

std::shared_ptr<ElevationLauncher> system_elevation_launcher() { return std::make_shared<RefusingElevationLauncher>(); }

}  // namespace telvo::platform
