#include "acquisition/records/download_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/record_reading.hpp"

namespace telvo::acquisition {
namespace {

using ::telvo::test::ReaderCase;
using ::telvo::test::compact;
using ::telvo::test::parse;
using ::telvo::test::reader_outcome;

constexpr char kFileKeys[] =
    "one of `downloadableId`, `fileName`, `phase`, `downloadId`, `errorCode`, `entryId`, "
    "`copyId`, `expectedSha256`, `artifactSha256`, `replaced`";

std::string file_with(std::string_view members) {
  return std::string(R"({"downloadableId":1,"fileName":"a.zip",)") + std::string(members) + "}";
}

TEST(DownloadFileRead, ObjectAndArrayFormsReadTheSameRecord) {
  const DownloadFile from_object = ::telvo::test::read_value<DownloadFile>(
      R"({"replaced":true,"artifactSha256":"sha256:b","expectedSha256":"sha256:a","copyId":"cpy-1",
          "entryId":"whi-1","errorCode":null,"downloadId":"d-1","phase":"stored","fileName":"a.zip",
          "downloadableId":-7})");
  const DownloadFile from_array = ::telvo::test::read_value<DownloadFile>(
      R"([-7,"a.zip","stored","d-1",null,"whi-1","cpy-1","sha256:a","sha256:b",true])");
  EXPECT_EQ(from_object, from_array);
  EXPECT_EQ(from_object.downloadable_id, -7);
  EXPECT_EQ(from_object.phase, FilePhase::stored);
  EXPECT_EQ(from_object.error_code, std::nullopt);
  EXPECT_EQ(from_object.copy_id, "cpy-1");

