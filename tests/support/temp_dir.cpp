#include "support/temp_dir.hpp"

#include <chrono>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/tree_removal.hpp"

namespace telvo::testing {

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  // A name nobody else holds: creating an existing folder fails, and another name is tried.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("telvo-test-" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no fresh temporary folder could be made");
}

TempDir::~TempDir() {
  // Not std::filesystem::remove_all: under Wine, libstdc++'s has looped for ever on a tree whose
  // files a finishing worker had just closed. The system's own removal is bounded; a file still
  // held gets a few more tries, then the folder is left behind.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (core::remove_tree_no_follow(path_).has_value()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace telvo::testing
