// The read-ahead gives the pieces, totals and first failure that a single-threaded read of the
// same plan gives.
#include "formats/zip_read_ahead.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/utf16.hpp"
#include "support/temp_dir.hpp"

namespace telvo::formats {
namespace {

namespace fs = std::filesystem;

// (name, content); a name ending in "/" is a folder.
void write_archive(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  // libzip takes UTF-8 names on every system.
  zip_t* archive = zip_open(core::path_utf8_lossy(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, content] : entries) {
    if (name.back() == '/') {
      ASSERT_GE(zip_dir_add(archive, name.c_str(), 0), 0);
    } else {
      zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
      ASSERT_GE(zip_file_add(archive, name.c_str(), source, 0), 0);
    }
  }
  ASSERT_EQ(zip_close(archive), 0);
}

ZipArchive open_archive(const fs::path& path) {
  auto file = core::open_regular_file(path);
  EXPECT_TRUE(file.has_value());
  auto archive = ZipArchive::open(std::move(file).value());
  EXPECT_TRUE(archive.has_value());
  return std::move(archive).value();
}

// Each file entry's content, or the code that ended the read (and nothing after it).
struct Outcome {
  std::vector<std::string> contents;
  std::string failure;
  std::uint64_t written = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome read_in_series(ZipArchive& archive, const std::vector<PlannedZipEntry>& planned) {
  Outcome outcome;
  std::vector<std::uint8_t> buffer(4096);
  for (const PlannedZipEntry& entry : planned) {
    if (entry.is_directory) continue;
    std::string content;
    auto streamed = stream_zip_entry(archive, entry, {}, outcome.written, buffer, nullptr,
                                     [&](std::span<const std::uint8_t> piece) -> Result<void, std::string> {
                                       content.append(piece.begin(), piece.end());
                                       return {};
                                     });
    if (!streamed) {
      outcome.failure = streamed.error();
      return outcome;
    }
    outcome.contents.push_back(std::move(content));
  }
  return outcome;
}

Outcome read_ahead(ZipArchive& archive, const std::vector<PlannedZipEntry>& planned) {
  Outcome outcome;
  ZipReadAhead pieces(archive, planned, {});
  for (std::size_t i = 0; i < planned.size(); ++i) {
    if (planned[i].is_directory) continue;
    std::string content;
    while (true) {
      auto piece = pieces.next();
      if (!piece) {
        outcome.failure = piece.error();
        return outcome;
      }
      EXPECT_EQ(piece->entry, i);
      outcome.written = piece->written;
      if (piece->bytes.empty()) break;
      content.append(piece->bytes.begin(), piece->bytes.end());
    }
    outcome.contents.push_back(std::move(content));
  }
  return outcome;
}

std::string patterned(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7919) >> 5);
  return text;
}

TEST(ZipReadAheadTest, GivesThePiecesOfASeriesRead) {
  ::telvo::testing::TempDir dir;
  write_archive(dir / "a.zip", {{"docs/", ""},
                                {"docs/big.bin", patterned(700 * 1024)},
                                {"empty.txt", ""},
                                {"small.txt", "hello"},
                                {"more/", ""},
                                {"more/last.bin", patterned(300 * 1024 + 3)}});
  ZipArchive archive = open_archive(dir / "a.zip");
  auto planned = plan_zip_extraction(archive, {}, nullptr);
  ASSERT_TRUE(planned.has_value());
  const Outcome series = read_in_series(archive, *planned);
  ASSERT_EQ(series.contents.size(), 4u);
  EXPECT_EQ(series.failure, "");
  EXPECT_EQ(read_ahead(archive, *planned), series);
}

TEST(ZipReadAheadTest, StopsAtTheFirstFailureAfterThePiecesBeforeIt) {
  ::telvo::testing::TempDir dir;
  write_archive(dir / "a.zip", {{"first.bin", patterned(600 * 1024)}, {"second.txt", std::string(300, 'q')},
                                {"third.txt", "after"}});
  // The second entry's central header declares 3 bytes instead of 300.
  std::ifstream in(dir / "a.zip", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const std::size_t central = bytes.find("PK\x01\x02", bytes.find("PK\x01\x02", 0, 4) + 4, 4);
  ASSERT_NE(central, std::string::npos);
  bytes[central + 24] = 3;
  bytes[central + 25] = 0;
  std::ofstream(dir / "a.zip", std::ios::binary | std::ios::trunc) << bytes;

  ZipArchive archive = open_archive(dir / "a.zip");
  auto planned = plan_zip_extraction(archive, {}, nullptr);
  ASSERT_TRUE(planned.has_value());
  const Outcome series = read_in_series(archive, *planned);
  EXPECT_EQ(series.contents.size(), 1u);
  EXPECT_EQ(series.failure, "zip_invalid");
  EXPECT_EQ(read_ahead(archive, *planned), series);
}

TEST(ZipReadAheadTest, ACallerMayStopEarly) {
  ::telvo::testing::TempDir dir;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 40; ++i) entries.emplace_back("f" + std::to_string(i), patterned(100 * 1024));
  write_archive(dir / "a.zip", entries);
  ZipArchive archive = open_archive(dir / "a.zip");
  auto planned = plan_zip_extraction(archive, {}, nullptr);
  ASSERT_TRUE(planned.has_value());
  {
    ZipReadAhead pieces(archive, *planned, {});
    ASSERT_TRUE(pieces.next().has_value());
  }  // the helper, several pieces ahead, stops and is joined here
  EXPECT_EQ(read_ahead(archive, *planned), read_in_series(archive, *planned));
}

}  // namespace
}  // namespace telvo::formats
