#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/release_records.hpp"
#include "orchestrator/kelm_production/release_values.hpp"
#include "orchestrator/kelm_production/texture_records.hpp"
#include "orchestrator/kelm_recipe/recipe_store_failure.hpp"

namespace telvo::orchestrator {
namespace {

std::string detail_of(const core::AppErrorV1& error) { return kelm_error_detail(error); }

TEST(KelmProductionError, BuildsOneShapeAndAddsTheCloseHintOnlyForProjectOpen) {
  struct Case {
    std::string code;
    std::string message;
    std::string detail;
    bool suggests_close;
  };
  const std::string open_text = "Unity has this line's project open. Close that Unity window, then try again.";
  const Case cases[] = {
      {"project_open", open_text, open_text + " You can save and close Unity first.", true},
      {"project_open", "", " You can save and close Unity first.", true},
      {"Project_open", "m", "m", false},
      {"project_open ", "m", "m", false},
      {"project_ope", "m", "m", false},
      {"store_failed", "disk full", "disk full", false},
      {"", "m", "m", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const core::AppErrorV1 error = build_kelm_production_error(c.code, c.message);
    EXPECT_EQ(error.code, "telvo.kelm_production." + c.code);
    EXPECT_EQ(error.category, core::ErrorCategory::validation);
    EXPECT_EQ(error.message_key, "errors.kelmProduction.failed");
    EXPECT_EQ(error.correlation_id, "kelm-production");
    EXPECT_FALSE(error.recoverable);
    EXPECT_FALSE(error.retryable);
    EXPECT_FALSE(error.field_path);
    EXPECT_FALSE(error.redacted_context);
    ASSERT_TRUE(error.params);
    EXPECT_EQ(detail_of(error), c.detail);
    EXPECT_EQ(error.params->size(), c.suggests_close ? 2u : 1u);
    if (c.suggests_close) {
      EXPECT_EQ(error.params->at("suggestedAction").as_text(), "kelm.production.closeEditor");
    }
  }
  // detail is written before suggestedAction.
  const std::string text = core::write_app_error_v1_json(build_kelm_production_error(kelm_codes::project_open, "x"));
  EXPECT_LT(text.find("\"detail\""), text.find("\"suggestedAction\""));
}

TEST(KelmProductionError, StoreFailuresCarryTheFailedOperationsText) {
  EXPECT_EQ(detail_of(build_kelm_store_failed_from_json_error(json::ReadError::at("missing field `runId`", 3, 7))),
            "missing field `runId` at line 3 column 7");
  EXPECT_EQ(detail_of(build_kelm_store_failed_from_io_error(core::IoError::from_errno(ENOENT))),
            core::IoError::from_errno(ENOENT).to_string());
  const std::pair<RecipeStoreError, std::string> recipe_cases[] = {
      {{RecipeStoreError::RevisionConflict{7}}, "revision conflict: stored revision is 7"},
      {{RecipeStoreError::InvalidRecipeId{}}, "invalid recipe id"},
      {{RecipeStoreError::StorageFailure{"No space left"}}, "No space left"},
  };
  for (const auto& [error, text] : recipe_cases) {
    const core::AppErrorV1 built = build_kelm_store_failed_from_recipe_store_error(error);
    EXPECT_EQ(built.code, "telvo.kelm_production.store_failed");
    EXPECT_EQ(detail_of(built), text);
  }
}

TEST(KelmProductionError, RestoreStepWrappingKeepsTheCodeWord) {
  const core::AppErrorV1 wrapped =
      describe_kelm_error("assembly", build_kelm_production_error(kelm_codes::inspect_required, "Look again."));
  EXPECT_EQ(wrapped.code, "telvo.kelm_production.inspect_required");
  EXPECT_EQ(detail_of(wrapped), "The restore's assembly step failed: Look again.");
  core::AppErrorV1 cancelled = core::new_app_error("telvo.task.cancelled", core::ErrorCategory::cancelled,
                                                   "errors.task.cancelled", "c");
  const core::AppErrorV1 foreign = describe_kelm_error("snapshot", cancelled);
  EXPECT_EQ(foreign.code, "telvo.kelm_production.telvo.task.cancelled");
  EXPECT_EQ(detail_of(foreign), "The restore's snapshot step failed: telvo.task.cancelled");
  EXPECT_EQ(foreign.category, core::ErrorCategory::validation);
}

json::Value json_of(std::string_view text) {
  auto value = json::parse_json_value_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

TEST(KelmTextForms, CompactAndIndentedTextAndDigest) {
  json::Object object;
  object.insert("b", json::Value(std::uint64_t{1}));
  object.insert("a", json::Value(json::Array{json::Value(true), json::Value(nullptr)}));
  EXPECT_EQ(encode_json_value_compact(json::Value(object)), R"({"b":1,"a":[true,null]})");
  EXPECT_EQ(encode_json_value_compact(json::Value(json::Object{})), "{}");
  EXPECT_EQ(encode_json_value_compact(json::Value(json::Array{})), "[]");
  EXPECT_EQ(encode_json_value_compact(json::Value(std::string("\"\\\t\x1f/\xc3\xa9"))),
            "\"\\\"\\\\\\t\\u001f/\xc3\xa9\"");
  const std::pair<double, std::string> floats[] = {
      {0.1, "0.1"}, {1e16, "1e16"}, {1e15, "1000000000000000.0"}, {0.000001, "1e-6"}, {0.00001, "0.00001"}};
  for (const auto& [d, text] : floats) EXPECT_EQ(encode_json_value_compact(json::Value(d)), text);
  EXPECT_EQ(encode_json_value_compact(json::Value(std::numeric_limits<std::uint64_t>::max())),
            "18446744073709551615");
  EXPECT_EQ(encode_json_value_compact(json::Value(std::numeric_limits<std::int64_t>::min())),
            "-9223372036854775808");
  EXPECT_EQ(hex_lower(sha256_digest_bytes("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(encode_recipe_document_pretty({{"b", "2"}, {"a", "1"}}), "{\n  \"a\": \"1\",\n  \"b\": \"2\"\n}");
  EXPECT_EQ(encode_recipe_document_pretty({}), "{}");
  EXPECT_EQ(json::to_pretty_string(json_of(R"({"a": {}})")), "{\n  \"a\": {}\n}");
}

TEST(KelmReleaseValues, OnlyKnownWordsAreKept) {
  struct Case {
    std::string reason;
    bool upload;
    bool local_test;
  };
  const Case cases[] = {
      {"build", true, true},
      {"bridge_outdated", false, true},
      {"platform_unsupported", false, true},
      {"no_publish_permission", true, false},
      {"agreement_declined", true, false},
      {"upload", true, false},
      {"interrupted", true, true},
      {"Build", false, false},
      {" build", false, false},
      {"build ", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(classify_upload_failure(c.reason).has_value(), c.upload);
    EXPECT_EQ(classify_local_test_failure(c.reason).has_value(), c.local_test);
  }
  EXPECT_FALSE(classify_upload_failure(std::nullopt));
  for (const std::string sign_in : {"panel", "telvo_session"}) {
    EXPECT_EQ(filter_upload_sdk_sign_in(sign_in), sign_in);
    EXPECT_EQ(filter_local_test_sdk_sign_in(sign_in), sign_in);
  }
  for (const std::string sign_in : {"Panel", "panel ", ""}) {
    EXPECT_FALSE(filter_upload_sdk_sign_in(sign_in));
    EXPECT_FALSE(filter_local_test_sdk_sign_in(sign_in));
  }
  EXPECT_FALSE(filter_upload_sdk_sign_in(std::nullopt));
}

TEST(KelmReleaseValues, SdkReviewAndAvatarIds) {
  const std::pair<std::string, bool> reviews[] = {
      {R"({"state":"checked","issues":[1]})", true},
      {R"({"state":"partial"})", true},
      {R"({"state":"complete"})", false},
      {R"({"state":1})", false},
      {R"({})", false},
      {R"("checked")", false},
  };
  for (const auto& [text, kept] : reviews) {
    SCOPED_TRACE(text);
    const auto filtered = filter_sdk_review_state(json_of(text));
    EXPECT_EQ(filtered.has_value(), kept);
    if (kept) {
      EXPECT_EQ(*filtered, json_of(text));
    }
  }
  EXPECT_FALSE(filter_sdk_review_state(std::nullopt));
  const std::pair<std::string, bool> ids[] = {
      {"avtr_12345678-9abc-def0-1234-56789abcdef0", true},
      {"avtr_12345678-9ABC-DEF0-1234-56789ABCDEF0", true},
      {"12345678-9abc-def0-1234-56789abcdef0", false},
      {"AVTR_12345678-9abc-def0-1234-56789abcdef0", false},
      {"avtr_12345678-9abc-def0-56789abcdef0", false},
      {"avtr_12345678-9abc-def0-1234-5678-9abcdef0", false},
      {"avtr_1234567-89abc-def0-1234-56789abcdef0", false},
      {"avtr_12345678-9abc-def0-1234-56789abcdef0 ", false},
      {"avtr_12345678-9abg-def0-1234-56789abcdef0", false},
  };
  for (const auto& [id, kept] : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(filter_upload_text_value(id).has_value(), kept);
  }
}

UploadRecord running_upload() {
  UploadRecord record;
  record.upload_id = "u";
  record.avatar_name = "A";
  record.started_at = "t";
  record.state = "running";
  record.stage = "starting";
  return record;
}

TEST(KelmReleaseRecords, ReleaseRecordReadingAndDefaults) {
  const auto read = [](std::string_view text) {
    return deserialize_release_record(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  const std::string_view accepted[] = {
      R"({"schemaVersion":"0.1","runId":"r"})",
      R"(["0.1","r"])",
      R"(["0.1","r",null,[],[]])",
      R"({"schemaVersion":"0.1","runId":"r","turntable":null,"other":{"x":[1]}})",
  };
  for (std::string_view text : accepted) {
    SCOPED_TRACE(text);
    auto record = read(text);
    ASSERT_TRUE(record.has_value()) << record.error().to_string();
    EXPECT_EQ(*record, (ReleaseRecord{"0.1", "r", std::nullopt, {}, {}}));
  }
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"(["0.1"])", "invalid length 1, expected struct ReleaseRecord with 5 elements"},
      {R"(["0.1","r",null,[],[],1])", "trailing characters"},
      {R"({"schemaVersion":"0.1","runId":"r","turntable":null,"turntable":null})", "duplicate field `turntable`"},
      {R"({"schemaVersion":"0.1","runId":"r","uploads":null})", "invalid type: null, expected a sequence"},
      {R"({"schemaVersion":"0.1","runId":"r","uploads":["x"]})", "invalid type: string \"x\", expected struct UploadRecord"},
      {R"({"schemaVersion":"0.1","runId":"r","turntable":{"commandId":"c","frames":-1,"size":1,"bakedAt":"t","unityFingerprint":"u"}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"schemaVersion":"0.1","runId":"r","turntable":{"commandId":"c","frames":4294967296,"size":1,"bakedAt":"t","unityFingerprint":"u"}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"schemaVersion":"0.1","runId":"r","turntable":{"commandId":"c","frames":60.0,"size":1,"bakedAt":"t","unityFingerprint":"u"}})",
       "invalid type: floating point `60.0`, expected u32"},
      {R"({"schemaVersion":"0.1","runId":"r","turntable":{"commandId":"c","frames":60,"unityFingerprint":"u"}})",
       "missing field `size`"},
  };
  for (const auto& [text, message] : refused) {
    SCOPED_TRACE(text);
    auto record = read(text);
    ASSERT_FALSE(record.has_value());
    EXPECT_TRUE(record.error().has_position);
    EXPECT_EQ(record.error().message.substr(0, message.size()), message) << record.error().message;
  }
  auto zero = read(R"({"schemaVersion":"0.1","runId":"r","turntable":{"commandId":"c","frames":0,"size":7,"bakedAt":"t","unityFingerprint":"u"}})");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->turntable, (Turntable{"c", 0, 7, "t", "u"}));
}

TEST(KelmReleaseRecords, UploadAndLocalTestRecordPresence) {
  const auto upload = [](std::string_view text) { return json::from_text<UploadRecord>(text); };
  const auto local = [](std::string_view text) { return json::from_text<LocalTestRecord>(text); };
  auto minimal = upload(R"({"uploadId":"u","avatarName":"A","startedAt":"t","state":"running","stage":"starting"})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(*minimal, running_upload());
  auto six = upload(R"(["u","A","t",null,"running","starting"])");
  ASSERT_TRUE(six.has_value());
  EXPECT_EQ(*six, *minimal);
  auto progress = upload(R"({"uploadId":"u","avatarName":"A","startedAt":"t","state":"s","stage":"g","progress":7,"firstUpload":null})");
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(progress->progress, 7.0);
  EXPECT_FALSE(progress->first_upload);

  const std::pair<std::string_view, std::string_view> upload_errors[] = {
      {R"({"avatarName":"A","startedAt":"t","stage":"g"})", "missing field `uploadId`"},
      {R"({"uploadId":"u","avatarName":"A","startedAt":"t"})", "missing field `state`"},
      {R"({"UploadId":"u","avatarName":"A","startedAt":"t","state":"s","stage":"g"})", "missing field `uploadId`"},
      {R"(["u","A","t"])", "invalid length 4, expected struct UploadRecord with 14 elements"},
      {R"(["u","A","t",null,"s"])", "invalid length 5, expected struct UploadRecord with 14 elements"},
      {R"({"uploadId":"u","avatarName":"A","startedAt":"t","state":"s","stage":"g","progress":"1"})",
       "invalid type: string \"1\", expected f64"},
      {R"({"uploadId":"u","avatarName":"A","startedAt":"t","state":"s","stage":"g","firstUpload":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"uploadId":"u","avatarName":"A","startedAt":"t","state":"s","stage":"g","errors":null})",
       "invalid type: null, expected a sequence"},
      {R"({"uploadId":"u","avatarName":"A","startedAt":"t","state":"s","stage":"g","status":null})",
       "invalid type: null, expected a string"},
      {R"({"uploadId":"u","uploadId":"u","avatarName":"A","startedAt":"t","state":"s","stage":"g"})",
       "duplicate field `uploadId`"},
  };
  for (const auto& [text, message] : upload_errors) {
    SCOPED_TRACE(text);
    auto record = upload(text);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().message.substr(0, message.size()), message) << record.error().message;
  }

  auto test = local(R"({"testId":"t","startedAt":"s","state":"running","stage":"sdk_panel","status":"","detail":"","errors":[],"sdkReview":[1,2],"canPublishAvatars":{"x":{}}})");
  ASSERT_TRUE(test.has_value());
  EXPECT_FALSE(test->ended_at);
  EXPECT_EQ(test->sdk_review, json::Value(json::Array{json::Value(std::uint64_t{1}), json::Value(std::uint64_t{2})}));
  const std::pair<std::string_view, std::string_view> local_errors[] = {
      {R"({"testId":"t","startedAt":"s","state":"r","stage":"g","status":"","detail":""})", "missing field `errors`"},
      {R"(["t","s",null,"r","g","",null,"",[],null])", "invalid length 10, expected struct LocalTestRecord with 11 elements"},
      {R"(["t","s",null,"r","g","",null,"",[],null,null,1])", "trailing"},
      {R"({"testId":"t","startedAt":"s","state":"r","stage":"g","status":null,"detail":"","errors":[]})",
       "invalid type: null, expected a string"},
  };
  for (const auto& [text, message] : local_errors) {
    SCOPED_TRACE(text);
    auto record = local(text);
    ASSERT_FALSE(record.has_value());
    EXPECT_NE(record.error().message.find(message), std::string::npos) << record.error().message;
  }
}

TEST(KelmReleaseRecords, EligibilityRefusesUnknownKeysAndWritersPutEveryKey) {
  const auto read = [](std::string_view text) {
    return deserialize_upload_eligibility(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  auto ok = read(R"({"schemaVersion":"0.1","canPublish":true,"observedAt":"2026-01-01T00:00:00Z"})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(write_upload_eligibility_json(*ok),
            R"({"schemaVersion":"0.1","canPublish":true,"observedAt":"2026-01-01T00:00:00Z"})");
  auto extra = read(R"({"schemaVersion":"0.1","canPublish":true,"observedAt":"t","x":1})");
  ASSERT_FALSE(extra.has_value());
  EXPECT_EQ(extra.error().message, "unknown field `x`, expected one of `schemaVersion`, `canPublish`, `observedAt`");
  EXPECT_FALSE(read(R"({"schemaVersion":"0.1","canPublish":null,"observedAt":"t"})").has_value());

  ReleaseRecord record{"0.1", "r", std::nullopt, {running_upload()}, {}};
  const std::string text = write_release_record_pretty(record);
  EXPECT_NE(text.find("\"turntable\": null"), std::string::npos);
  EXPECT_NE(text.find("\"sdkSignIn\": null"), std::string::npos);
  auto back = deserialize_release_record(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, record);
}

TEST(KelmTextureRecords, RankLimitsAndNames) {
  struct Case {
    std::uint64_t bytes;
    TextureRank android;
    TextureRank pc;
  };
  using R = TextureRank;
  const Case cases[] = {
      {0, R::excellent, R::excellent},
      {10485760, R::excellent, R::excellent},
      {10485761, R::good, R::excellent},
      {18874368, R::good, R::excellent},
      {18874369, R::medium, R::excellent},
      {26214400, R::medium, R::excellent},
      {26214401, R::poor, R::excellent},
      {41943040, R::poor, R::excellent},
      {41943041, R::very_poor, R::good},
      {78643200, R::very_poor, R::good},
      {78643201, R::very_poor, R::medium},
      {115343360, R::very_poor, R::medium},
      {115343361, R::very_poor, R::poor},
      {157286400, R::very_poor, R::poor},
      {157286401, R::very_poor, R::very_poor},
      {std::numeric_limits<std::uint64_t>::max(), R::very_poor, R::very_poor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(rank_texture_memory_bytes(c.bytes, true), c.android);
    EXPECT_EQ(rank_texture_memory_bytes(c.bytes, false), c.pc);
  }
  for (int i = 0; i <= 5; ++i) {
    const auto rank = static_cast<TextureRank>(i);
    auto back = json::from_value<TextureRank>(*json::to_value(rank));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, rank);
  }
  for (const std::string_view name : {"\"Very_poor\"", "\"very poor\""}) {
    auto rank = json::from_text<TextureRank>(name);
    ASSERT_FALSE(rank.has_value());
    EXPECT_NE(rank.error().message.find("expected one of `excellent`, `good`, `medium`, `poor`, `very_poor`, `unknown`"),
              std::string::npos);
  }
  auto extra = json::from_text<TextureInfo>(
      R"({"id":"g:1","path":"p","width":1,"height":1,"format":"DXT1","mipmap":true,"faces":1,"estimatedBytes":8,"known":true,"maxSize":2048,"editable":true,"reason":"","extra":1})");
  ASSERT_FALSE(extra.has_value());
  EXPECT_EQ(extra.error().message.substr(0, 17), "unknown field `ex");
}

}  // namespace
}  // namespace telvo::orchestrator
