#include "core/epoch_time.hpp"

#include <limits>
#include <utility>

#include "core/json_codec.hpp"

namespace telvo::core {

namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kMaxTicks = std::numeric_limits<std::int64_t>::max();

Result<json::Value, json::WriteError> write_file_time(const FileTime& time) {
  return system_time_to_json(time);
}

// A FileTime member read from a parsed value: deserialize_system_time.
Result<void, json::ReadError> read_file_time(json::Value& value, void* out) {
  TELVO_TRY(*static_cast<FileTime*>(out), deserialize_system_time(std::move(value)));
  return {};
}

// The carry and range errors are positioned at the time value's last byte.
Result<void, json::ReadError> read_file_time_text(json::TextIn& in, void* out) {
  TELVO_TRY(const EpochTime duration, visit_system_time(in));
  auto time = file_time_from_epoch(duration);
  if (!time) return unexpected(in.error(std::move(time).error()));
  *static_cast<FileTime*>(out) = *time;
  return {};
}

}  // namespace

TELVO_JSON_RECORD(EpochTime, "EpochTime", refuse_unknown,
                  field<&R::secs_since_epoch>("secs_since_epoch"),
                  field<&R::nanos_since_epoch>("nanos_since_epoch"))

const json::KindTable& kind_table(json::Tag<FileTime>) {
  static const json::KindTable table(
      [](const void* v) { return write_file_time(*static_cast<const FileTime*>(v)); },
      &read_file_time, &read_file_time_text);
  return table;
}

std::optional<FileTime> file_time_from_timespec(std::int64_t secs, std::int64_t nanos) {
  if (nanos < 0 || nanos >= static_cast<std::int64_t>(kNanosPerSecond)) return std::nullopt;
  std::int64_t ticks = 0;
  if (__builtin_mul_overflow(secs, FileTime::kTicksPerSecond, &ticks)) return std::nullopt;
  if (__builtin_add_overflow(ticks, nanos / FileTime::kNanosPerTick, &ticks)) return std::nullopt;
  return FileTime{ticks};
}

Result<EpochTime, std::string> normalize_epoch_time(EpochTime time) {
  const std::uint64_t carried = time.nanos_since_epoch / kNanosPerSecond;
  if (carried > std::numeric_limits<std::uint64_t>::max() - time.secs_since_epoch) {
    return unexpected(std::string(kEpochOffsetOverflow));
  }
  time.secs_since_epoch += carried;
  time.nanos_since_epoch = static_cast<std::uint32_t>(time.nanos_since_epoch % kNanosPerSecond);
  return time;
}

Result<FileTime, std::string> file_time_from_epoch(const EpochTime& duration) {
  const std::uint64_t max_secs = kMaxTicks / FileTime::kTicksPerSecond;
  const std::int64_t sub_ticks = duration.nanos_since_epoch / FileTime::kNanosPerTick;
  if (duration.secs_since_epoch > max_secs ||
      static_cast<std::int64_t>(duration.secs_since_epoch) * FileTime::kTicksPerSecond >
          kMaxTicks - sub_ticks) {
    return unexpected(std::string(kTimeOutOfRange));
  }
  return FileTime{static_cast<std::int64_t>(duration.secs_since_epoch) * FileTime::kTicksPerSecond +
                  sub_ticks};
}

Result<EpochTime, std::string> epoch_time_of(FileTime time) {
  if (time.ticks < 0) return unexpected(std::string(kTimeBeforeEpoch));
  EpochTime out;
  out.secs_since_epoch = static_cast<std::uint64_t>(time.ticks / FileTime::kTicksPerSecond);
  out.nanos_since_epoch = static_cast<std::uint32_t>((time.ticks % FileTime::kTicksPerSecond) *
                                                     FileTime::kNanosPerTick);
  return out;
}

Result<json::Value, json::WriteError> system_time_to_json(FileTime time) {
  auto epoch = epoch_time_of(time);
  if (!epoch) return unexpected(json::WriteError{std::move(epoch).error()});
  return json::to_value(*epoch);
}

Result<EpochTime, json::ReadError> visit_system_time(json::Value value) {
  EpochTime raw;
  TELVO_TRY_VOID(json::Codec<EpochTime>::read(value, raw));
  auto duration = normalize_epoch_time(raw);
  if (!duration) return unexpected(json::ReadError::plain(std::move(duration).error()));
  return *duration;
}

Result<EpochTime, json::ReadError> visit_system_time(json::TextIn& in) {
  EpochTime raw;
  TELVO_TRY_VOID(json::Codec<EpochTime>::read_text(in, raw));
  auto duration = normalize_epoch_time(raw);
  if (!duration) return unexpected(in.error(std::move(duration).error()));
  return *duration;
}

Result<FileTime, json::ReadError> deserialize_system_time(json::Value value) {
  TELVO_TRY(const EpochTime duration, visit_system_time(std::move(value)));
  auto time = file_time_from_epoch(duration);
  if (!time) return unexpected(json::ReadError::plain(std::move(time).error()));
  return *time;
}

Result<std::optional<FileTime>, json::ReadError> deserialize_optional_system_time(json::Value value) {
  if (value.is_null()) return std::optional<FileTime>();
  TELVO_TRY(const FileTime time, deserialize_system_time(std::move(value)));
  return std::optional<FileTime>(time);
}

}  // namespace telvo::core
