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

std::string_view kind_name(BdlErrorKind kind) {
  switch (kind) {
    case BdlErrorKind::Database:
      return "Database";
    case BdlErrorKind::Json:
      return "Json";
    case BdlErrorKind::UnsupportedFormat:
      return "UnsupportedFormat";
    case BdlErrorKind::InvalidEvent:
      return "InvalidEvent";
    case BdlErrorKind::InvalidObservation:
      return "InvalidObservation";
    case BdlErrorKind::UnknownArtifact:
      return "UnknownArtifact";
    case BdlErrorKind::UnknownProduct:
      return "UnknownProduct";
    case BdlErrorKind::UnknownWarehouseItem:
      return "UnknownWarehouseItem";
    case BdlErrorKind::UnknownDependencyObservation:
      return "UnknownDependencyObservation";
    case BdlErrorKind::InvalidResolution:
      return "InvalidResolution";
    case BdlErrorKind::InvalidTransition:
      return "InvalidTransition";
    case BdlErrorKind::CorruptValue:
      return "CorruptValue";
  }
  return "Database";
}

std::string_view state_debug_name(InspectionState state) {
  switch (state) {
    case InspectionState::Untrusted:
      return "Untrusted";
    case InspectionState::Inspected:
      return "Inspected";
    case InspectionState::Admitted:
      return "Admitted";
    case InspectionState::Rejected:
      return "Rejected";
  }
  return "Untrusted";
}

// A quoted debug text: quotation marks and reverse solidi escaped, control characters as \u{..}.
std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\u{";
      if (byte >= 0x10) out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
      out += '}';
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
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
    : BdlError(database(error.message, error.code)) {}

BdlError BdlError::database(std::string message, int sqlite_code) {
  BdlError e = with_text(BdlErrorKind::Database, std::move(message));
  e.sqlite_code = sqlite_code;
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
BdlError BdlError::invalid_resolution(std::string reason) {
  return with_text(BdlErrorKind::InvalidResolution, std::move(reason));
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

std::string BdlError::to_string() const {
  switch (kind) {
    case BdlErrorKind::Database:
      return "BDL store failed: " + text;
    case BdlErrorKind::Json:
      return "BDL store JSON failed: " + text;
    case BdlErrorKind::UnsupportedFormat:
      return "unsupported BDL format " + text;
    case BdlErrorKind::InvalidEvent:
      return "invalid download event: " + text;
    case BdlErrorKind::InvalidObservation:
      return "invalid product observation: " + text;
    case BdlErrorKind::UnknownArtifact:
      return "unknown local artifact " + text;
    case BdlErrorKind::UnknownProduct:
      return "artifact mapping target " + text + " was never observed by the pipeline";
    case BdlErrorKind::UnknownWarehouseItem:
      return "unknown warehouse item " + text;
    case BdlErrorKind::UnknownDependencyObservation:
      return "unknown dependency observation " + std::to_string(observation_id);
    case BdlErrorKind::InvalidResolution:
      return "invalid dependency resolution: " + text;
    case BdlErrorKind::InvalidTransition:
      return "artifact " + text + " cannot transition from " +
             std::string(inspection_state_text(from)) + " to " +
             std::string(inspection_state_text(to));
    case BdlErrorKind::CorruptValue:
      return "invalid persisted " + text + ": " + value;
  }
  return text;
}

std::string BdlError::debug_string() const {
  std::string name(kind_name(kind));
  switch (kind) {
    case BdlErrorKind::UnknownDependencyObservation:
      return name + "(" + std::to_string(observation_id) + ")";
    case BdlErrorKind::InvalidTransition:
      return name + " { artifact_sha256: " + debug_quoted(text) +
             ", from: " + std::string(state_debug_name(from)) +
             ", to: " + std::string(state_debug_name(to)) + " }";
    case BdlErrorKind::CorruptValue:
      return name + " { field: " + debug_quoted(text) + ", value: " + debug_quoted(value) + " }";
    default:
      return name + "(" + debug_quoted(text) + ")";
  }
}

}  // namespace telvo::bdl_store
