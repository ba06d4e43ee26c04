#include <gtest/gtest.h>

#include <fstream>

#include "project_manager/installers/trust_checks.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

TEST(TrustChecksLinux, TheSystemsVerifierIsNotAvailableAndConfirmsNothing) {
  testing::TempDir dir;
  std::ofstream(dir / "f0") << "steam";
  auto file = core::open_regular_file(dir / "f0");
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE(platform::system_signature_verifier().available());
  EXPECT_FALSE(verify_installer_signer(platform::system_signature_verifier(), dir / "f0", *file, kSteamSigners));
}

}  // namespace
}  // namespace telvo::project_manager
