// Scope rule, the two tree fingerprints (order, links, special files) and the digest cache.
#include <gtest/gtest.h>

#include <functional>

#include "core/sha256.hpp"
#include "project_manager/tree_fingerprint.hpp"
#include "project_test_support.hpp"
#include "support/power_loss.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

const std::vector<std::string> kFingerprintScopes = {"Assets", "Packages", "ProjectSettings"};

std::string le64(std::uint64_t n) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(n >> (8 * i));
  return out;
}

TEST(SnapshotScope, Rule) {
  for (const char* ok : {"Assets", "Assets/Sub.d", "vpm-manifest.json", "./Assets", "a.b/c"}) {
    EXPECT_TRUE(validate_snapshot_scope(ok)) << ok;
  }
  for (const char* bad : {"", "Packages/", "/Assets", "\\Assets", "Assets\\Sub", "C:Assets",
                          "a/../b", "a..b", ".", "./.", ".telvo", ".telvo/snapshots",
                          "./.telvo/x"}) {
    auto r = validate_snapshot_scope(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, core::IoErrc::InvalidInput);
    EXPECT_EQ(r.error().to_string(), "invalid snapshot scope");
  }
}

TEST(TreeFingerprint, MissingRootIsNoneAndEmptyScopesHashTheTagAlone) {
  testing::TempDir dir;
  auto none = compute_project_tree_fingerprint(dir / "missing", kFingerprintScopes);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(*compute_cached_tree_fingerprint(dir / "missing", kFingerprintScopes));

  EXPECT_EQ(**compute_project_tree_fingerprint(dir.path(), kFingerprintScopes),
            "sha256:" + core::sha256_hex(std::string_view("telvo-project-tree-v1\0", 22)));
  EXPECT_EQ(**compute_cached_tree_fingerprint(dir.path(), kFingerprintScopes),
            "telvo-project-tree-v2:" +
                core::sha256_hex(std::string_view("telvo-project-tree-v2\0", 22)));
  EXPECT_FALSE(compute_project_tree_fingerprint(dir.path(), {"Assets", "a..b"}));
}

TEST(TreeFingerprint, FirstFingerprintFeedsFilesInComponentOrder) {
  testing::TempDir dir;
  write_text(dir / "Assets/a.png", "AA");
  write_text(dir / "Assets/a/b.png", "B");
  std::string expected("telvo-project-tree-v1\0", 22);
  for (auto [path, content] : {std::pair<std::string, std::string>{"Assets/a/b.png", "B"},
                               {"Assets/a.png", "AA"}}) {
    const std::string text = test::native_text(path);
    expected += le64(text.size()) + text + le64(content.size()) + content;
  }
  EXPECT_EQ(**compute_project_tree_fingerprint(dir.path(), {"Assets"}),
            "sha256:" + core::sha256_hex(expected));

  std::string twice("telvo-project-tree-v1\0", 22);
  for (auto [path, content] : {std::pair<std::string, std::string>{"Assets/a/b.png", "B"},
                               {"Assets/a/b.png", "B"}, {"Assets/a.png", "AA"},
                               {"Assets/a.png", "AA"}}) {
    const std::string text = test::native_text(path);
    twice += le64(text.size()) + text + le64(content.size()) + content;
  }
  EXPECT_EQ(**compute_project_tree_fingerprint(dir.path(), {"Assets", "Assets"}),
            "sha256:" + core::sha256_hex(twice));
}

