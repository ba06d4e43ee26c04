// Points in time as stored records hold them: FileTime, the time of a stored file at the
// resolution file systems report it with, and EpochTime, its JSON form
// {"secs_since_epoch": s, "nanos_since_epoch": n} (also read as the array [s, n]).
//
// Reading an EpochTime carries nanoseconds of 1e9 or more into the seconds ("epoch offset
// overflows 64-bit seconds" when that passes 2^64-1), then turns the duration into a FileTime,
// dropping digits below 100 ns ("time value out of range" past the largest FileTime). Writing
// fails only for a time before the Unix epoch ("time is before the Unix epoch"). A FileTime
// member of a record table is written and read in this form.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"

namespace telvo::core {

// A signed count of 100-nanosecond ticks since 1970-01-01T00:00:00 UTC. Times taken of files
// are truncated to this resolution so that a stamp written and read back equals a fresh one.
struct FileTime {
  static constexpr std::int64_t kTicksPerSecond = 10'000'000;
  static constexpr std::int64_t kNanosPerTick = 100;

  std::int64_t ticks = 0;

  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};
TELVO_JSON_DECLARE_KIND(FileTime);

// From a file system's seconds and nanoseconds (struct timespec, statx); none when the time
// lies outside the FileTime range or `nanos` is not in 0..999,999,999.
std::optional<FileTime> file_time_from_timespec(std::int64_t secs, std::int64_t nanos);

// The JSON form. Unknown keys are refused; reading it gives the values as written, before any
// carry.
struct EpochTime {
  std::uint64_t secs_since_epoch = 0;
  std::uint32_t nanos_since_epoch = 0;
  friend bool operator==(const EpochTime&, const EpochTime&) = default;
};
TELVO_JSON_DECLARE_RECORD(EpochTime);

inline constexpr char kEpochOffsetOverflow[] = "epoch offset overflows 64-bit seconds";
inline constexpr char kTimeOutOfRange[] = "time value out of range";
inline constexpr char kTimeBeforeEpoch[] = "time is before the Unix epoch";

// Carries whole seconds out of the nanoseconds; fails with kEpochOffsetOverflow.
Result<EpochTime, std::string> normalize_epoch_time(EpochTime time);
// A normalised duration as a FileTime (nanoseconds truncated to 100); fails with kTimeOutOfRange.
Result<FileTime, std::string> file_time_from_epoch(const EpochTime& duration);
// The duration since the epoch; fails with kTimeBeforeEpoch.
Result<EpochTime, std::string> epoch_time_of(FileTime time);

// The EpochTime object of `time` (nanoseconds a multiple of 100), or kTimeBeforeEpoch.
Result<json::Value, json::WriteError> system_time_to_json(FileTime time);
// The duration an EpochTime value (object or array form) holds, carried (kEpochOffsetOverflow);
// the epoch is not added.
Result<EpochTime, json::ReadError> visit_system_time(json::Value value);
// The same read from JSON text: the reader of every FileTime member read from text. Errors of the
// record are positioned where they are found, the carry's at the time value's last byte.
Result<EpochTime, json::ReadError> visit_system_time(json::TextIn& in);
// A FileTime from an EpochTime value: visit_system_time, then truncated as above. The reader of
// every FileTime member read from a parsed value. null gives none in the optional form; anything
// else is read as the plain one.
Result<FileTime, json::ReadError> deserialize_system_time(json::Value value);
Result<std::optional<FileTime>, json::ReadError> deserialize_optional_system_time(json::Value value);

}  // namespace telvo::core
