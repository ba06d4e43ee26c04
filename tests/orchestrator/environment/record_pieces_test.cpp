#include "orchestrator/documents/production_evidence.hpp"
#include "orchestrator/environment/record_pieces.hpp"

#include <gtest/gtest.h>

#include "core/json_write.hpp"

namespace telvo::orchestrator {
namespace {

std::string pretty(const json::Value& v) { return json::to_pretty_string(v); }

TEST(RecordPiecesTest, EvidencePiecesInIndentedText) {
  EXPECT_EQ(pretty(core::cant_fail(json::to_value(EvidenceSubject{"asset:1", std::nullopt}), "a record of plain members always writes")), "{\n  \"ref\": \"asset:1\"\n}");
  EXPECT_EQ(pretty(core::cant_fail(json::to_value(EvidenceSubject{"asset:1", "Hat"}), "a record of plain members always writes")),
            "{\n  \"ref\": \"asset:1\",\n  \"label\": \"Hat\"\n}");
  EXPECT_EQ(pretty(core::cant_fail(json::to_value(EvidenceSourceRef{}), "a record of plain members always writes")), "{}");
  EXPECT_EQ(pretty(core::cant_fail(json::to_value(EvidenceSourceRef{std::nullopt, "corr-1"}), "a record of plain members always writes")),
            "{\n  \"taskCorrelation\": \"corr-1\"\n}");
  EXPECT_EQ(pretty(core::cant_fail(json::to_value(EvidenceResolution{"2026-01-01T00:00:00.000Z", "res-1"}), "a record of plain members always writes")),
            "{\n  \"resolvedAt\": \"2026-01-01T00:00:00.000Z\",\n  \"resolutionRef\": \"res-1\"\n}");
}

TEST(RecordPiecesTest, EvidenceKindAsANameOrAOneKeyObject) {
  EXPECT_EQ(json::from_text<ProductionEvidenceKind>(R"("guard_denied")").value(), ProductionEvidenceKind::guard_denied);
  EXPECT_EQ(json::from_text<ProductionEvidenceKind>(R"( {"guard_denied": null} )").value(),
            ProductionEvidenceKind::guard_denied);
  EXPECT_FALSE(json::from_text<ProductionEvidenceKind>(R"({"guard_denied": 1})").has_value());
  EXPECT_FALSE(json::from_text<ProductionEvidenceKind>(R"({"guard_denied": null, "x": null})").has_value());
  EXPECT_FALSE(json::from_text<ProductionEvidenceKind>("").has_value());
  auto capital = json::from_text<ProductionEvidenceKind>(R"("GUARD_DENIED")");
  ASSERT_FALSE(capital.has_value());
  const std::string message = capital.error().message;
  EXPECT_NE(message.find("unknown variant"), std::string::npos) << message;
  EXPECT_NE(message.find("`missing_asset`, `missing_package`, `version_mismatch`, `guard_denied`"), std::string::npos)
      << message;
}

TEST(RecordPiecesTest, ScenarioStepKeysInOrder) {
  auto v = core::cant_fail(json::to_value(ScenarioSopStep{"s1", "Install Steam", "Why", "Steam opens", true}), "a record of plain members always writes");
  EXPECT_EQ(json::to_compact_string(v),
            R"({"id":"s1","title":"Install Steam","explanation":"Why","expectedResult":"Steam opens","automatic":true})");
}

}  // namespace
}  // namespace telvo::orchestrator