TEST(TreeFingerprint, SecondFingerprintFeedsFileDigestsInByteOrder) {
  testing::TempDir dir;
  write_text(dir / "Assets/a.png", "AA");
  write_text(dir / "Assets/a/b.png", "B");
  std::string expected("telvo-project-tree-v2\0", 22);
  for (auto [path, content] : {std::pair<std::string, std::string>{"Assets/a.png", "AA"},
                               {"Assets/a/b.png", "B"}}) {
    const auto d = core::sha256(content);
    // The cache keys its files by their path texts with "/" on every system.
    const std::string text = path;
    expected += le64(text.size()) + text + le64(content.size()) +
                std::string(reinterpret_cast<const char*>(d.data()), d.size());
  }
  EXPECT_EQ(**compute_cached_tree_fingerprint(dir.path(), {"Assets"}),
            "telvo-project-tree-v2:" + core::sha256_hex(expected));
  const std::string cache = read_text(dir / ".telvo/fingerprint-cache.json");
  EXPECT_TRUE(cache.starts_with("{\n  \"version\": 2,\n  \"files\": {\n    " +
                                test::json_text("Assets/a.png") +
                                ": {\n      \"size\": 2,\n      \"modifiedSecs\": "));
  EXPECT_NE(cache.find("\"sha256\": \"" + core::sha256_hex("B") + "\"\n    }\n  }\n}"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir / ".telvo/fingerprint-cache.pending"));
}

TEST(TreeFingerprint, LinksAndSpecialFilesAreRefused) {
  using ::telvo::testing::Plant;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* message;
    Plant plants;
  };
  const Case cases[] = {
      {"link below a scope",
       [](const fs::path& r) { fs::create_symlink(r / "Assets/x.txt", r / "Assets/l"); },
       "project fingerprint refuses symbolic links", Plant::link},
      {"scope itself a link",
       [](const fs::path& r) { fs::create_directory_symlink(r / "Assets", r / "Packages"); },
       "project fingerprint refuses symbolic links", Plant::link},
      {"fifo", [](const fs::path& r) { ::telvo::testing::make_special_file(r / "Assets/pipe", ::telvo::testing::SpecialFile::Fifo); },
       "project fingerprint refuses special files", Plant::fifo},
  };
  ::telvo::testing::CasesNotRun not_run;
  for (const Case& c : cases) {
    if (!not_run.can_run(c.name, c.plants)) continue;
    testing::TempDir dir;
    write_text(dir / "Assets/x.txt", "x");
    c.make(dir.path());
    for (auto* compute : {&compute_project_tree_fingerprint, &compute_cached_tree_fingerprint}) {
      auto r = (*compute)(dir.path(), kFingerprintScopes);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, core::IoErrc::InvalidData) << c.name;
      EXPECT_EQ(r.error().to_string(), c.message) << c.name;
    }
  }
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

void set_mtime(const fs::path& p, std::time_t secs) {
  ::telvo::testing::set_file_times(p, secs);
}

TEST(TreeFingerprint, CacheIsTrustedWhileSizeAndTimeHold) {
  testing::TempDir dir;
  const fs::path file = dir / "Assets/tex.png";
  write_text(file, "ABCD");
  set_mtime(file, 1000);
  const auto first_v1 = **compute_project_tree_fingerprint(dir.path(), kFingerprintScopes);
  const auto first = **compute_cached_tree_fingerprint(dir.path(), kFingerprintScopes);

  // Touched: re-read, unchanged.
  set_mtime(file, 2000);
  EXPECT_EQ(**compute_cached_tree_fingerprint(dir.path(), kFingerprintScopes), first);
  EXPECT_EQ(**compute_project_tree_fingerprint(dir.path(), kFingerprintScopes), first_v1);
  EXPECT_NE(read_text(dir / ".telvo/fingerprint-cache.json").find("\"modifiedSecs\": 2000"),
            std::string::npos);

  // Edited with the same size and time: the cached digest is trusted.
  write_text(file, "WXYZ");
  set_mtime(file, 2000);
  EXPECT_EQ(**compute_cached_tree_fingerprint(dir.path(), kFingerprintScopes), first);
  EXPECT_NE(**compute_project_tree_fingerprint(dir.path(), kFingerprintScopes), first_v1);
}

