#include "acquisition/records/removal_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/record_reading.hpp"

namespace telvo::acquisition {
namespace {

using ::telvo::test::ReaderCase;
using ::telvo::test::reader_outcome;

constexpr char kTarget[] = R"({"kind":"entry","id":"whi-1"})";

TEST(RemovalRequestsRead, RefuseUnknownKeysAndKeepTheirPresenceRules) {
  const std::vector<ReaderCase> targets = {
      {kTarget, "ok"},
      {R"(["product","booth:1"])", "ok"},
      {R"({"kind":"entry","id":"x","note":null})", "unknown field `note`, expected `kind` or `id`"},
      {R"({"Kind":"entry","id":"x"})", "unknown field `Kind`, expected `kind` or `id`"},
      {R"({"kind":"entry"})", "missing field `id`"},
      {R"(["entry"])", "invalid length 1, expected struct Target with 2 elements"},
      {R"("entry")", "invalid type: string \"entry\", expected struct Target"},
  };
  for (const ReaderCase& c : targets) EXPECT_EQ(reader_outcome<RemovalTarget>(c.input), c.expected) << c.input;

  const std::vector<ReaderCase> previews = {
      {R"({"schemaVersion":"0.1","target":{"kind":"entry","id":"x"}})", "ok"},
      {R"({"schemaVersion":"0.1","target":["entry","x"],"copyIds":null})", "ok"},
      {R"({"schemaVersion":"0.1","target":["entry","x"],"copyIds":[null]})",
       "invalid type: null, expected a string"},
      {R"(["0.1",["entry","x"]])", "invalid length 2, expected struct PreviewRequest with 3 elements"},
      {R"(["0.1",["entry","x"],null])", "ok"},
      {R"({"schemaVersion":"0.1","target":"x"})", "invalid type: string \"x\", expected struct Target"},
  };
  for (const ReaderCase& c : previews) {
    EXPECT_EQ(reader_outcome<RemovalPreviewRequest>(c.input), c.expected) << c.input;
  }
  EXPECT_EQ(::telvo::test::read_value<RemovalPreviewRequest>(previews[1].input).copy_ids, std::nullopt);

  const std::vector<ReaderCase> removes = {
      {R"({"schemaVersion":"0.1","removalId":"r","target":["entry","x"],"copyIds":[],"previewHash":"h"})", "ok"},
      {R"({"schemaVersion":"0.1","removalId":"r","target":["entry","x"],"copyIds":null,"previewHash":"h"})",
       "invalid type: null, expected a sequence"},
      {R"({"schemaVersion":"0.1","removalId":"r","target":["entry","x"],"previewHash":"h"})",
       "missing field `copyIds`"},
      {R"(["0.1","r",["entry","x"],["c"],"h",null])", "invalid length 6, expected fewer elements in array"},
      {R"({"schemaVersion":"0.1","removalId":"r","target":["entry","x"],"copyIds":[],"previewHash":"h","x":1})",
       "unknown field `x`, expected one of `schemaVersion`, `removalId`, `target`, `copyIds`, `previewHash`"},
  };
  for (const ReaderCase& c : removes) EXPECT_EQ(reader_outcome<RemoveRequest>(c.input), c.expected) << c.input;

  const std::vector<ReaderCase> pendings = {
      {R"({"schemaVersion":"0.1","target":{"kind":"product","id":"booth:1"}})", "ok"},
      {R"({"schemaVersion":"0.1","target":"booth:1"})", "invalid type: string \"booth:1\", expected struct Target"},
      {R"({"target":["entry","x"]})", "missing field `schemaVersion`"},
      {R"(["0.1"])", "invalid length 1, expected struct Pending with 2 elements"},
      {"null", "invalid type: null, expected struct Pending"},
  };
  for (const ReaderCase& c : pendings) {
    EXPECT_EQ(reader_outcome<PendingRemovalsRequest>(c.input), c.expected) << c.input;
  }

  const std::vector<ReaderCase> statuses = {
      {R"({"schemaVersion":"0.1","removalId":"library-removal-1"})", "ok"},
      {R"(["0.1","r","x"])", "invalid length 3, expected fewer elements in array"},
      {R"(["0.1"])", "invalid length 1, expected struct Status with 2 elements"},
      {R"({"schemaVersion":"0.1","removalId":7})", "invalid type: integer `7`, expected a string"},
  };
  for (const ReaderCase& c : statuses) {
    EXPECT_EQ(reader_outcome<RemovalStatusRequest>(c.input), c.expected) << c.input;
  }

  const std::vector<ReaderCase> resolves = {
      {R"({"schemaVersion":"0.1","removalId":"r","observedRevision":0})", "ok"},
      {R"({"schemaVersion":"0.1","removalId":"r","observedRevision":18446744073709551615})", "ok"},
      {R"({"schemaVersion":"0.1","removalId":"r"})", "missing field `observedRevision`"},
      {R"({"schemaVersion":"0.1","removalId":"r","observedRevision":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"schemaVersion":"0.1","removalId":"r","observedRevision":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"(["0.1","r"])", "invalid length 2, expected struct Resolve with 3 elements"},
  };
  for (const ReaderCase& c : resolves) {
    EXPECT_EQ(reader_outcome<ResolveRemovalRequest>(c.input), c.expected) << c.input;
  }
}

PlannedFile sample_file(int i) {
  return PlannedFile{"cpy-" + std::to_string(i), "whi-1", "a \"quoted\" name.zip", "original",
                     "sha256:" + std::string(64, 'a'), 1234567890123ull + static_cast<unsigned>(i),
                     "present", i % 2 == 0, "/w/é/a.zip", {"booth:1", "booth:2"},
                     i % 3 == 0 ? std::vector<std::string>{} : std::vector<std::string>{"cpy-9"}};
}

RemovalPlan sample_plan() {
  return RemovalPlan{RemoveRequest{"0.1", "library-removal-1", RemovalTarget{"product", "booth:1"},
                                   {"cpy-1", "cpy-2"}, "sha256:" + std::string(64, 'b')},
                     {sample_file(1), sample_file(2), sample_file(3)}};
}

TEST(RemovalPlanText, WritesCompactTextThatReadsBackEqual) {
  const RemovalPlan plan = sample_plan();
  const std::string text = write_removal_plan_json(plan);
  // No whitespace between tokens: the only spaces are the two in each file name.
  EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 6);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_TRUE(text.starts_with(
      R"({"request":{"schemaVersion":"0.1","removalId":"library-removal-1","target":{"kind":"product",)"
      R"("id":"booth:1"},"copyIds":["cpy-1","cpy-2"],"previewHash":"sha256:bbbb)"));
  EXPECT_NE(text.find(R"("files":[{"copyId":"cpy-1","entryId":"whi-1","fileName":"a \"quoted\" name.zip",)"
                      R"("role":"original","artifactSha256":"sha256:aaaa)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("sizeBytes":1234567890125,"presence":"present","superseded":true,)"
                      R"("storedPath":"/w/é/a.zip","productIds":["booth:1","booth:2"],)"
                      R"("affectedCopyIds":["cpy-9"]})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("affectedCopyIds":[]})"), std::string::npos);
  auto back = decode_removal_plan_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, plan);
}

