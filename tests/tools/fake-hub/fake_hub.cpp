// A stand-in for Unity Hub in tests: copied to where the Hub's detection looks for its program,
// with a second copy beside it under the name of the Hub's licensing client, the process by
// which the system tells that the Hub runs ("unity.licensing.client", with ".exe" on Windows).
//
// Started under any other name it is the Hub: it appends its process id as a line to
// "hub-starts" beside itself, starts the client copy and stays until killed. Started as the
// client it writes its process id to "client.pid" beside itself and stays until killed (or, on
// Linux, until the Hub ends).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fake_hub_os.hpp"

namespace fs = std::filesystem;

namespace {

bool is_client(const fs::path& program) {
  std::string name = program.filename().string();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name == "unity.licensing.client" || name == "unity.licensing.client.exe";
}

[[noreturn]] void stay() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main() {
  const fs::path self = fake_hub::own_program();
  const fs::path folder = self.parent_path();
  if (is_client(self)) {
    fake_hub::end_with_parent();
    {
      std::ofstream pending(folder / "client.pid.pending", std::ios::trunc);
      pending << fake_hub::own_pid() << "\n";
    }
    fs::rename(folder / "client.pid.pending", folder / "client.pid");
    stay();
  }
  std::ofstream(folder / "hub-starts", std::ios::app) << fake_hub::own_pid() << "\n";
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (is_client(entry.path())) {
      fake_hub::start_program(entry.path());
      break;
    }
  }
  stay();
}
