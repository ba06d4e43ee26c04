#include "project_manager/litedb_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "project_manager/vpm/vpm_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

constexpr std::size_t kPage = 8192;

void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
}

// A BSON document of text and int32 members.
struct Doc {
  std::string body;
  Doc& text(const std::string& k, const std::string& v) {
    body += '\x02' + k + '\0';
    std::string len(4, '\0');
    put32(len, 0, static_cast<std::uint32_t>(v.size() + 1));
    body += len + v + '\0';
    return *this;
  }
  Doc& i32(const std::string& k, std::uint32_t v) {
    body += '\x10' + k + '\0';
    std::string n(4, '\0');
    put32(n, 0, v);
    body += n;
    return *this;
  }
  std::string bytes() const {
    std::string out(4, '\0');
    put32(out, 0, static_cast<std::uint32_t>(body.size() + 5));
    return out + body + '\0';
  }
};

std::string page(std::uint32_t id, std::uint8_t type, std::uint32_t collection = 0, std::uint32_t tx = 0,
                 bool confirmed = false) {
  std::string p(kPage, '\0');
  put32(p, 0, id);
  p[4] = char(type);
  put32(p, 14, tx);
  p[18] = confirmed ? 1 : 0;
  put32(p, 19, collection);
  return p;
}

// Adds a data block in slot `index` at `position`.
void add_block(std::string& p, std::uint8_t index, std::uint16_t position, bool extend, std::uint32_t next_page,
               std::uint8_t next_index, const std::string& payload) {
  p[position] = extend ? 1 : 0;
  put32(p, position + 1, next_page);
  p[position + 5] = char(next_index);
  std::memcpy(&p[position + 6], payload.data(), payload.size());
  const std::size_t slot = kPage - (std::size_t(index) + 1) * 4;
  const auto length = static_cast<std::uint16_t>(payload.size() + 6);
  p[slot] = char(length & 0xff);
  p[slot + 1] = char(length >> 8);
  p[slot + 2] = char(position & 0xff);
  p[slot + 3] = char(position >> 8);
  p[30] = std::max<char>(p[30], char(index));
}

std::string header_page() {
  std::string p = page(0, 1);
  const std::string magic = "** This is a LiteDB file **";
  std::memcpy(&p[32], magic.data(), magic.size());
  p[59] = 8;
  const std::string map = Doc().i32("projects", 1).i32("other", 9).bytes();
  std::memcpy(&p[192], map.data(), map.size());
  return p;
}

std::string data_page_two(const std::string& first_path) {
  std::string p = page(2, 4, 1);
  add_block(p, 0, 32, false, 0xFFFFFFFF, 0xFF, Doc().text("Path", first_path).text("Name", "x").bytes());
  const std::string b = Doc().i32("_id", 2).text("Path", "/projects/Split/").bytes();
  add_block(p, 1, 400, false, 3, 0, b.substr(0, 10));
  add_block(p, 2, 800, false, 0xFFFFFFFF, 0xFF, Doc().i32("_id", 3).bytes());
  return p;
}

TEST(LiteDbReader, ReadsChainedDocumentsAndLaysConfirmedLogPagesOver) {
  telvo::testing::TempDir dir;
  const auto db = dir / "vcc.liteDb";
  EXPECT_TRUE(read_litedb_collection(db, "projects")->empty());

  const std::string b = Doc().i32("_id", 2).text("Path", "/projects/Split/").bytes();
  std::string p3 = page(3, 4, 1);
  add_block(p3, 0, 32, true, 0xFFFFFFFF, 0xFF, b.substr(10));
  vpm::testing::write_text(db, header_page() + page(1, 2) + data_page_two("/projects/A") + p3);

  auto docs = read_litedb_collection(db, "projects");
  ASSERT_TRUE(docs.has_value()) << docs.error();
  ASSERT_EQ(docs->size(), 3u);
  EXPECT_EQ((*docs)[0].find("Path")->as_string(), "/projects/A");
  EXPECT_EQ((*docs)[1].find("Path")->as_string(), "/projects/Split/");
  EXPECT_FALSE((*docs)[2].contains("Path"));
  EXPECT_TRUE(read_litedb_collection(db, "missing")->empty());

  // A confirmed transaction replaces page 2; an unconfirmed one after it does not count.
  std::string confirmed = data_page_two("/projects/B");
  put32(confirmed, 14, 7);
  confirmed[18] = 1;
  std::string pending = data_page_two("/projects/C");
  put32(pending, 14, 8);
  vpm::testing::write_text(litedb_log_path(db), confirmed + pending);
  EXPECT_EQ(litedb_log_path(db).filename(), "vcc-log.liteDb");
  docs = read_litedb_collection(db, "projects");
  ASSERT_TRUE(docs.has_value()) << docs.error();
  EXPECT_EQ((*docs)[0].find("Path")->as_string(), "/projects/B");
}

TEST(LiteDbReader, RefusesEncryptedForeignAndBrokenFiles) {
  telvo::testing::TempDir dir;
  struct Case {
    std::string bytes;
    const char* reason;
  };
  std::string encrypted = header_page();
  encrypted[0] = 1;
  std::string version = header_page();
  version[59] = 7;
  std::string broken_chain = header_page() + page(1, 2) + data_page_two("/x");
  const Case cases[] = {
      {encrypted, "encrypted LiteDB files are not supported"},
      {std::string(kPage, 'x'), "not a LiteDB database"},
      {version, "unsupported LiteDB file version"},
      {broken_chain, "data block points past the file"},
  };
  for (const auto& c : cases) {
    vpm::testing::write_text(dir / "vcc.liteDb", c.bytes);
    auto r = read_litedb_collection(dir / "vcc.liteDb", "projects");
    ASSERT_FALSE(r.has_value()) << c.reason;
    EXPECT_EQ(r.error(), c.reason);
  }
}

}  // namespace
}  // namespace telvo::project_manager
