#include "project_manager/installers/installer_download.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/fs.hpp"
#include "core/json_value.hpp"
#include "core/sha256.hpp"
#include "support/fake_clock.hpp"
#include "support/https_server.hpp"
#include "support/loopback_client.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
using testing::ScriptedResponse;
using Kind = DownloadFailure::Kind;

// A monotonic reading that moves on 400 ms at every look, so that reports thin out by themselves.
class CreepingClock final : public core::Clock {
 public:
  std::string now_timestamp() const override { return "2026-01-01T00:00:00.000Z"; }
  Monotonic monotonic_now() const override {
    now_ += std::chrono::milliseconds(400);
    return now_;
  }

 private:
  mutable Monotonic now_{};
};

std::string read_all(const fs::path& path) { return core::read_file(path, 1 << 20).value(); }

ScriptedResponse body_of(std::vector<std::string> chunks, bool declared) {
  ScriptedResponse response;
  response.chunks = std::move(chunks);
  response.chunked_encoding = !declared;
  return response;
}

class InstallerDownloadTest : public ::testing::Test {
 protected:
  std::shared_ptr<http::HttpClient> client() {
    return testing::loopback_client(server)
        .value();
  }
  InstallerDownload rules(const std::string& path) {
    InstallerDownload r;
    r.url = server.url(path);
    r.redirect = http::never_redirect();
    r.max_bytes = 10;
    r.min_declared = 1;
    r.max_declared = 10;
    r.progress = [this](std::uint64_t done, std::optional<std::uint64_t> total) -> std::optional<std::string> {
      reports.emplace_back(done, total);
      return std::nullopt;
    };
    return r;
  }
  testing::LoopbackHttpsServer server;
  testing::TempDir dir;
  testing::FakeClock clock;
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
};

TEST_F(InstallerDownloadTest, StreamsTheBodyWithFirstAndLastReports) {
  server.on("/declared", body_of({"0123", "4567"}, true));
  server.on("/chunked", body_of({"ab", "cd", "e"}, false));
  auto partial = PartialFile::create(dir / "a.partial.exe");
  ASSERT_TRUE(partial.has_value());
  auto body = download_to_file(*client(), rules("/declared"), partial->file(), clock);
  ASSERT_TRUE(body.has_value()) << body.error().message;
  EXPECT_EQ(body->bytes, 8u);
  EXPECT_EQ(body->declared, 8u);
  EXPECT_EQ(body->sha256, core::sha256_hex(std::string_view("01234567")));
  EXPECT_EQ(read_all(partial->path()), "01234567");
  using Report = std::pair<std::uint64_t, std::optional<std::uint64_t>>;
  EXPECT_EQ(reports, (std::vector<Report>{{0, 8}, {8, 8}}));  // the clock never moved: no report between

  reports.clear();
  auto second = PartialFile::create(dir / "b.partial.exe");
  auto chunked = download_to_file(*client(), rules("/chunked"), second->file(), clock);
  ASSERT_TRUE(chunked.has_value()) << chunked.error().message;
  EXPECT_EQ(chunked->declared, std::nullopt);
  EXPECT_EQ(reports, (std::vector<Report>{{0, std::nullopt}, {5, std::nullopt}}));
  EXPECT_EQ(server.requests().at(0).header("User-Agent").empty(), false);
}

