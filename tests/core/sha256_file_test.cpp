#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/sha256.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::core {
namespace {

TEST(Sha256, MillionCharactersThroughAFile) {
  const char* expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  const std::string million(1'000'000, 'a');
  testing::TempDir dir;
  {
    std::ofstream f(dir / "million.txt", std::ios::binary);
    f << million;
  }
  auto file = sha256_file(dir / "million.txt");
  ASSERT_TRUE(file.has_value()) << file.error().to_string();
  EXPECT_EQ(file->bytes, 1'000'000u);
  EXPECT_EQ(file->hex(), expected);
}

TEST(Sha256, FileErrorsAreOsErrors) {
  testing::TempDir dir;
  auto missing = sha256_file(dir / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().to_string(), testing::missing_file_text());

  std::ofstream(dir / "empty").close();
  auto empty = sha256_file(dir / "empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->bytes, 0u);
  EXPECT_EQ(empty->hex(), sha256_hex(""));
}

// The content hash is the form the stores record; a file behind a link is hashed only when links
// are followed.
TEST(Sha256, FileBehindALinkIsHashedOnlyWhenLinksAreFollowed) {
  testing::TempDir dir;
  std::ofstream(dir / "plain", std::ios::binary) << "abc";
  const auto plain = sha256_file(dir / "plain", LinkPolicy::Refuse);
  ASSERT_TRUE(plain.has_value()) << plain.error().to_string();
  EXPECT_EQ(plain->content_hash(), sha256_content_hash("abc"));
  std::error_code made;
  std::filesystem::create_symlink(dir / "plain", dir / "link", made);
  if (made) GTEST_SKIP() << "no symbolic link can be made here: " << made.message();
  EXPECT_TRUE(sha256_file(dir / "link").has_value());
  EXPECT_FALSE(sha256_file(dir / "link", LinkPolicy::Refuse).has_value());
}

// hash_file reads through the handle in pieces of the buffer it is given, telling the bytes so far
// after each piece and asking for cancellation before each read.
TEST(HashFile, ReportsProgressAndStopsWhenCancelled) {
  testing::TempDir dir;
  std::ofstream(dir / "ten", std::ios::binary) << "0123456789";
  char buffer[4];

  File file = open_regular_file(dir / "ten").value();
  std::vector<std::uint64_t> progress;
  HashControl control;
  control.progress = [&](std::uint64_t bytes) { progress.push_back(bytes); };
  control.buffer = buffer;
  auto whole = hash_file(file, control);
  ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
  EXPECT_EQ(whole->bytes, 10u);
  EXPECT_EQ(whole->hex(), sha256_hex("0123456789"));
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{4, 8, 10}));

  int asked = 0;
  control.cancelled = [&] { return ++asked == 3; };
  File again = open_regular_file(dir / "ten").value();
  auto cancelled = hash_file(again, control);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, IoErrc::Cancelled);
  EXPECT_EQ(asked, 3);  // after two pieces

  // Without a buffer of the caller's, and from the handle's position on.
  File rest = open_regular_file(dir / "ten").value();
  ASSERT_EQ(*rest.read_some(buffer), 4u);
  EXPECT_EQ(hash_file(rest)->hex(), sha256_hex("456789"));
}

// The hashing copy writes each piece before hashing and telling it, from the source's position
// on; it stops as hash_file does when cancelled, and a write failure is the copy's failure.
TEST(CopyHashing, CopiesWhatItHashes) {
  testing::TempDir dir;
  std::ofstream(dir / "ten", std::ios::binary) << "0123456789";
  char buffer[4];

  File from = open_regular_file(dir / "ten").value();
  ASSERT_EQ(*from.read_some(std::span<char>(buffer, 2)), 2u);
  File to = open_new_file(dir / "copy").value();
  std::vector<std::uint64_t> progress;
  HashControl control;
  control.buffer = buffer;
  control.progress = [&](std::uint64_t bytes) {
    progress.push_back(bytes);
    EXPECT_EQ(to.status()->size, bytes);  // written before it is told
  };
  auto copied = copy_hashing(from, to, control);
  ASSERT_TRUE(copied.has_value()) << copied.error().to_string();
  EXPECT_EQ(copied->bytes, 8u);
  EXPECT_EQ(copied->hex(), sha256_hex("23456789"));
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{4, 8}));
  ASSERT_TRUE(to.close().has_value());
  EXPECT_EQ(read_file(dir / "copy", 100).value(), "23456789");

  control.progress = nullptr;
  control.cancelled = [] { return true; };
  File again = open_regular_file(dir / "ten").value();
  File target = open_new_file(dir / "cancelled").value();
  EXPECT_EQ(copy_hashing(again, target, control).error().kind, IoErrc::Cancelled);

  control.cancelled = nullptr;
  File source = open_regular_file(dir / "ten").value();
  File read_only = open_regular_file(dir / "copy").value();
  EXPECT_EQ(copy_hashing(source, read_only, control).error().os_code, EBADF);
}

}  // namespace
}  // namespace telvo::core
