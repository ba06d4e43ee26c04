#include "acquisition/records/dependency_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::acquisition {

TELVO_JSON_ENUM(DependencyKind, "shader", "tool_package", "avatar_base", "other")
TELVO_JSON_ENUM(SourceSpan, "body", "subproduct_name", "image", "title", "description_link")
TELVO_JSON_ENUM(ExtractionMethod, "explicit_heading", "bullet", "one_line", "prose", "title", "link")
json::Value dependency_kind_name(DependencyKind kind) { return json::Value(json::enum_name(kind)); }

Result<DependencyKind, json::ReadError> parse_dependency_kind_value(json::Value value) {
  return json::from_value<DependencyKind>(std::move(value));
}

Result<SourceSpan, json::ReadError> parse_source_span_value(json::Value value) {
  return json::from_value<SourceSpan>(std::move(value));
}

Result<ExtractionMethod, json::ReadError> parse_extraction_method_value(json::Value value) {
  return json::from_value<ExtractionMethod>(std::move(value));
}

TELVO_JSON_ENUM(InstallSource, "vpm", "booth_page", "external_page", "unknown")
TELVO_JSON_ENUM(AdvisoryConfidence, "strong", "weak")
TELVO_JSON_ENUM(DependencyProductStatus, "complete", "missing")

TELVO_JSON_RECORD(ResolutionEvidenceV05, "ResolutionEvidenceV05", refuse_unknown,
                  field<&R::link_text>("linkText"), field<&R::link_url>("linkUrl"),
                  field<&R::span>("span"), field<&R::note>("note"))

TELVO_JSON_RECORD(ResolutionV05, "ResolutionV05", refuse_unknown,
                  field<&R::product_id>("productId"), field<&R::confirmed>("confirmed"),
                  field<&R::evidence>("evidence"))

TELVO_JSON_RECORD(DependencyObservationV05, "DependencyObservationV05", refuse_unknown,
                  field<&R::dep_kind>("depKind"), field<&R::dep_name>("depName"),
                  field<&R::version_hint>("versionHint"), field<&R::raw_quote>("rawQuote"),
                  field<&R::source_span>("sourceSpan"),
                  field<&R::extraction_method>("extractionMethod"),
                  field<&R::extracted_by>("extractedBy"), field<&R::observed_at>("observedAt"),
                  field<&R::resolution>("resolution"))

TELVO_JSON_RECORD(DependenciesListByProductResultV05, "DependenciesListByProductResultV05",
                  refuse_unknown, field<&R::product_id>("productId"),
                  field<&R::product_status>("productStatus"),
                  field<&R::observations>("observations"))

TELVO_JSON_RECORD(InstallAdvisoryV05, "InstallAdvisoryV05", refuse_unknown,
                  field<&R::install_source>("installSource"),
                  field<&R::confidence>("confidence"))

TELVO_JSON_RECORD(DependencyMatchV05, "DependencyMatchV05", refuse_unknown,
                  field<&R::product_id>("productId"), field<&R::product_title>("productTitle"),
                  field<&R::availability_raw>("availabilityRaw"),
                  field<&R::availability_status>("availabilityStatus"),
                  field<&R::dep_kind>("depKind"), field<&R::dep_name>("depName"),
                  field<&R::version_hint>("versionHint"), field<&R::raw_quote>("rawQuote"),
                  field<&R::source_span>("sourceSpan"),
                  field<&R::extraction_method>("extractionMethod"),
                  field<&R::resolved_product_id>("resolvedProductId"),
                  field<&R::advisory>("advisory"))

TELVO_JSON_RECORD(DependenciesLookupResultV05, "DependenciesLookupResultV05", refuse_unknown,
                  field<&R::total>("total"), field<&R::matches>("matches"))

}  // namespace telvo::acquisition
