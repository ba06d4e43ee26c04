#include "unity_bridge/local_vpm_artifacts.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "core/file.hpp"
#include "core/sha256.hpp"
#include "local_vpm_package.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::unity_bridge {
namespace local_vpm_artifacts_test {

namespace fs = std::filesystem;
using testing::make_package;
using testing::write_text;

TEST(LocalVpmArtifacts, LayoutDigestsAndArchive) {
  telvo::testing::TempDir dir;
  const fs::path package = make_package(dir / "pkg");
  fs::last_write_time(package / "a-b", fs::file_time_type::clock::now() - std::chrono::hours(100));
  auto made = create_local_vpm_artifact(package, dir / "root", "abc.def", "0.1.0");
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->package_dir, dir / "root/abc.def/0.1.0");
  EXPECT_EQ(made->zip_path, dir / "root/abc.def-0.1.0.zip");
  EXPECT_TRUE(fs::is_directory(made->package_dir / "Empty"));
  EXPECT_FALSE(fs::exists(dir / "root/.abc.def-0.1.0.work"));
  EXPECT_FALSE(fs::exists(dir / "root/.abc.def-0.1.0.zip.tmp"));
  EXPECT_EQ(made->manifest_sha256, core::sha256_content_hash(std::string(R"({"name":"abc.def","version":"0.1.0"})")));
  EXPECT_EQ(made->archive_sha256, "sha256:" + core::sha256_file(made->zip_path)->hex());

  int err = 0;
  zip_t* z = zip_open(made->zip_path.string().c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  ASSERT_EQ(zip_get_num_entries(z, 0), 4);
  const char* want[] = {"Runtime/Foo.prefab", "a-b", "a/b", "package.json"};
  for (zip_uint64_t i = 0; i < 4; ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(z, i, 0, &st), 0);
    EXPECT_STREQ(st.name, want[i]);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(z, i, 0, &opsys, &attributes);
    EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
    EXPECT_EQ(attributes >> 16, 0100644u);
    EXPECT_EQ(zip_file_extra_fields_count(z, i, ZIP_FL_LOCAL | ZIP_FL_CENTRAL), 0);
    struct tm t = *localtime(&st.mtime);
    EXPECT_EQ(t.tm_year, 80);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 1);
    EXPECT_EQ(t.tm_hour + t.tm_min + t.tm_sec, 0);
  }
  zip_close(z);

  // Same package, other folder and times: same tree and manifest digests, same archive.
  const fs::path copy = make_package(dir / "pkg2");
  auto again = create_local_vpm_artifact(copy, dir / "root2", "abc.def", "0.1.0");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tree_sha256, made->tree_sha256);
  EXPECT_EQ(again->manifest_sha256, made->manifest_sha256);
  EXPECT_EQ(again->archive_sha256, made->archive_sha256);

  // The same tree into the same root is reused; another tree under the same name is refused.
  auto reused = create_local_vpm_artifact(copy, dir / "root", "abc.def", "0.1.0");
  ASSERT_TRUE(reused);
  EXPECT_EQ(*reused, *made);
  write_text(copy / "Runtime/Foo.prefab", "changed");
  auto refused = create_local_vpm_artifact(copy, dir / "root", "abc.def", "0.1.0");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "artifact already exists");
}

TEST(LocalVpmArtifacts, TreeDigestInput) {
  telvo::testing::TempDir dir;
  write_text(dir / "p/package.json", "{}");
  std::string input = std::string("telvo-vpm-tree-v1") + '\0';
  input += std::string("\x0c\0\0\0\0\0\0\0", 8) + "package.json" + "{}";
  EXPECT_EQ(*package_tree_sha256(dir / "p"), core::sha256_content_hash(input));

  write_text(dir / "q/package.json", "{}");
  write_text(dir / "q/A.txt", "x");
  write_text(dir / "r/package.json", "{}");
  write_text(dir / "r/a.txt", "x");
  EXPECT_NE(*package_tree_sha256(dir / "q"), *package_tree_sha256(dir / "r"));
}

TEST(LocalVpmArtifacts, Refusals) {
  telvo::testing::TempDir dir;
  const fs::path package = make_package(dir / "pkg");
  struct Case {
    std::string id, version, message;
  };
  const Case cases[] = {
      {std::string(129, 'a'), "0.1.0", "invalid artifact identity"},
      {"abc", "", "invalid artifact identity"},
      {"abc", "1.0+x", "invalid artifact identity"},
  };
  for (const auto& c : cases) {
    auto got = create_local_vpm_artifact(package, dir / "root", c.id, c.version);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.message);
  }
  fs::create_directories(dir / "nojson");
  EXPECT_EQ(create_local_vpm_artifact(dir / "nojson", dir / "root", "a", "1").error().message, "package.json is missing");

  fs::create_directories(dir / "root/.abc-1.work");
  EXPECT_EQ(create_local_vpm_artifact(package, dir / "root", "abc", "1").error().message,
            "incomplete artifact needs recovery");

  telvo::testing::CasesNotRun not_run;
  if (not_run.can_run("a package holding a link", telvo::testing::Plant::link)) {
    fs::create_symlink(package / "a-b", package / "Runtime/link");
    auto linked = create_local_vpm_artifact(package, dir / "root", "lnk", "1");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message, "package contains a symlink");
    EXPECT_EQ(linked.error().kind, core::IoErrc::InvalidData);
    EXPECT_FALSE(fs::exists(dir / "root/.lnk-1.work"));  // a failed build leaves nothing behind
    fs::remove(package / "Runtime/link");
  }
  EXPECT_TRUE(create_local_vpm_artifact(package, dir / "root", "lnk", "1"));
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

}  // namespace local_vpm_artifacts_test
}  // namespace telvo::unity_bridge
