#include "acquisition/booth_pages/dependency_queries.hpp"

#include <algorithm>
#include <unordered_map>

#include "acquisition/booth_pages/catalog_error_codes.hpp"
#include "core/ascii.hpp"
#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/dependency_observations.hpp"
#include "orchestrator/kelm_production/record_lists.hpp"

namespace telvo::acquisition {

core::AppErrorV1 dependency_queries_unavailable_error() {
  return core::new_app_error(std::string(kCatalogUnavailable), core::ErrorCategory::unavailable,
                             "errors.catalog.unavailable", "corr-dependencies-queries-executor");
}

bool url_host_is_marketplace(std::string_view url, std::string_view host) {
  const std::size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  rest = rest.substr(0, rest.find(':'));
  if (rest.empty()) return false;
  const std::string lowered = core::ascii_lower(rest);
  return lowered == host ||
         (lowered.size() > host.size() && lowered.ends_with(host) &&
          lowered[lowered.size() - host.size() - 1] == '.');
}

namespace {

// A stored closed-set word read back through its vocabulary's reader; a word it does not know
// makes the executor unavailable.
template <typename E>
Result<E, core::AppErrorV1> word(std::string_view text, Result<E, json::ReadError> (*parse)(json::Value)) {
  auto value = parse(json::Value(std::string(text)));
  if (!value) return unexpected(dependency_queries_unavailable_error());
  return *value;
}

Result<DependencyObservationV05, core::AppErrorV1> to_observation_v05(const bdl_store::DependencyObservation& row) {
  DependencyObservationV05 out;
  TELVO_TRY(out.dep_kind, word(row.dep_kind, &parse_dependency_kind_value));
  out.dep_name = row.dep_name;
  out.version_hint = row.version_hint;
  out.raw_quote = row.raw_quote;
  TELVO_TRY(out.source_span, word(row.source_span, &parse_source_span_value));
  TELVO_TRY(out.extraction_method, word(row.extraction_method, &parse_extraction_method_value));
  out.extracted_by = row.extracted_by;
  out.observed_at = row.observed_at;
  if (row.resolved_ref_product_id) {
    ResolutionV05 resolution;
    resolution.product_id = *row.resolved_ref_product_id;
    resolution.confirmed = row.confirmed_by_human;
    if (row.resolution_evidence) {
      for (const auto& e : *row.resolution_evidence) {
        TELVO_TRY(SourceSpan span, word(e.span, &parse_source_span_value));
        resolution.evidence.push_back({e.link_text, e.link_url, span, e.note});
      }
    }
    out.resolution = std::move(resolution);
  }
  return out;
}

}  // namespace

DependencyQueriesExecutor::DependencyQueriesExecutor(std::shared_ptr<bdl_store::BdlStore> store,
                                                     BoothSettings settings)
    : store_(std::move(store)), settings_(std::move(settings)) {}

Result<std::optional<DependenciesListByProductResultV05>, core::AppErrorV1>
DependencyQueriesExecutor::list_dependencies_by_product(std::string_view product_id) const {
  auto product = bdl_store::read_product_row(*store_, product_id);
  if (!product.has_value()) return unexpected(dependency_queries_unavailable_error());
  if (!*product) return std::optional<DependenciesListByProductResultV05>();
  auto rows = bdl_store::list_product_dependency_observations(*store_, product_id);
  if (!rows.has_value()) return unexpected(dependency_queries_unavailable_error());
  DependenciesListByProductResultV05 result;
  result.product_id = (*product)->product_id;
  result.product_status = (*product)->status == "missing" ? DependencyProductStatus::Missing
                                                          : DependencyProductStatus::Complete;
  for (const auto& row : *rows) {
    TELVO_TRY(DependencyObservationV05 observation, to_observation_v05(row));
    result.observations.push_back(std::move(observation));
  }
  return std::optional<DependenciesListByProductResultV05>(std::move(result));
}

Result<DependenciesLookupResultV05, core::AppErrorV1> DependencyQueriesExecutor::lookup_dependency_product(
    std::string_view name, std::uint32_t limit, std::uint64_t offset,
    std::optional<DependencyKind> dep_kind) const {
  auto rows = bdl_store::list_dependency_observations(*store_);
  if (!rows.has_value()) return unexpected(dependency_queries_unavailable_error());
  const std::string lowered = core::ascii_lower(name);
  std::optional<json::Value> kind_name;
  if (dep_kind) kind_name = dependency_kind_name(*dep_kind);
  std::vector<const bdl_store::DependencyObservation*> kept = orchestrator::collect_dependency_query_refs(
      std::span<const bdl_store::DependencyObservation>(*rows), lowered,
      kind_name ? std::optional<std::string_view>(kind_name->as_string()) : std::nullopt);
  std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) {
    if (a->product_id != b->product_id) return a->product_id < b->product_id;
    return a->observation_id < b->observation_id;
  });

  DependenciesLookupResultV05 result;
  result.total = static_cast<std::int64_t>(kept.size());
  std::unordered_map<std::string, std::optional<bdl_store::ProductReference>> products;
  auto product_row = [&](const std::string& id)
      -> Result<const std::optional<bdl_store::ProductReference>*, core::AppErrorV1> {
    auto found = products.find(id);
    if (found == products.end()) {
      auto read = bdl_store::read_product_row(*store_, id);
      if (!read.has_value()) return unexpected(dependency_queries_unavailable_error());
      found = products.emplace(id, std::move(*read)).first;
    }
    return &found->second;
  };

  for (std::uint64_t i = offset; i < kept.size() && i - offset < limit; ++i) {
    const bdl_store::DependencyObservation& row = *kept[i];
    DependencyMatchV05 match;
    match.product_id = row.product_id;
    TELVO_TRY(const auto* product, product_row(row.product_id));
    if (*product) {
      match.product_title = (*product)->title;
      match.availability_raw = (*product)->availability;
    }
    match.availability_status = bdl_store::classify_schema_availability(match.availability_raw);
    TELVO_TRY(match.dep_kind, word(row.dep_kind, &parse_dependency_kind_value));
    match.dep_name = row.dep_name;
    match.version_hint = row.version_hint;
    match.raw_quote = row.raw_quote;
    TELVO_TRY(match.source_span, word(row.source_span, &parse_source_span_value));
    TELVO_TRY(match.extraction_method, word(row.extraction_method, &parse_extraction_method_value));
    if (row.resolved_ref_product_id && row.confirmed_by_human) {
      match.resolved_product_id = row.resolved_ref_product_id;
      const ExtractionMethod method = match.extraction_method;
      if (method == ExtractionMethod::ExplicitHeading || method == ExtractionMethod::OneLine ||
          method == ExtractionMethod::Bullet) {
        TELVO_TRY(const auto* resolved, product_row(*row.resolved_ref_product_id));
        const bool booth = *resolved && (*resolved)->source_url &&
                           url_host_is_marketplace(*(*resolved)->source_url, settings_.main_host);
        match.advisory = InstallAdvisoryV05{
            booth ? InstallSource::BoothPage : InstallSource::ExternalPage,
            method == ExtractionMethod::Bullet ? AdvisoryConfidence::Weak : AdvisoryConfidence::Strong};
      }
    }
    result.matches.push_back(std::move(match));
  }
  return result;
}

}  // namespace telvo::acquisition