TEST_F(InstallerDownloadTest, BadAnswersFailWithTheirKind) {
  server.on("/partial", ScriptedResponse::text(206, "0123"));
  server.on("/not-modified", ScriptedResponse::with_status(304));
  server.on("/off-by-one", body_of({"0123456789"}, true));
  server.on("/too-long", body_of({"0123", "4567", "89A"}, false));
  server.on("/empty", body_of({}, false));
  server.on("/zero", body_of({}, true));
  server.on("/moved", ScriptedResponse::redirect(302, "https://elsewhere.test/x"));
  struct Case {
    std::string path;
    std::function<void(InstallerDownload&)> adjust;
    Kind kind;
    std::string written;
  };
  const Case cases[] = {
      {"/partial", nullptr, Kind::status, ""},
      {"/not-modified", nullptr, Kind::status, ""},
      {"/off-by-one", [](InstallerDownload& r) { r.exact_declared = 9; }, Kind::declared_length, ""},
      {"/off-by-one", [](InstallerDownload& r) { r.max_declared = 9; }, Kind::declared_length, ""},
      {"/too-long", nullptr, Kind::oversize, "01234567"},
      {"/empty", nullptr, Kind::length_mismatch, ""},
      {"/zero", [](InstallerDownload& r) { r.min_declared = 0; }, Kind::length_mismatch, ""},
      {"/moved", nullptr, Kind::status, ""},
      {"/missing", nullptr, Kind::status, ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    InstallerDownload r = rules(c.path);
    if (c.adjust) c.adjust(r);
    auto partial = PartialFile::create(dir / ("p" + std::to_string(index++)));
    auto body = download_to_file(*client(), r, partial->file(), clock);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().kind, c.kind) << body.error().message;
    const std::string written = read_all(partial->path());
    if (c.kind == Kind::oversize) {
      // Chunks may arrive merged: whatever was written is a prefix within the limit.
      EXPECT_LE(written.size(), 10u);
      EXPECT_EQ(std::string("0123456789A").substr(0, written.size()), written);
    } else {
      EXPECT_EQ(written, c.written);
    }
  }
  auto partial = PartialFile::create(dir / "moved");
  auto moved = download_to_file(*client(), rules("/moved"), partial->file(), clock);
  EXPECT_EQ(moved.error().status, 302);
  EXPECT_EQ(moved.error().location, "https://elsewhere.test/x");
}

TEST_F(InstallerDownloadTest, RedirectRuleDecidesAndSinkCodeEndsTheDownload) {
  server.on("/first", ScriptedResponse::redirect(302, server.url("/second")));
  server.on("/second", body_of({"abc"}, true));
  InstallerDownload r = rules("/first");
  std::vector<std::pair<std::string, std::size_t>> asked;
  r.redirect = [&](std::string_view next, std::size_t visited) {
    asked.emplace_back(std::string(next), visited);
    return true;
  };
  auto partial = PartialFile::create(dir / "r");
  auto body = download_to_file(*client(), r, partial->file(), clock);
  ASSERT_TRUE(body.has_value()) << body.error().message;
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::size_t>>{{server.url("/second"), 1}}));

  r = rules("/second");
  r.progress = [](std::uint64_t, std::optional<std::uint64_t>) { return std::optional<std::string>("telvo.deployment.cancelled"); };
  auto cancelled_file = PartialFile::create(dir / "c");
  auto cancelled = download_to_file(*client(), r, cancelled_file->file(), clock);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, Kind::sink);
  EXPECT_EQ(cancelled.error().code, "telvo.deployment.cancelled");
  EXPECT_EQ(read_all(cancelled_file->path()), "");
}

TEST_F(InstallerDownloadTest, ReportsBetweenFirstAndLastAreAWholeSecondApart) {
  ScriptedResponse slow = body_of({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, true);
  slow.delay_between = std::chrono::milliseconds(2);
  server.on("/slow", slow);
  CreepingClock creeping;
  std::vector<core::Clock::Monotonic> at;
  InstallerDownload r = rules("/slow");
  r.progress = [&](std::uint64_t, std::optional<std::uint64_t>) -> std::optional<std::string> {
    at.push_back(creeping.monotonic_now());
    return std::nullopt;
  };
  auto partial = PartialFile::create(dir / "s");
  ASSERT_TRUE(download_to_file(*client(), r, partial->file(), creeping).has_value());
  ASSERT_GE(at.size(), 2u);
  for (std::size_t i = 2; i + 1 < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], std::chrono::seconds(1));
}

