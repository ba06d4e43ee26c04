#include "provider_host/protocol/host_error.hpp"

namespace telvo::provider_host {

std::string HostError::to_string() const {
  switch (kind) {
    case Kind::Io:
      return "Provider I/O failed: " + detail;
    case Kind::Store:
      return "Provider store failed: " + detail;
    case Kind::Encode:
      return "Provider frame encoding failed: " + detail;
    case Kind::OversizedFrame:
      return "Provider frame exceeded 16 MiB";
    case Kind::AlreadyRunning:
      return detail.empty() ? "another Provider already owns this store"
                            : "another Provider already owns this store; " + detail;
    case Kind::Routes:
      return "Provider route families clash: " + detail;
  }
  return {};
}

}  // namespace telvo::provider_host
