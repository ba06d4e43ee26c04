#include "project_manager/installers/trust_checks.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_signature_verifier.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;

TEST(TrustChecks, SignerMustMatchAnEntryExactlyOnAnAbsoluteRegularFile) {
  testing::TempDir dir;
  testing::FakeSignatureVerifier verifier;
  struct Case {
    std::string contents;
    std::string signer;  // "" unsigned
    std::span<const std::string_view> set;
    bool accepted;
  };
  const Case cases[] = {
      {"steam", "Valve Corp.", kSteamSigners, true},
      {"steam-long", "Valve Corporation", kSteamSigners, false},
      {"steam-case", "valve corp.", kSteamSigners, false},
      {"steam-blank", "Valve Corp. ", kSteamSigners, false},
      {"unity-sf", "Unity Technologies SF", kUnityVendorSigners, true},
      {"unity-sf-china", "Unity Technologies SF", kUnityChinaSigners, false},
      {"unity-china", "优三缔科技（上海）有限公司", kUnityChinaSigners, true},
      {"unity-china-global", "优三缔科技（上海）有限公司", kUnityVendorSigners, false},
      {"pico-untrusted", "untrusted", kPicoSigners, false},
      {"unsigned", "", kPicoSigners, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    const fs::path path = dir / ("f" + std::to_string(index++));
    std::ofstream(path) << c.contents;
    if (!c.signer.empty()) verifier.sign(c.contents, c.signer);
    auto file = core::open_regular_file(path);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(verify_installer_signer(verifier, path, *file, c.set), c.accepted);
  }

  // A relative path is refused before the verifier is asked.
  verifier.checks = 0;
  auto file = core::open_regular_file(dir / "f0");
  EXPECT_FALSE(verify_installer_signer(verifier, "f0", *file, kSteamSigners));
  EXPECT_EQ(verifier.checks, 0);
}

TEST(TrustChecks, Md5StreamsAndStartsOver) {
  Md5 md5;
  md5.update("The quick brown fox ");
  md5.update("jumps over the lazy dog");
  EXPECT_EQ(md5.finish_hex(), "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(md5.finish_hex(), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace telvo::project_manager