TEST(RemovalPlanText, ReadsBothFormsAndRefusesAnythingElse) {
  const std::string request =
      R"({"schemaVersion":"0.1","removalId":"r","target":{"kind":"entry","id":"x"},"copyIds":["c"],"previewHash":"h"})";
  const std::string file10 = R"(["c","e","f","original","sha256:x",1,"present",false,"/p",["booth:1"]])";
  const std::string file_object =
      R"({"copyId":"c","entryId":"e","fileName":"f","role":"original","artifactSha256":"s","sizeBytes":1,)"
      R"("presence":"present","superseded":false,"storedPath":"/p","productIds":[]})";
  auto plan = [&](const std::string& files) { return R"({"request":)" + request + R"(,"files":)" + files + "}"; };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {plan("[]"), "ok"},
      {plan("[" + file10 + "," + file_object + "]") + " \n\t\r\n", "ok"},
      {"[" + request + ",[]]", "ok"},
      {plan("[]") + " x", "trailing characters at line 1 column 133"},
      {plan("[]") + ",", "trailing characters at line 1 column 132"},
      {R"({"request":)" + request + R"(,"files":[],"note":1})",
       "unknown field `note`, expected `request` or `files` at line 1 column 137"},
      {R"({"request":{"schemaVersion":"0.1","removalId":"r","target":{"kind":"entry","id":"x"},"copyIds":[],"previewHash":"h","x":1},"files":[]})",
       "unknown field `x`, expected one of `schemaVersion`, `removalId`, `target`, `copyIds`, `previewHash` at line 1 column 119"},
      {R"({"request":{"schemaVersion":"0.1","removalId":"r","target":{"kind":"entry","id":"x","y":1},"copyIds":[],"previewHash":"h"},"files":[]})",
       "unknown field `y`, expected `kind` or `id` at line 1 column 87"},
      {plan(R"([{"copyId":"c","zzz":1}])"),
       "unknown field `zzz`, expected one of `copyId`, `entryId`, `fileName`, `role`, `artifactSha256`, "
       "`sizeBytes`, `presence`, `superseded`, `storedPath`, `productIds`, `affectedCopyIds` at line 1 column 148"},
      {plan(R"([["c","e","f","original","s",1,"present",false,"/p"]])"),
       "invalid length 9, expected struct PlannedFile with 11 elements at line 1 column 180"},
      {plan(R"([["c","e","f","original","s",1,"present",false,"/p",[],[],[]]])"),
       "trailing characters at line 1 column 187"},
      {plan(R"([{"copyId":"c","entryId":"e","fileName":"f","role":"original","artifactSha256":"s",)"
            R"("presence":"present","superseded":false,"storedPath":"/p","productIds":[]}])"),
       "missing field `sizeBytes` at line 1 column 285"},
      {plan(R"([["c","e","f","original","s",-1,"present",false,"/p",[]]])"),
       "invalid value: integer `-1`, expected u64 at line 1 column 159"},
      {plan(R"([["c","e","f","original","s",1.5,"present",false,"/p",[]]])"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 160"},
      {R"({"request":)" + request + R"(,"request":)" + request + "}",
       "duplicate field `request` at line 1 column 129"},
      {R"({"request":)" + request + "}", "missing field `files` at line 1 column 120"},
      {plan("{}"), "invalid type: map, expected a sequence at line 1 column 128"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\"plan\"", "invalid type: string \"plan\", expected struct Plan at line 1 column 6"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(::telvo::test::text_outcome<RemovalPlan>(input), expected) << input;
  }
  auto read = decode_removal_plan_json(plan("[" + file10 + "," + file_object + "]"));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->files.size(), 2u);
  EXPECT_TRUE(read->files[0].affected_copy_ids.empty());
  EXPECT_EQ(read->files[0].product_ids, std::vector<std::string>{"booth:1"});
}

TEST(RemovalWriters, WriteEveryKey) {
  EXPECT_EQ(json::to_compact_string(serialize_removal_target(RemovalTarget{"entry", "whi-1"})),
            R"({"kind":"entry","id":"whi-1"})");
  PlannedFile file = sample_file(3);
  const json::Value written = serialize_planned_file(file);
  EXPECT_EQ(written.as_object().size(), 11u);
  EXPECT_EQ(*written.get("affectedCopyIds"), json::Value(json::Array{}));
  const std::vector<PlannedFile> files = {sample_file(1), sample_file(2)};
  const json::Value array = planned_files_to_json_array(files);
  ASSERT_EQ(array.as_array().size(), 2u);
  EXPECT_EQ(array.as_array()[1], serialize_planned_file(files[1]));
}

}  // namespace
}  // namespace telvo::acquisition