// The cache is published whole: its pending file is made new (a leftover there goes first), and
// flushed before the rename, so a power loss at any later moment finds the old cache or the new
// one, never a torn one under the published name.
TEST(TreeFingerprint, ThePublishedCacheIsWholeAfterAPowerLoss) {
  testing::TempDir dir;
  const fs::path file = dir / "Assets/tex.png";
  write_text(file, "ABCD");
  set_mtime(file, 1000);
  ASSERT_TRUE(compute_cached_tree_fingerprint(dir.path(), kFingerprintScopes));
  const std::string old_cache = read_text(dir / ".telvo/fingerprint-cache.json");
  write_text(dir / ".telvo/fingerprint-cache.pending",
             "a leftover, longer than any cache of this project: " + std::string(4096, 'x'));
  set_mtime(file, 2000);
  testing::PowerLossRecorder recorder(dir.path());
  ASSERT_TRUE(compute_cached_tree_fingerprint(dir.path(), kFingerprintScopes));
  const std::string log = recorder.log();
  const std::size_t made = log.find("create-new .telvo/fingerprint-cache.pending");
  const std::size_t flushed = log.find("flush-open-file .telvo/fingerprint-cache.pending");
  const std::size_t renamed = log.find("rename .telvo/fingerprint-cache.pending .telvo/fingerprint-cache.json");
  ASSERT_NE(made, std::string::npos) << log;
  ASSERT_NE(renamed, std::string::npos) << log;
  EXPECT_LT(made, flushed) << log;
  EXPECT_LT(flushed, renamed) << log;
  recorder.apply_worst_power_loss();
  const std::string cache = read_text(dir / ".telvo/fingerprint-cache.json");
  EXPECT_TRUE(cache == old_cache || cache.find("\"modifiedSecs\": 2000") != std::string::npos) << cache;
}

TEST(TreeFingerprint, UnusableCachesAreRecomputed) {
  testing::TempDir dir;
  write_text(dir / "Assets/x.txt", "x");
  set_mtime(dir / "Assets/x.txt", 1000);
  const auto truth = **compute_cached_tree_fingerprint(dir.path(), kFingerprintScopes);
  const std::string good = core::sha256_hex("x");
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string wrong = core::sha256_hex("not x");
  const std::string key = test::json_text("Assets/x.txt");
  auto doc = [&key](int version, const std::string& digest) {
    return "{\"version\":" + std::to_string(version) + ",\"files\":{" + key +
           ":{\"size\":1,\"modifiedSecs\":1000,\"modifiedNanos\":0,"
           "\"sha256\":\"" + digest + "\"}}}";
  };
  struct Case {
    const char* name;
    std::string cache;
  };
  const Case cases[] = {
      {"upper-case digest", doc(2, upper)},
      {"version 1", doc(1, wrong)},
      {"version 3", doc(3, wrong)},
      {"entry missing a field",
       "{\"version\":2,\"files\":{" + key + ":{\"size\":1,\"modifiedSecs\":1000,"
       "\"sha256\":\"" + wrong + "\"}}}"},
      {"not json", "{"},
  };
  for (const Case& c : cases) {
    write_text(dir / ".telvo/fingerprint-cache.json", c.cache);
    EXPECT_EQ(**compute_cached_tree_fingerprint(dir.path(), kFingerprintScopes), truth) << c.name;
    EXPECT_NE(read_text(dir / ".telvo/fingerprint-cache.json").find(good), std::string::npos)
        << c.name;
  }
  // A well-formed version-2 entry is believed, even when wrong.
  write_text(dir / ".telvo/fingerprint-cache.json", doc(2, wrong));
  EXPECT_NE(**compute_cached_tree_fingerprint(dir.path(), kFingerprintScopes), truth);
}

TEST(TreeFingerprint, OversizedCacheIsNotWritten) {
  testing::TempDir dir;
  const fs::path cache = dir / ".telvo/fingerprint-cache.json";
  write_text(cache, "old");
  std::map<std::string, orchestrator::FingerprintCacheEntry> files;
  files["a"] = {1, 0, 0, std::string(9u << 20, 'a')};
  files["b"] = {1, 0, 0, std::string(9u << 20, 'b')};
  ASSERT_TRUE(write_fingerprint_cache(cache, files));
  EXPECT_EQ(read_text(cache), "old");
  EXPECT_FALSE(fs::exists(dir / ".telvo/fingerprint-cache.pending"));
}

}  // namespace
}  // namespace telvo::project_manager
