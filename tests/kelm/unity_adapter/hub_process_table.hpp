// A process table for the Unity Hub start tests: one unrelated process, and the Hub's client
// under the name `client` once `running` is set.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "kelm/unity_adapter/unity_hub_start.hpp"
#include "platform/process_table.hpp"

namespace telvo::kelm {

class HubTable final : public platform::ProcessTable {
 public:
  std::atomic<bool> running{false};
  std::atomic<bool> fail{false};
  std::string client = "Unity.Licensing.Client.exe";
  Result<std::vector<platform::ProcessEntry>, platform::OsError> list_processes() const override {
    if (fail) return unexpected(platform::OsError::from_code(13));
    std::vector<platform::ProcessEntry> entries(1);
    entries[0].image_name = "bash";
    if (running) {
      entries.emplace_back();
      entries.back().image_name = client;
    }
    return entries;
  }
  Result<platform::ProcessIdentity, platform::OsError> read_process_identity(std::uint32_t) const override {
    return unexpected(platform::OsError::from_code(3));
  }
};

// Whether the Hub counts as running while its client runs under the image name `name`.
inline bool hub_client_counts_as(const std::string& name) {
  HubTable table;
  table.running = true;
  table.client = name;
  return is_hub_client_running(table);
}

}  // namespace telvo::kelm
