// The answers of `dependencies.lookup` and `dependencies.listByProduct`: dependency
// observations as the front end sees them, their resolutions and evidence, lookup matches with
// their install advisories, and the closed word sets of the observation columns. Every key is
// always written; absent values as null. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bdl_store/catalog_records.hpp"
#include "core/json_record.hpp"

namespace telvo::acquisition {

enum class DependencyKind : std::uint8_t { Shader, ToolPackage, AvatarBase, Other };
TELVO_JSON_DECLARE_ENUM(DependencyKind);
enum class SourceSpan : std::uint8_t { Body, SubproductName, Image, Title, DescriptionLink };
TELVO_JSON_DECLARE_ENUM(SourceSpan);
enum class ExtractionMethod : std::uint8_t { ExplicitHeading, Bullet, OneLine, Prose, Title, Link };
TELVO_JSON_DECLARE_ENUM(ExtractionMethod);
// The kind's text as a JSON string ("shader", "tool_package", "avatar_base", "other").
json::Value dependency_kind_name(DependencyKind kind);

// A vocabulary word from a stored value: a JSON string naming it exactly, or an object whose
// single member names it with the value null. Anything else fails.
Result<DependencyKind, json::ReadError> parse_dependency_kind_value(json::Value value);
Result<SourceSpan, json::ReadError> parse_source_span_value(json::Value value);
Result<ExtractionMethod, json::ReadError> parse_extraction_method_value(json::Value value);

enum class InstallSource : std::uint8_t { Vpm, BoothPage, ExternalPage, Unknown };
TELVO_JSON_DECLARE_ENUM(InstallSource);
enum class AdvisoryConfidence : std::uint8_t { Strong, Weak };
TELVO_JSON_DECLARE_ENUM(AdvisoryConfidence);
enum class DependencyProductStatus : std::uint8_t { Complete, Missing };
TELVO_JSON_DECLARE_ENUM(DependencyProductStatus);

struct ResolutionEvidenceV05 {
  std::string link_text;
  std::string link_url;
  SourceSpan span = SourceSpan::Body;
  std::optional<std::string> note;
  friend bool operator==(const ResolutionEvidenceV05&, const ResolutionEvidenceV05&) = default;
};
TELVO_JSON_DECLARE_RECORD(ResolutionEvidenceV05);

struct ResolutionV05 {
  std::string product_id;
  bool confirmed = false;
  std::vector<ResolutionEvidenceV05> evidence;
  friend bool operator==(const ResolutionV05&, const ResolutionV05&) = default;
};
TELVO_JSON_DECLARE_RECORD(ResolutionV05);

struct DependencyObservationV05 {
  DependencyKind dep_kind = DependencyKind::Other;
  std::string dep_name;
  std::optional<std::string> version_hint;
  std::string raw_quote;
  SourceSpan source_span = SourceSpan::Body;
  ExtractionMethod extraction_method = ExtractionMethod::Prose;
  std::string extracted_by;
  std::string observed_at;
  std::optional<ResolutionV05> resolution;
  friend bool operator==(const DependencyObservationV05&, const DependencyObservationV05&) = default;
};
TELVO_JSON_DECLARE_RECORD(DependencyObservationV05);

struct DependenciesListByProductResultV05 {
  std::string product_id;
  DependencyProductStatus product_status = DependencyProductStatus::Complete;
  std::vector<DependencyObservationV05> observations;
  friend bool operator==(const DependenciesListByProductResultV05&,
                         const DependenciesListByProductResultV05&) = default;
};
TELVO_JSON_DECLARE_RECORD(DependenciesListByProductResultV05);

struct InstallAdvisoryV05 {
  InstallSource install_source = InstallSource::Unknown;
  AdvisoryConfidence confidence = AdvisoryConfidence::Weak;
  friend bool operator==(const InstallAdvisoryV05&, const InstallAdvisoryV05&) = default;
};
TELVO_JSON_DECLARE_RECORD(InstallAdvisoryV05);

struct DependencyMatchV05 {
  std::string product_id;
  std::optional<std::string> product_title;
  std::optional<std::string> availability_raw;
  bdl_store::AvailabilityStatus availability_status = bdl_store::AvailabilityStatus::Unknown;
  DependencyKind dep_kind = DependencyKind::Other;
  std::string dep_name;
  std::optional<std::string> version_hint;
  std::string raw_quote;
  SourceSpan source_span = SourceSpan::Body;
  ExtractionMethod extraction_method = ExtractionMethod::Prose;
  std::optional<std::string> resolved_product_id;
  std::optional<InstallAdvisoryV05> advisory;
  friend bool operator==(const DependencyMatchV05&, const DependencyMatchV05&) = default;
};
TELVO_JSON_DECLARE_RECORD(DependencyMatchV05);

struct DependenciesLookupResultV05 {
  std::int64_t total = 0;
  std::vector<DependencyMatchV05> matches;
  friend bool operator==(const DependenciesLookupResultV05&, const DependenciesLookupResultV05&) = default;
};
TELVO_JSON_DECLARE_RECORD(DependenciesLookupResultV05);

}  // namespace telvo::acquisition
