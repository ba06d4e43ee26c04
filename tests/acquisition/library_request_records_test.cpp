// The params readers of the library download and library sync requests: object and array forms,
// presence, unknown keys, integer and enumeration rules, and the error texts.
#include <gtest/gtest.h>

#include "acquisition/records/booth_page_records.hpp"
#include "acquisition/records/library_download_requests.hpp"
#include "acquisition/records/library_sync_requests.hpp"
#include "support/record_reading.hpp"

namespace telvo::acquisition {
namespace {

using ::telvo::test::read_value;
using ::telvo::test::reader_outcome;
using ::telvo::test::ReaderCase;

TEST(LibraryDownloadRequestRecords, BeginForms) {
  const std::vector<ReaderCase> cases = {
      {R"({"schemaVersion":"0.1","batchId":"b","productId":"p","downloadableIds":[1,-1]})", "ok"},
      {R"({"schemaVersion":"0.1","batchId":"b","productId":"p","downloadableIds":[],"replacementTargets":[]})", "ok"},
      {R"(["0.1","b","p",[1]])", "ok"},
      {R"(["0.1","b","p",[1],[[1,"cpy-1"]]])", "ok"},
      {R"(["0.1","b","p"])", "invalid length 3, expected struct Begin with 5 elements"},
      {R"(["0.1","b","p",[1],[],null])", "invalid length 6, expected fewer elements in array"},
      {R"({"schemaVersion":"0.1","batchId":"b","productId":"p","downloadableIds":[1],"replacementTargets":null})",
       "invalid type: null, expected a sequence"},
      {R"({"schemaVersion":"0.1","batchId":"b","productId":"p","downloadableIds":null})",
       "invalid type: null, expected a sequence"},
      {R"({"schemaVersion":"0.1","batchId":"b","productId":"p","downloadableIds":[9223372036854775808]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"schemaVersion":"0.1","batchId":"b","productId":"p","downloadableIds":[1.0]})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"schemaVersion":"0.1","batchId":"b","productId":"p","downloadableIds":[1],"replacementTargets":[{"downloadableId":1}]})",
       "missing field `copyId`"},
      {R"({"schemaVersion":"0.1","batchId":"b","productId":"p","downloadableIds":[1],"extra":1})",
       "unknown field `extra`, expected one of `schemaVersion`, `batchId`, `productId`, `downloadableIds`, "
       "`replacementTargets`"},
      {"null", "invalid type: null, expected struct Begin"},
      {R"("params")", "invalid type: string \"params\", expected struct Begin"},
  };
  for (const ReaderCase& c : cases) EXPECT_EQ(reader_outcome<LibraryDownloadBegin>(c.input), c.expected) << c.input;

  auto begin = read_value<LibraryDownloadBegin>(R"(["0.1","b","p",[5],[[5,"cpy-5"],{"copyId":"c","downloadableId":-2}]])");
  EXPECT_EQ(begin.replacement_targets,
            (std::vector<LibraryDownloadTarget>{{5, "cpy-5"}, {-2, "c"}}));
}

TEST(LibraryDownloadRequestRecords, StatusAndObserveForms) {
  const std::vector<ReaderCase> status = {
      {R"({"schemaVersion":"0.1","batchId":"b"})", "ok"},
      {R"(["0.1","b"])", "ok"},
      {R"({"schemaVersion":"0.1","runId":"b"})", "unknown field `runId`, expected `schemaVersion` or `batchId`"},
      {R"({})", "missing field `schemaVersion`"},
  };
  for (const ReaderCase& c : status) EXPECT_EQ(reader_outcome<LibraryDownloadStatus>(c.input), c.expected) << c.input;

  const std::vector<ReaderCase> observe = {
      {R"({"schemaVersion":"0.1","batchId":"b","downloadableId":1,"outcome":"settled","downloadId":"d"})", "ok"},
      {R"({"schemaVersion":"0.1","batchId":"b","downloadableId":1,"outcome":{"cancelled":null}})", "ok"},
      {R"(["0.1","b",1,"unconfirmed",null])", "ok"},
      {R"(["0.1","b",1,"unconfirmed"])", "invalid length 4, expected struct Observe with 5 elements"},
      {R"({"schemaVersion":"0.1","batchId":"b","downloadableId":1,"outcome":"Started"})",
       "unknown variant `Started`, expected one of `started`, `settled`, `initiation_failed`, `cancelled`, "
       "`unconfirmed`"},
      {R"({"schemaVersion":"0.1","batchId":"b","downloadableId":1,"outcome":{"started":true}})",
       "invalid type: boolean `true`, expected unit"},
      {R"({"schemaVersion":"0.1","batchId":"b","downloadableId":1,"outcome":{}})",
       "invalid value: map, expected map with a single key"},
  };
  for (const ReaderCase& c : observe) EXPECT_EQ(reader_outcome<LibraryDownloadObserve>(c.input), c.expected) << c.input;
  EXPECT_EQ(read_value<LibraryDownloadObserve>(R"(["0.1","b",3,"started","dl-1"])").download_id, "dl-1");
}

TEST(LibrarySyncRequestRecords, Forms) {
  const std::vector<ReaderCase> begin = {
      {R"({"schemaVersion":"0.3","runId":"r","libraryTypes":[]})", "ok"},
      {R"({"schemaVersion":"0.3","runId":"r","libraryTypes":["bought","bought",{"gifts":null}]})", "ok"},
      {R"(["0.3","r",["free_downloads"]])", "ok"},
      {R"(["0.3","r"])", "invalid length 2, expected struct Begin with 3 elements"},
      {R"(["0.3","r",[],1])", "invalid length 4, expected fewer elements in array"},
      {R"({"schemaVersion":"0.3","runId":"r","libraryTypes":"bought"})",
       "invalid type: string \"bought\", expected a sequence"},
      {R"({"schemaVersion":"0.3","runId":"r","libraryTypes":["Gifts"]})",
       "unknown variant `Gifts`, expected one of `bought`, `gifts`, `free_downloads`"},
      {R"({"schemaVersion":"0.3","runId":"r","libraryTypes":[],"libraryType":"gifts"})",
       "unknown field `libraryType`, expected one of `schemaVersion`, `runId`, `libraryTypes`"},
      {R"({"schemaVersion":"0.3","RunId":"r","libraryTypes":[]})",
       "unknown field `RunId`, expected one of `schemaVersion`, `runId`, `libraryTypes`"},
  };
  for (const ReaderCase& c : begin) EXPECT_EQ(reader_outcome<LibrarySyncBegin>(c.input), c.expected) << c.input;

  const std::string page_head = R"({"schemaVersion":"0.3","runId":"r","libraryType":"gifts","sourceUrl":"u","html":"h","fetchedAt":"t","pageNumber":)";
  const std::vector<ReaderCase> page = {
      {page_head + "0}", "ok"},
      {page_head + "51}", "ok"},
      {page_head + "3.0}", "invalid type: floating point `3.0`, expected u64"},
      {page_head + "-1}", "invalid value: integer `-1`, expected u64"},
      {page_head + R"("3"})", "invalid type: string \"3\", expected u64"},
  };
  for (const ReaderCase& c : page) EXPECT_EQ(reader_outcome<LibrarySyncPage>(c.input), c.expected) << c.input;

  const std::vector<ReaderCase> finish = {
      {R"({"schemaVersion":"0.3","runId":"r","outcome":"completed"})", "ok"},
      {R"({"schemaVersion":"0.3","runId":"r","outcome":"failed","errorCode":null})", "ok"},
      {R"(["0.3","r","page_limit_reached",null])", "ok"},
      {R"(["0.3","r","completed"])", "invalid length 3, expected struct Finish with 4 elements"},
      {R"({"schemaVersion":"0.3","runId":"r","outcome":"failed","errorCode":7})",
       "invalid type: integer `7`, expected a string"},
  };
  for (const ReaderCase& c : finish) EXPECT_EQ(reader_outcome<LibrarySyncFinish>(c.input), c.expected) << c.input;

  const std::vector<ReaderCase> status = {
      {R"({})", "missing field `schemaVersion`"},
      {R"({"schemaVersion":"0.3"})", "missing field `runId`"},
      {R"({"schemaVersion":"0.3","runId":"r","pageNumber":1})", "unknown field `pageNumber`, expected `schemaVersion` or `runId`"},
      {"true", "invalid type: boolean `true`, expected struct Status"},
      // The bad value is met before the foreign key; a foreign key before a missing one.
      {R"({"schemaVersion":1,"x":2})", "invalid type: integer `1`, expected a string"},
      {R"({"x":2})", "unknown field `x`, expected `schemaVersion` or `runId`"},
  };
  for (const ReaderCase& c : status) EXPECT_EQ(reader_outcome<LibrarySyncStatus>(c.input), c.expected) << c.input;
}

TEST(LibrarySyncPageRecords, CountsAndIndexesAreSizes) {
  const std::string head = R"({"schemaVersion":"0.3","sourceUrl":"u",)";
  const std::string tail = R"("nextPageUrl":null,"cancellationRequested":false})";
  const std::vector<ReaderCase> cases = {
      {head + R"("parsedCount":1,"upsertedCount":1,"rejectedItems":[{"index":0,"code":"c","reason":"r"}],)" + tail, "ok"},
      {head + R"("parsedCount":-1,"upsertedCount":0,"rejectedItems":[],)" + tail,
       "invalid value: integer `-1`, expected usize"},
      {head + R"("parsedCount":0,"upsertedCount":1.5,"rejectedItems":[],)" + tail,
       "invalid type: floating point `1.5`, expected usize"},
      {head + R"("parsedCount":0,"upsertedCount":0,"rejectedItems":[{"index":"0","code":"c","reason":"r"}],)" + tail,
       "invalid type: string \"0\", expected usize"},
  };
  for (const ReaderCase& c : cases) EXPECT_EQ(reader_outcome<PageResult>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace telvo::acquisition
