#include "platform/registry_source.hpp"

namespace telvo::platform {

// Linux has no registry.
std::shared_ptr<const RegistrySource> system_registry_source() { return empty_registry_source(); }

}  // namespace telvo::platform