TEST(PartialFile, NeverCreatedThroughALink) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  testing::TempDir dir;
  fs::create_symlink(dir / "target", dir / "link");
  EXPECT_FALSE(PartialFile::create(dir / "link").has_value());
  EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST(PartialFile, CreatedNewAndRemovedAtTheEnd) {
  testing::TempDir dir;
  std::ofstream(dir / "taken") << "x";
  EXPECT_FALSE(PartialFile::create(dir / "taken").has_value());
  {
    auto partial = PartialFile::create(dir / "new.partial.exe");
    ASSERT_TRUE(partial.has_value());
    ASSERT_TRUE(partial->file().write_all("data").has_value());
    ASSERT_TRUE(publish_by_link(partial->path(), dir / "final.exe").has_value());
    EXPECT_FALSE(publish_by_link(partial->path(), dir / "taken").has_value());
  }
  EXPECT_FALSE(fs::exists(dir / "new.partial.exe"));
  EXPECT_EQ(read_all(dir / "final.exe"), "data");
  EXPECT_EQ(read_all(dir / "taken"), "x");
}

TEST(DigestFile, SizeRulesDigestsAndReports) {
  testing::TempDir dir;
  testing::FakeClock clock;
  std::ofstream(dir / "five") << "hello";
  std::ofstream(dir / "empty") << "";
  fs::create_directories(dir / "folder");
  std::vector<std::uint64_t> seen;
  FileDigestRules rules;
  rules.max_size = 5;
  rules.md5 = true;
  rules.progress = [&](std::uint64_t done, std::optional<std::uint64_t>) -> std::optional<std::string> {
    seen.push_back(done);
    return std::nullopt;
  };
  auto digested = digest_file(dir / "five", rules, clock);
  ASSERT_TRUE(digested.has_value());
  EXPECT_EQ(digested->size, 5u);
  EXPECT_EQ(digested->sha256, core::sha256_hex(std::string_view("hello")));
  EXPECT_EQ(digested->md5, "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(seen, std::vector<std::uint64_t>{0});
  EXPECT_TRUE(digested->file.is_open());

  using DKind = DigestFailure::Kind;
  EXPECT_EQ(digest_file(dir / "empty", rules, clock).error().kind, DKind::size);
  EXPECT_EQ(digest_file(dir / "missing", rules, clock).error().kind, DKind::unreadable);
  EXPECT_EQ(digest_file(dir / "folder", rules, clock).error().kind, DKind::unreadable);
  rules.max_size = 4;
  EXPECT_EQ(digest_file(dir / "five", rules, clock).error().kind, DKind::size);
  rules.max_size = 5;
  rules.progress = [](std::uint64_t, std::optional<std::uint64_t>) { return std::optional<std::string>("stop"); };
  auto stopped = digest_file(dir / "five", rules, clock);
  EXPECT_EQ(stopped.error().kind, DKind::sink);
  EXPECT_EQ(stopped.error().code, "stop");
}

TEST(AcquisitionRecord, IndentedWithoutTrailingNewlineAndReplaced) {
  testing::TempDir dir;
  json::Object record;
  record.set("source", json::Value("official"));
  ASSERT_TRUE(write_acquisition_record(dir.path(), json::Value(record)).has_value());
  record.set("fileSha256", json::Value("ab"));
  ASSERT_TRUE(write_acquisition_record(dir.path(), json::Value(record)).has_value());
  EXPECT_EQ(read_all(dir / "acquisition.json"), "{\n  \"source\": \"official\",\n  \"fileSha256\": \"ab\"\n}");
}

TEST(InstallerNames, StampsAndSetAside) {
  testing::TempDir dir;
  testing::FakeClock clock("1970-01-01T00:00:01.500Z");
  EXPECT_EQ(installer_stamp(clock), "1500000000");
  clock.set(testing::system_time_from_ms(-1));
  EXPECT_EQ(installer_stamp(clock), std::nullopt);
  EXPECT_EQ(partial_name(dir.path(), "SteamSetup", "7"), dir / "SteamSetup-7.partial.exe");
  const fs::path rejected = rejected_name(dir.path(), "SteamSetup", "7");
  EXPECT_EQ(rejected, dir / "SteamSetup-7.rejected.exe");
  std::ofstream(dir / "SteamSetup.exe") << "old";
  std::ofstream(rejected) << "older";
  ASSERT_TRUE(set_aside(dir / "SteamSetup.exe", rejected).has_value());
  EXPECT_FALSE(fs::exists(dir / "SteamSetup.exe"));
  EXPECT_EQ(read_all(rejected), "old");
}

}  // namespace
}  // namespace telvo::project_manager
