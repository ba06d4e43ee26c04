// The download batch's file record as its readers meet it: presence, signed ids at the edges of
// their range, the array length and the phase spellings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquisition/records/download_records.hpp"
#include "support/record_reading.hpp"

namespace telvo::acquisition {
namespace {

using ::telvo::test::ReaderCase;
using ::telvo::test::reader_outcome;

TEST(DownloadFileRecord, PresenceAndSignedIds) {
  const std::string nulls = R"(null,null,null,null,null,null)";
  const std::vector<ReaderCase> cases = {
      {R"({"downloadableId":1,"fileName":"a.zip","phase":"failed","replaced":false})", "ok"},
      {R"({"downloadableId":1,"fileName":"a.zip","phase":{"failed":null}})", "missing field `replaced`"},
      {"[-9223372036854775808,\"a\",\"stored\"," + nulls + ",true]", "ok"},
      {"[9223372036854775807,\"a\",\"stored\"," + nulls + ",true]", "ok"},
      {"[9223372036854775808,\"a\",\"stored\"," + nulls + ",true]",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"[5.0,\"a\",\"stored\"," + nulls + ",true]", "invalid type: floating point `5.0`, expected i64"},
      {"[1,\"a\",\"stored\"," + nulls + "]", "invalid length 9, expected struct File with 10 elements"},
      {"[1,\"a\",\"Stored\"," + nulls + ",true]",
       "unknown variant `Stored`, expected one of `queued`, `downloading`, `downloaded`, `inspecting`, `stored`, "
       "`failed`, `cancelled`, `unconfirmed`"},
      {R"({"downloadableId":1,"note":""})",
       "unknown field `note`, expected one of `downloadableId`, `fileName`, `phase`, `downloadId`, `errorCode`, "
       "`entryId`, `copyId`, `expectedSha256`, `artifactSha256`, `replaced`"},
  };
  for (const auto& c : cases) EXPECT_EQ(reader_outcome<DownloadFile>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace telvo::acquisition
