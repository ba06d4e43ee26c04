#include "provider_host/host/build_identity.hpp"

#include <mutex>

namespace telvo::provider_host {

namespace {

std::mutex identity_mutex;
std::string identity;  // under identity_mutex; empty until recorded

}  // namespace

std::string format_service_build_id(std::string_view version, std::optional<std::string_view> build) {
  std::string id = "kelm/";
  id.append(version);
  id.push_back('@');
  id.append(build ? *build : std::string_view("unknown"));
  return id;
}

bool record_build_identity(std::string_view version, std::optional<std::string_view> build) {
  std::string id = format_service_build_id(version, build);
  std::lock_guard lock(identity_mutex);
  if (!identity.empty()) return false;
  identity = std::move(id);
  return true;
}

std::string current_build_identity() {
  std::lock_guard lock(identity_mutex);
  return identity;
}

}  // namespace telvo::provider_host
