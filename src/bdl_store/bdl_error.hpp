// BdlError, the one error of every library database operation, and InspectionState, the verdict
// on a local artifact that its InvalidTransition variant carries.
//
// The display texts (to_string) are part of the interface: callers in other components match on
// the reason texts of InvalidEvent and InvalidObservation and write the text of the others.
// Plain values, safe to move between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace telvo::core {
struct SqliteError;
}  // namespace telvo::core

namespace telvo::bdl_store {

enum class InspectionState { Untrusted, Inspected, Admitted, Rejected };

// "untrusted", "inspected", "admitted", "rejected".
std::string_view inspection_state_text(InspectionState state);

enum class BdlErrorKind {
  Database,
  Json,
  UnsupportedFormat,
  InvalidEvent,
  InvalidObservation,
  UnknownArtifact,
  UnknownProduct,
  UnknownWarehouseItem,
  UnknownDependencyObservation,
  InvalidResolution,
  InvalidTransition,
  CorruptValue,
};

struct BdlError {
  BdlErrorKind kind = BdlErrorKind::Database;
  // The variant's text payload: the failure message (Database, Json), the format value, the
  // reason (InvalidEvent, InvalidObservation, InvalidResolution), the artifact identity
  // (UnknownArtifact, InvalidTransition), the product or item id, or the field (CorruptValue).
  std::string text;
  std::string value;                                  // CorruptValue: the offending stored text
  std::int64_t observation_id = 0;                    // UnknownDependencyObservation
  InspectionState from = InspectionState::Untrusted;  // InvalidTransition
  InspectionState to = InspectionState::Untrusted;    // InvalidTransition
  int sqlite_code = 0;  // Database errors that come from SQLite: its primary result code
  // Database errors of SQLite or of the file layer: the errno class of the system's error beneath
  // them, when known (core::SqliteError, core::IoError), else 0.
  int os_code = 0;

  BdlError() = default;
  // The store's one conversion of a SQLite failure: Database with SQLite's text and primary
  // code. Implicit, so that statement calls pass through TELVO_TRY (core/sqlite.hpp).
  BdlError(const core::SqliteError& error);

  static BdlError database(std::string message, int sqlite_code = 0, int os_code = 0);
  static BdlError json(std::string message);
  static BdlError unsupported_format(std::string format);
  static BdlError invalid_event(std::string reason);
  static BdlError invalid_observation(std::string reason);
  static BdlError unknown_artifact(std::string artifact_sha256);
  static BdlError unknown_product(std::string product_id);
  static BdlError unknown_warehouse_item(std::string warehouse_item_id);
  static BdlError invalid_transition(std::string artifact_sha256, InspectionState from,
                                     InspectionState to);
  static BdlError corrupt_value(std::string field, std::string value);

  // format_bdl_error of the error.
  std::string to_string() const;

  friend bool operator==(const BdlError&, const BdlError&) = default;
};

// Whether the store itself failed rather than refused the data it was given: a Database error
// (busy, locked, full, read-only, an I/O error, a broken schema, a poisoned lock). A constraint,
// size or type that SQLite refuses, and every other kind, is about the data. A request that meets
// a failed store fails whole and records nothing as done, so that sending it again does it again.
bool is_store_failure(const BdlError& error);
// A store failure because another connection holds the database (SQLITE_BUSY, SQLITE_LOCKED):
// the same request may succeed later.
bool is_store_busy(const BdlError& error);

// The display text of an error (what to_string gives), e.g. "invalid persisted artifact size: -1";
// the imports and the recipe routes carry it in their own errors.
std::string format_bdl_error(const BdlError& error);

template <typename T>
using BdlResult = Result<T, BdlError>;

// Exact, case-sensitive; anything else is CorruptValue "artifact inspection state".
BdlResult<InspectionState> parse_inspection_state(std::string_view text);

}  // namespace telvo::bdl_store