  const DownloadFile bare =
      ::telvo::test::read_value<DownloadFile>(file_with(R"("phase":"queued","replaced":false,"copyId":null)"));
  EXPECT_EQ(bare, (DownloadFile{1, "a.zip", FilePhase::queued, {}, {}, {}, {}, {}, {}, false}));
}

TEST(DownloadFileRead, RefusesWhatTheTableDoesNotAllow) {
  const std::string all_keys =
      R"("phase":"stored","downloadId":null,"errorCode":null,"entryId":null,"copyId":null,)"
      R"("expectedSha256":null,"artifactSha256":null,"replaced":false)";
  const std::string unknown = "unknown field `extra`, expected " + std::string(kFileKeys);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {file_with(all_keys), "ok"},
      {file_with(all_keys + R"(,"extra":null)"), unknown},
      {file_with(R"("Phase":"stored","replaced":false)"),
       "unknown field `Phase`, expected " + std::string(kFileKeys)},
      {R"({"downloadableId":1,"phase":"stored"})", "missing field `fileName`"},
      {file_with(R"("phase":"stored")"), "missing field `replaced`"},
      {R"({"downloadableId":9223372036854775807,"fileName":"f","phase":"stored","replaced":false})", "ok"},
      {R"({"downloadableId":-9223372036854775808,"fileName":"f","phase":"stored","replaced":false})", "ok"},
      {R"({"downloadableId":9223372036854775808,"fileName":"f","phase":"stored","replaced":false})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"downloadableId":5.0,"fileName":"f","phase":"stored","replaced":false})",
       "invalid type: floating point `5.0`, expected i64"},
      {R"({"downloadableId":"5","fileName":"f","phase":"stored","replaced":false})",
       "invalid type: string \"5\", expected i64"},
      {file_with(R"("phase":"stored","replaced":"true")"),
       "invalid type: string \"true\", expected a boolean"},
      {file_with(R"("phase":"stored","replaced":false,"fileName":null)"),
       "invalid type: null, expected a string"},
      {file_with(R"("phase":{"stored":null},"replaced":false)"), "ok"},
      {file_with(R"("phase":{"stored":1},"replaced":false)"),
       "invalid type: integer `1`, expected unit"},
      {file_with(R"("phase":{},"replaced":false)"),
       "invalid value: map, expected map with a single key"},
      {file_with(R"("phase":{"stored":null,"failed":null},"replaced":false)"),
       "invalid value: map, expected map with a single key"},
      {file_with(R"("phase":"Stored","replaced":false)"),
       "unknown variant `Stored`, expected one of `queued`, `downloading`, `downloaded`, "
       "`inspecting`, `stored`, `failed`, `cancelled`, `unconfirmed`"},
      {file_with(R"("phase":null,"replaced":false)"), "invalid type: null, expected string or map"},
      {R"([1,"f","stored",null,null,null,null,null,null])",
       "invalid length 9, expected struct File with 10 elements"},
      {R"([1,"f","stored",null,null,null,null,null,null,false,1])",
       "invalid length 11, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct File"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(reader_outcome<DownloadFile>(input), expected) << input;
  }
}

TEST(DownloadCheckpointRead, ReadsFilesAndTheOptionalAdoptionTask) {
  const std::string head = R"("schemaVersion":"0.1","operation":"library.download","batchId":"b",)"
                           R"("productId":"booth:1",)";
  const std::string file_object = R"({"downloadableId":1,"fileName":"f","phase":"queued","replaced":false})";
  const std::vector<ReaderCase> cases = {
      {R"({"schemaVersion":"0.1","operation":"library.download","batchId":"b","productId":"p","files":[]})", "ok"},
      {R"({"schemaVersion":"0.1","operation":"library.download","batchId":"b","productId":"p","files":[],"adoptionTaskId":null})", "ok"},
      {R"({"schemaVersion":"0.1","operation":"library.download","batchId":"b","productId":"p","files":null})",
       "invalid type: null, expected a sequence"},
      {R"({"schemaVersion":"0.1","operation":"library.download","batchId":"b","productId":"p","files":[],"adoption":1})",
       "unknown field `adoption`, expected one of `schemaVersion`, `operation`, `batchId`, "
       "`productId`, `files`, `adoptionTaskId`"},
      {R"({"schemaVersion":"0.1","operation":"library.download","batchId":"b","productId":"p"})",
       "missing field `files`"},
      {R"(["0.1","library.download","b","p",[]])",
       "invalid length 5, expected struct Checkpoint with 6 elements"},
      {R"(["0.1","library.download","b","p",[],null])", "ok"},
      {R"("0.1")", "invalid type: string \"0.1\", expected struct Checkpoint"},
  };
  for (const ReaderCase& c : cases) {
    EXPECT_EQ(reader_outcome<DownloadCheckpoint>(c.input), c.expected) << c.input;
  }
  // Elements of `files` may each take either form; the third lacks its phase.
  EXPECT_EQ(reader_outcome<DownloadCheckpoint>(
                "{" + head + R"("files":[)" + file_object +
                R"(,[2,"g","failed",null,"e",null,null,null,null,false],{"downloadableId":3,"fileName":"h","replaced":true}]})"),
            "missing field `phase`");
}

TEST(DownloadCheckpointWrite, WritesEveryKeyAndReadsBackEqual) {
  DownloadCheckpoint checkpoint{"0.1", "library.download", "batch-1", "booth:42",
                                {DownloadFile{-1, "a.zip", FilePhase::unconfirmed, "d-1", std::nullopt,
                                              "whi-1", "cpy-1", "sha256:aa", std::nullopt, true},
                                 DownloadFile{2, "b.zip", FilePhase::failed, {}, "http_404", {}, {}, {}, {}, false}},
                                std::nullopt};
  const json::Value written = serialize_download_checkpoint(checkpoint);
  EXPECT_EQ(json::to_compact_string(written),
            R"({"schemaVersion":"0.1","operation":"library.download","batchId":"batch-1",)"
            R"("productId":"booth:42","files":[{"downloadableId":-1,"fileName":"a.zip",)"
            R"("phase":"unconfirmed","downloadId":"d-1","errorCode":null,"entryId":"whi-1",)"
            R"("copyId":"cpy-1","expectedSha256":"sha256:aa","artifactSha256":null,"replaced":true},)"
            R"({"downloadableId":2,"fileName":"b.zip","phase":"failed","downloadId":null,)"
            R"("errorCode":"http_404","entryId":null,"copyId":null,"expectedSha256":null,)"
            R"("artifactSha256":null,"replaced":false}],"adoptionTaskId":null})");
  auto back = deserialize_download_checkpoint(written);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, checkpoint);
  checkpoint.adoption_task_id = "task-9";
  back = deserialize_download_checkpoint(serialize_download_checkpoint(checkpoint));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, checkpoint);
}

TEST(FilePhase, WrittenAsItsName) {
  const std::vector<std::pair<FilePhase, const char*>> names = {
      {FilePhase::queued, "queued"},         {FilePhase::downloading, "downloading"},
      {FilePhase::downloaded, "downloaded"}, {FilePhase::inspecting, "inspecting"},
      {FilePhase::stored, "stored"},         {FilePhase::failed, "failed"},
      {FilePhase::cancelled, "cancelled"},   {FilePhase::unconfirmed, "unconfirmed"}};
  for (const auto& [phase, name] : names) {
    EXPECT_EQ(library_download_file_values(phase), json::Value(name));
    auto back = json::from_value<FilePhase>(json::Value(name));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, phase);
  }
}

}  // namespace
}  // namespace telvo::acquisition
