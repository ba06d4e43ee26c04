// The data-backup manifest codec: the compact writer form, the strict reader and its messages,
// and the free-form reader of the module registration file.
#include "bdl_store/data_backup_manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_write.hpp"

namespace telvo::bdl_store::recovery {
namespace {

const std::string kHex64(64, 'a');

Record sample_record() {
  return Record{"0.1", kHex64, std::string(64, 'b'), "legacy", "prepared",
                {Database{"bdl", true, 4096, std::string(64, 'c')}, Database{"tasks", false, 0, ""}}};
}

TEST(BackupManifest, WritesCompactKeysInOrderAndReadsBack) {
  const Record record = sample_record();
  const std::string text = write_backup_snapshot_record(record);
  EXPECT_EQ(text, R"({"schemaVersion":"0.1","token":")" + kHex64 + R"(","binding":")" +
                      std::string(64, 'b') +
                      R"(","layout":"legacy","state":"prepared","files":[{"name":"bdl","present":true,)"
                      R"("bytes":4096,"sha256":")" +
                      std::string(64, 'c') +
                      R"("},{"name":"tasks","present":false,"bytes":0,"sha256":""}]})");
  auto back = parse_backup_snapshot_record(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, record);

  // Escaped texts come back unchanged.
  Record odd = record;
  odd.state = "a\"b\x01\n";
  auto odd_back = parse_backup_snapshot_record(write_backup_snapshot_record(odd));
  ASSERT_TRUE(odd_back.has_value());
  EXPECT_EQ(odd_back->state, odd.state);
}

TEST(BackupManifest, AcceptsOtherKeyOrdersArrayFormsAndTrailingWhitespace) {
  const std::string entries = R"([["tasks",false,0,""],{"sha256":"","bytes":0,"present":false,"name":"bdl"}])";
  const std::string object = R"({"files":)" + entries +
                             R"(,"state":"restored","layout":"isolated","binding":"b","token":"t","schemaVersion":"0.1"})";
  const Record expected{"0.1", "t", "b", "isolated", "restored",
                        {Database{"tasks", false, 0, ""}, Database{"bdl", false, 0, ""}}};
  for (const std::string& text :
       {object, object + "\n", R"(["0.1","t","b","isolated","restored",)" + entries + "]"}) {
    auto record = parse_backup_snapshot_record(text);
    ASSERT_TRUE(record.has_value()) << text << ": " << record.error().to_string();
    EXPECT_EQ(*record, expected);
    EXPECT_EQ(write_backup_snapshot_record(*record).find(R"({"schemaVersion":"0.1","token":"t")"), 0u);
  }
  auto empty_files = parse_backup_snapshot_record(
      R"({"schemaVersion":"0.1","token":"t","binding":"b","layout":"x","state":"s","files":[]})");
  ASSERT_TRUE(empty_files.has_value());
  EXPECT_TRUE(empty_files->files.empty());
}

TEST(BackupManifest, RefusesEveryMalformedManifestWithItsMessage) {
  const std::string head = R"({"schemaVersion":"0.1","token":"t","binding":"b","layout":"x","state":"s",)";
  auto with_entry = [&](const std::string& entry) { return head + R"("files":[)" + entry + "]}"; };
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {with_entry(R"({"name":"bdl","present":true,"bytes":1,"sha256":"","note":1})"),
       "unknown field `note`, expected one of `name`, `present`, `bytes`, `sha256`"},
      {head + R"("files":[],"extra":1})",
       "unknown field `extra`, expected one of `schemaVersion`, `token`, `binding`, `layout`, "
       "`state`, `files`"},
      {with_entry(R"(["tasks",false,0])"), "invalid length 3, expected struct Database with 4 elements"},
      {R"(["0.1","t"])", "invalid length 2, expected struct Record with 6 elements"},
      {with_entry(R"({"name":"bdl","present":true,"bytes":4096.0,"sha256":""})"),
       "invalid type: floating point `4096.0`, expected u64"},
      {with_entry(R"({"name":"bdl","present":true,"bytes":-1,"sha256":""})"),
       "invalid value: integer `-1`, expected u64"},
      {with_entry(R"({"name":"bdl","present":true,"bytes":"1","sha256":""})"),
       "invalid type: string \"1\", expected u64"},
      {with_entry(R"({"name":"bdl","present":"true","bytes":1,"sha256":""})"),
       "invalid type: string \"true\", expected a boolean"},
      {with_entry(R"({"name":"bdl","present":true,"bytes":1,"sha256":null})"),
       "invalid type: null, expected a string"},
      {with_entry(R"({"name":"bdl","name":"bdl","present":true,"bytes":1,"sha256":""})"),
       "duplicate field `name`"},
      {head.substr(0, head.size() - 1) + "}", "missing field `files`"},
      {head + R"("files":{}})", "invalid type: map, expected a sequence"},
      {"7", "invalid type: integer `7`, expected struct Record"},
      {with_entry("1"), "invalid type: integer `1`, expected struct Database"},
      {head + R"("files":[]} x)", "trailing characters"},
      {"", "EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    auto record = parse_backup_snapshot_record(c.text);
    ASSERT_FALSE(record.has_value()) << c.text;
    EXPECT_EQ(record.error().message, c.message) << c.text;
    EXPECT_TRUE(record.error().has_position) << c.text;
  }
}

TEST(BackupManifest, ReadsTheRegistrationAsAFreeValue) {
  auto registration =
      parse_registration_json(R"({"schemaVersion":"0.1","enabled":false,"dataLayout":"legacy"})");
  ASSERT_TRUE(registration.has_value());
  EXPECT_EQ(json::to_compact_string(*registration),
            R"({"schemaVersion":"0.1","enabled":false,"dataLayout":"legacy"})");
  auto repeated = parse_registration_json(R"({"dataLayout":"isolated","dataLayout":"legacy"})");
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(json::to_compact_string(*repeated), R"({"dataLayout":"legacy"})");
  EXPECT_TRUE(parse_registration_json("[]").has_value());
  EXPECT_EQ(parse_registration_json("{} x").error().message, "trailing characters");
}

}  // namespace
}  // namespace telvo::bdl_store::recovery
