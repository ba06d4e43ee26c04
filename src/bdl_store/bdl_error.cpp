#include "bdl_store/bdl_error.hpp"

#include <utility>

#include "core/sqlite.hpp"

namespace telvo::bdl_store {

namespace {

BdlError with_text(BdlErrorKind kind, std::string text) {
  BdlError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

}  // namespace

std::string_view inspection_state_text(InspectionState state) {
  switch (state) {
    case InspectionState::Untrusted:
      return "untrusted";
    case InspectionState::Inspected:
      return "inspected";
    case InspectionState::Admitted:
      return "admitted";
    case InspectionState::Rejected:
      return "rejected";
  }
  return "untrusted";
}

BdlResult<InspectionState> parse_inspection_state(std::string_view text) {
  if (text == "untrusted") return InspectionState::Untrusted;
  if (text == "inspected") return InspectionState::Inspected;
  if (text == "admitted") return InspectionState::Admitted;
  if (text == "rejected") return InspectionState::Rejected;
  return unexpected(BdlError::corrupt_value("artifact inspection state", std::string(text)));
}

BdlError::BdlError(const core::SqliteError& error)
    : BdlError(database(error.message, error.code, error.os_code)) {}

BdlError BdlError::database(std::string message, int sqlite_code, int os_code) {
  BdlError e = with_text(BdlErrorKind::Database, std::move(message));
  e.sqlite_code = sqlite_code;
  e.os_code = os_code;
  return e;
}
BdlError BdlError::json(std::string message) {
  return with_text(BdlErrorKind::Json, std::move(message));
}
BdlError BdlError::unsupported_format(std::string format) {
  return with_text(BdlErrorKind::UnsupportedFormat, std::move(format));
}
BdlError BdlError::invalid_event(std::string reason) {
  return with_text(BdlErrorKind::InvalidEvent, std::move(reason));
}
BdlError BdlError::invalid_observation(std::string reason) {
  return with_text(BdlErrorKind::InvalidObservation, std::move(reason));
}
BdlError BdlError::unknown_artifact(std::string artifact_sha256) {
  return with_text(BdlErrorKind::UnknownArtifact, std::move(artifact_sha256));
}
BdlError BdlError::unknown_product(std::string product_id) {
  return with_text(BdlErrorKind::UnknownProduct, std::move(product_id));
}
BdlError BdlError::unknown_warehouse_item(std::string warehouse_item_id) {
  return with_text(BdlErrorKind::UnknownWarehouseItem, std::move(warehouse_item_id));
}
BdlError BdlError::invalid_transition(std::string artifact_sha256, InspectionState from,
                                      InspectionState to) {
  BdlError e = with_text(BdlErrorKind::InvalidTransition, std::move(artifact_sha256));
  e.from = from;
  e.to = to;
  return e;
}
BdlError BdlError::corrupt_value(std::string field, std::string value) {
  BdlError e = with_text(BdlErrorKind::CorruptValue, std::move(field));
  e.value = std::move(value);
  return e;
}

bool is_store_failure(const BdlError& error) {
  if (error.kind != BdlErrorKind::Database) return false;
  switch (error.sqlite_code) {
    case core::sqlite_code::Constraint:
    case core::sqlite_code::TooBig:
    case core::sqlite_code::Mismatch:
    case core::sqlite_code::Range:
      return false;
    default:
      return true;
  }
}

bool is_store_busy(const BdlError& error) {
  return error.kind == BdlErrorKind::Database && core::is_held_by_another_connection(error.sqlite_code);
}

std::string BdlError::to_string() const { return format_bdl_error(*this); }

std::string format_bdl_error(const BdlError& error) {
  switch (error.kind) {
    case BdlErrorKind::Database:
      return "BDL store failed: " + error.text;
    case BdlErrorKind::Json:
      return "BDL store JSON failed: " + error.text;
    case BdlErrorKind::UnsupportedFormat:
      return "unsupported BDL format " + error.text;
    case BdlErrorKind::InvalidEvent:
      return "invalid download event: " + error.text;
    case BdlErrorKind::InvalidObservation:
      return "invalid product observation: " + error.text;
    case BdlErrorKind::UnknownArtifact:
      return "unknown local artifact " + error.text;
    case BdlErrorKind::UnknownProduct:
      return "artifact mapping target " + error.text + " was never observed by the pipeline";
    case BdlErrorKind::UnknownWarehouseItem:
      return "unknown warehouse item " + error.text;
    case BdlErrorKind::UnknownDependencyObservation:
      return "unknown dependency observation " + std::to_string(error.observation_id);
    case BdlErrorKind::InvalidResolution:
      return "invalid dependency resolution: " + error.text;
    case BdlErrorKind::InvalidTransition:
      return "artifact " + error.text + " cannot transition from " +
             std::string(inspection_state_text(error.from)) + " to " +
             std::string(inspection_state_text(error.to));
    case BdlErrorKind::CorruptValue:
      return "invalid persisted " + error.text + ": " + error.value;
  }
  return error.text;
}

}  // namespace telvo::bdl_store
