// Large answers spooled while they are made: the text read back is the text built whole, past the
// memory bound it is in a temporary file that goes with the answer, and without a file it is held
// in memory, said once.
#include "provider_host/protocol/answer_stream.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::provider_host {
namespace answer_stream_test {

// The text as the frame loop writes it: the file's part, then the part held in memory.
struct ReadBack {
  std::string file;
  std::string held;
};
ReadBack read_back(SpooledAnswer& answer) {
  ReadBack out{std::string(static_cast<std::size_t>(answer.file_bytes()), '\0'), std::string(answer.held())};
  std::size_t filled = 0;
  while (filled < out.file.size()) {
    auto got = answer.file().read_at(std::span<char>(out.file.data() + filled, out.file.size() - filled), filled);
    EXPECT_TRUE(got.has_value() && *got > 0) << (got ? "the file ended early" : got.error().to_string());
    if (!got || *got == 0) break;
    filled += *got;
  }
  return out;
}

std::string joined(const ReadBack& parts) { return parts.file + parts.held; }

// An array of `n` objects whose strings need escapes, beside numbers of every kind.
json::Value rows(std::size_t n) {
  json::Array items;
  for (std::size_t i = 0; i < n; ++i) {
    json::Object row;
    row.insert("i", json::Value(static_cast<std::uint64_t>(i)));
    row.insert("neg", json::Value(-static_cast<std::int64_t>(i) - 1));
    row.insert("f", json::Value(0.5 * static_cast<double>(i)));
    row.insert("text", json::Value("line \"" + std::to_string(i) + "\"\n\x01 é/" + std::string(200, 'x')));
    row.insert("empty", json::Value(json::Array()));
    row.insert("none", json::Value(json::Object()));
    row.insert("null", json::Value());
    items.emplace_back(std::move(row));
  }
  json::Object answer;
  answer.insert("ok", json::Value(true));
  answer.insert("items", json::Value(std::move(items)));
  return json::Value(std::move(answer));
}

// A spool in a folder of the test's own, and the lines it reports.
struct Spool {
  ::telvo::testing::TempDir dir;
  std::vector<std::string> lines;
  AnswerSpool spool{dir.path(), [this](std::string_view line) { lines.emplace_back(line); }};
};

TEST(AnswerStreamTest, TheTextReadBackIsTheWholeTextHeldInMemoryUpToTheBoundAndSpooledPastIt) {
  // Nothing, a few rows, rows just under the memory bound, and rows of several megabytes.
  int held = 0, spooled = 0;
  for (const std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{3000}, std::size_t{12000}}) {
    const json::Value value = rows(n);
    const std::string whole = json::to_compact_string(value);
    SCOPED_TRACE(whole.size());

    AnswerWriter gathered(nullptr);
    write_value_in_pieces(value, gathered);
    const DispatchOutcome whole_outcome = gathered.finish();
    EXPECT_FALSE(whole_outcome.spooled);
    EXPECT_EQ(whole_outcome.payload_text, whole);

    Spool spool;
    for (const bool as_tree : {false, true}) {
      DispatchOutcome outcome;
      if (as_tree) {
        // A route's tree, written out on the worker.
        outcome = written_out(DispatchOutcome::response(value), &spool.spool);
        if (whole.size() < kAnswerPieceBytes) {
          EXPECT_FALSE(outcome.spooled);
          EXPECT_EQ(outcome.payload, value);
          continue;
        }
      } else {
        AnswerWriter writer(&spool.spool);
        write_value_in_pieces(value, writer);
        outcome = writer.finish();
      }
      if (whole.size() < kAnswerMemoryBytes) {
        EXPECT_FALSE(outcome.spooled);
        EXPECT_EQ(outcome.payload_text, whole);
        EXPECT_EQ(::telvo::testing::files_open_in(spool.dir.path()), 0u);
        ++held;
        continue;
      }
      ++spooled;
      ASSERT_TRUE(outcome.spooled);
      EXPECT_TRUE(outcome.payload_text.empty());
      EXPECT_EQ(outcome.spooled->size(), whole.size());
      EXPECT_EQ(::telvo::testing::files_open_in(spool.dir.path()), 1u);
      const ReadBack parts = read_back(*outcome.spooled);
      EXPECT_EQ(joined(parts), whole);
      EXPECT_TRUE(parts.held.empty());
      outcome.spooled.reset();
      EXPECT_EQ(::telvo::testing::files_open_in(spool.dir.path()), 0u);
    }
    EXPECT_TRUE(spool.lines.empty());
  }
  EXPECT_GT(held, 2);
  EXPECT_EQ(spooled, 2);
}

TEST(AnswerStreamTest, AnAnswerLeftUnfinishedTakesItsTemporaryFileWithIt) {
  Spool spool;
  {
    AnswerWriter writer(&spool.spool);
    writer.text().assign(kAnswerMemoryBytes + 10, 'x');
    writer.settle();
    EXPECT_EQ(::telvo::testing::files_open_in(spool.dir.path()), 1u);
    // The route finds an error here and answers it instead.
  }
  EXPECT_EQ(::telvo::testing::files_open_in(spool.dir.path()), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(spool.dir.path()));
}

TEST(AnswerStreamTest, WithoutATemporaryFileTheAnswerIsHeldWholeAndThatIsSaidOnce) {
  std::vector<std::string> lines;
  ::telvo::testing::TempDir dir;
  AnswerSpool spool(dir / "missing", [&](std::string_view line) { lines.emplace_back(line); });
  const json::Value value = rows(12000);
  const std::string whole = json::to_compact_string(value);
  for (int i = 0; i < 2; ++i) {
    AnswerWriter writer(&spool);
    write_value_in_pieces(value, writer);
    const DispatchOutcome outcome = writer.finish();
    EXPECT_FALSE(outcome.spooled);
    EXPECT_EQ(outcome.payload_text, whole);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("TELVO provider: large answers are held in memory: no temporary file in ")) << lines[0];
  EXPECT_NE(lines[0].find("missing"), std::string::npos) << lines[0];
}

TEST(AnswerStreamTest, TextTheFileRefusesIsHeldInMemoryAndReadBackInItsPlace) {
  ::telvo::testing::TempDir dir;
  std::ofstream(dir / "read-only") << "";
  // A file open for reading only refuses every write.
  SpooledAnswer answer(core::open_regular_file(dir / "read-only").value());
  const std::string first(kAnswerPieceBytes + 7, 'a');
  EXPECT_FALSE(answer.append(first).has_value());
  EXPECT_TRUE(answer.append("bc").has_value());
  EXPECT_EQ(answer.size(), first.size() + 2);
  const ReadBack parts = read_back(answer);
  EXPECT_EQ(parts.file, "");
  EXPECT_EQ(parts.held, first + "bc");
}

}  // namespace answer_stream_test
}  // namespace telvo::provider_host
