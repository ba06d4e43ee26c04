#include "bdl_store/dependency_observations.hpp"

#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/store_internal.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"

namespace telvo::bdl_store {

TELVO_JSON_RECORD(DependencyResolutionEvidence, "DependencyResolutionEvidence", refuse_unknown,
                  field<&R::link_text>("linkText"), field<&R::link_url>("linkUrl"),
                  field<&R::span>("span"), field<&R::note>("note"))

namespace {

constexpr std::string_view kObservationColumns =
    "SELECT observation_id, product_id, dep_kind, dep_name, raw_quote, source_span, "
    "version_hint, resolved_ref_product_id, resolution_evidence, confirmed_by_human, "
    "extraction_method, extracted_by, observed_at, processor_version, content_hash, run_id "
    "FROM dependency_observations ";

// The sixteen columns as read, before the evidence is decoded.
struct RawObservationRow {
  DependencyObservation observation;
  std::optional<std::string> evidence;
  std::int64_t confirmed_by_human = 0;
};

BdlResult<RawObservationRow> query_dependency_observation_row(const core::Statement& statement) {
  RawObservationRow raw;
  DependencyObservation& o = raw.observation;
  TELVO_TRY(o.observation_id, statement.read_int64(0));
  TELVO_TRY(o.product_id, statement.read_text(1));
  TELVO_TRY(o.dep_kind, statement.read_text(2));
  TELVO_TRY(o.dep_name, statement.read_text(3));
  TELVO_TRY(o.raw_quote, statement.read_text(4));
  TELVO_TRY(o.source_span, statement.read_text(5));
  TELVO_TRY(o.version_hint, statement.read_optional_text(6));
  TELVO_TRY(o.resolved_ref_product_id, statement.read_optional_text(7));
  TELVO_TRY(raw.evidence, statement.read_optional_text(8));
  TELVO_TRY(raw.confirmed_by_human, statement.read_int64(9));
  TELVO_TRY(o.extraction_method, statement.read_text(10));
  TELVO_TRY(o.extracted_by, statement.read_text(11));
  TELVO_TRY(o.observed_at, statement.read_text(12));
  TELVO_TRY(o.processor_version, statement.read_text(13));
  TELVO_TRY(o.content_hash, statement.read_optional_text(14));
  TELVO_TRY(o.run_id, statement.read_optional_text(15));
  return raw;
}

BdlResult<DependencyObservation> decode_dependency_observation_row(RawObservationRow raw) {
  DependencyObservation observation = std::move(raw.observation);
  observation.confirmed_by_human = raw.confirmed_by_human != 0;
  if (raw.evidence) {
    auto evidence = parse_resolution_evidence_list(*raw.evidence);
    if (!evidence) return unexpected(BdlError::corrupt_value("resolution_evidence", *raw.evidence));
    observation.resolution_evidence = std::move(*evidence);
  }
  return observation;
}

BdlResult<std::vector<DependencyObservation>> collect_dependency_observations(
    std::vector<RawObservationRow> rows) {
  std::vector<DependencyObservation> observations;
  observations.reserve(rows.size());
  for (RawObservationRow& raw : rows) {
    TELVO_TRY(DependencyObservation observation, decode_dependency_observation_row(std::move(raw)));
    observations.push_back(std::move(observation));
  }
  return observations;
}

BdlResult<std::vector<DependencyObservation>> list_where(
    core::Connection& db, std::string_view condition,
    std::initializer_list<core::SqlValue> params) {
  TELVO_TRY(core::Statement statement,
            db.prepare_cached(std::string(kObservationColumns) + std::string(condition) +
                              "ORDER BY observation_id"));
  TELVO_TRY_VOID(
      statement.bind_values(std::span<const core::SqlValue>(params.begin(), params.size())));
  TELVO_TRY(std::vector<RawObservationRow> rows, core::collect_rows(statement, [&] {
              return query_dependency_observation_row(statement);
            }));
  return collect_dependency_observations(std::move(rows));
}

BdlResult<DependencyObservation> insert_in_transaction(core::Connection& db,
                                                       const NewDependencyObservation& o,
                                                       const std::optional<std::string>& evidence) {
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(db));
  TELVO_TRY_VOID(db.run(
      "INSERT INTO dependency_observations (product_id, dep_kind, dep_name, raw_quote, "
      "source_span, version_hint, resolved_ref_product_id, resolution_evidence, "
      "extraction_method, extracted_by, observed_at, processor_version, content_hash, run_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
      o.product_id, o.dep_kind, o.dep_name, o.raw_quote, o.source_span, o.version_hint,
      o.resolved_ref_product_id, evidence, o.extraction_method, o.extracted_by, o.observed_at,
      o.processor_version, o.content_hash, o.run_id));
  TELVO_TRY(std::optional<DependencyObservation> stored,
            read_dependency_observation(db, db.last_insert_rowid()));
  if (!stored) {
    return unexpected(BdlError::database("observation row was inserted in this transaction"));
  }
  TELVO_TRY_VOID(transaction.commit());
  return std::move(*stored);
}

}  // namespace

void write_resolution_evidence_array(std::string& out,
                                     const std::vector<DependencyResolutionEvidence>& evidence) {
  out += '[';
  for (std::size_t i = 0; i < evidence.size(); ++i) {
    if (i != 0) out += ',';
    // Texts only: the record writer cannot fail here.
    json::write_json_value(json::to_value(evidence[i]).value(), out);
  }
  out += ']';
}

std::optional<std::string> encode_resolution_evidence(
    const std::vector<DependencyResolutionEvidence>& evidence) {
  if (evidence.empty()) return std::nullopt;
  std::string text;
  text.reserve(128);
  write_resolution_evidence_array(text, evidence);
  return text;
}

Result<std::vector<DependencyResolutionEvidence>, json::ReadError> parse_resolution_evidence_list(
    std::string_view text) {
  return json::from_text<std::vector<DependencyResolutionEvidence>>(text);
}

BdlResult<std::optional<DependencyObservation>> read_dependency_observation(
    core::Connection& db, std::int64_t observation_id) {
  TELVO_TRY(
      core::Statement statement,
      db.query(std::string(kObservationColumns) + "WHERE observation_id = ?1", observation_id));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return std::optional<DependencyObservation>();
  TELVO_TRY(RawObservationRow raw, query_dependency_observation_row(statement));
  TELVO_TRY(DependencyObservation observation, decode_dependency_observation_row(std::move(raw)));
  return std::optional<DependencyObservation>(std::move(observation));
}

BdlResult<DependencyObservation> insert_dependency_observation(
    BdlStore& store, const NewDependencyObservation& observation) {
  const std::optional<std::string> evidence =
      encode_resolution_evidence(observation.resolution_evidence);
  TELVO_TRY(LockedConnection db, lock_store(store));
  return insert_in_transaction(*db, observation, evidence);
}

BdlResult<std::vector<DependencyObservation>> list_product_dependency_observations(
    BdlStore& store, std::string_view product_id) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return list_where(*db, "WHERE product_id = ?1 ", {product_id});
}

BdlResult<std::vector<DependencyObservation>> list_dependency_observations(BdlStore& store) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return list_where(*db, "", {});
}

}  // namespace telvo::bdl_store
