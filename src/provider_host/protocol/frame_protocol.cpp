#include "core/hot_path.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <utility>

#include "core/json_write.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "platform/std_streams.hpp"
#include "provider_host/protocol/answer_stream.hpp"

namespace telvo::provider_host {

namespace {

// Untagged: a boolean, a float, a text; a non-finite number as null.
json::Value param_json_value(const core::ParamValue& value) {
  if (value.is_bool()) return json::Value(value.as_bool());
  if (value.is_text()) return json::Value(value.as_text());
  return std::isfinite(value.as_number()) ? json::Value(value.as_number()) : json::Value(nullptr);
}

}  // namespace

json::Value success_response(std::string_view request_id, json::Value value) {
  json::Object out;
  out.reserve(4);
  out.insert("contractVersion", json::Value(kContractVersion));
  out.insert("requestId", json::Value(request_id));
  out.insert("ok", json::Value(true));
  out.insert("value", std::move(value));
  return json::Value(std::move(out));
}

TELVO_HOT void write_success_response_head(std::string_view request_id, std::string& sink) {
  sink.append(R"({"contractVersion":)");
  json::write_json_string(kContractVersion, sink);
  sink.append(R"(,"requestId":)");
  json::write_json_string(request_id, sink);
  sink.append(R"(,"ok":true,"value":)");
}

json::Value error_response(std::string_view request_id, std::string_view correlation_id,
                           std::string_view code, std::string_view message_key,
                           std::string_view category, std::vector<EnvelopeParam> params, bool retryable) {
  json::Object envelope;
  envelope.reserve(8);
  envelope.insert("contractVersion", json::Value(kContractVersion));
  envelope.insert("code", json::Value(code));
  envelope.insert("category", json::Value(category));
  envelope.insert("messageKey", json::Value(message_key));
  envelope.insert("recoverable", json::Value(true));
  envelope.insert("retryable", json::Value(retryable));
  envelope.insert("correlationId", json::Value(correlation_id));
  if (!params.empty()) {
    json::Object object;
    for (auto& param : params) {
      object.insert(std::move(param.name), param_json_value(param.value));
    }
    envelope.insert("params", json::Value(std::move(object)));
  }
  json::Object out;
  out.reserve(4);
  out.insert("contractVersion", json::Value(kContractVersion));
  out.insert("requestId", json::Value(request_id));
  out.insert("ok", json::Value(false));
  out.insert("error", json::Value(std::move(envelope)));
  return json::Value(std::move(out));
}

json::Value operation_value(std::string_view schema_version, std::string_view operation, json::Value result) {
  json::Object value;
  value.insert("schemaVersion", json::Value(schema_version));
  value.insert("operation", json::Value(operation));
  value.insert("result", std::move(result));
  return json::Value(std::move(value));
}

json::Value operation_response(std::string_view request_id, std::string_view operation, json::Value result) {
  return success_response(request_id, operation_value("0.6", operation, std::move(result)));
}

json::Value code_payload(std::string_view code) {
  json::Object out;
  out.insert("code", json::Value(code));
  return json::Value(std::move(out));
}

std::string fingerprint_json_value(const json::Value& value) { return orchestrator::json_sha256_digest(value); }

TELVO_HOT Result<void, HostError> FdFrameSink::write_line(std::string_view line) {
  auto written = platform::write_all(fd_, line);
  if (!written.has_value()) return unexpected(HostError::io(written.error().to_string()));
  return {};
}

Result<void, HostError> FdFrameSink::write_line_parts(std::string_view head, std::string_view body,
                                                      std::string_view tail) {
  for (std::string_view part : {head, body, tail}) {
    auto written = platform::write_all(fd_, part);
    if (!written.has_value()) return unexpected(HostError::io(written.error().to_string()));
  }
  return {};
}

Result<void, HostError> FrameSink::write_line_parts(std::string_view head, std::string_view body,
                                                    std::string_view tail) {
  std::string line;
  line.reserve(head.size() + body.size() + tail.size());
  line.append(head).append(body).append(tail);
  return write_line(line);
}

Result<void, HostError> FdFrameSink::write_part(std::string_view bytes) {
  auto written = platform::write_all(fd_, bytes);
  if (!written.has_value()) return unexpected(HostError::io(written.error().to_string()));
  return {};
}

Result<void, HostError> FrameSink::write_part(std::string_view bytes) {
  gathered_.append(bytes);
  if (gathered_.empty() || gathered_.back() != '\n') return {};
  auto written = write_line(gathered_);
  gathered_.clear();
  return written;
}

namespace {

// A spooled answer's text goes out in pieces this large where it is copied.
constexpr std::size_t kFileCopyBytes = std::size_t{1} << 20;

// `length` bytes of `file` from `offset` on, read back a piece at a time into `write`.
template <typename Write>
Result<void, HostError> copy_file_part(core::File& file, std::uint64_t offset, std::uint64_t length,
                                       Write&& write) {
  if (length == 0) return {};
  std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(length, kFileCopyBytes)), '\0');
  while (length > 0) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, piece.size()));
    auto got = file.read_at(std::span<char>(piece.data(), wanted), offset);
    if (!got) {
      return unexpected(HostError::io("a large answer's temporary file could not be read back: " +
                                      got.error().to_string()));
    }
    if (*got == 0) {
      return unexpected(HostError::io("a large answer's temporary file could not be read back: the temporary "
                                      "file ended early"));
    }
    TELVO_TRY_VOID(write(std::string_view(piece.data(), *got)));
    offset += *got;
    length -= *got;
  }
  return {};
}

}  // namespace

Result<void, HostError> FrameSink::write_file_part(core::File& file, std::uint64_t offset,
                                                   std::uint64_t length) {
  return copy_file_part(file, offset, length, [&](std::string_view bytes) { return write_part(bytes); });
}

Result<void, HostError> FdFrameSink::write_file_part(core::File& file, std::uint64_t offset,
                                                     std::uint64_t length) {
  auto moved = platform::move_file_bytes(fd_, file, offset, length);
  if (!moved) return unexpected(HostError::io(moved.error().to_string()));
  return copy_file_part(file, offset + *moved, length - *moved, [&](std::string_view bytes) -> Result<void, HostError> {
    auto written = platform::write_all(fd_, bytes);
    if (!written) return unexpected(HostError::io(written.error().to_string()));
    return {};
  });
}

Result<void, HostError> FrameSink::write_lines(std::string_view lines) {
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::size_t length = end == std::string_view::npos ? lines.size() : end + 1;
    TELVO_TRY_VOID(write_line(lines.substr(0, length)));
    lines.remove_prefix(length);
  }
  return {};
}

TELVO_HOT Result<void, HostError> FrameWriter::flush() {
  // Unheld, the buffer keeps only the frame already written.
  if (!held_ || line_.empty()) return {};
  auto written = sink_.write_lines(line_);
  line_.clear();
  return written;
}

namespace {

// A frame's text up to its payload.
TELVO_HOT void write_frame_head(std::string_view frame_id, std::string_view kind, std::string& sink) {
  sink.append(R"({"frameVersion":"0.1","frameId":)");
  json::write_json_string(frame_id, sink);
  sink.append(R"(,"kind":)");
  json::write_json_string(kind, sink);
  sink.append(R"(,"payload":)");
}

}  // namespace

void FrameWriter::begin_frame(std::string_view frame_id, std::string_view kind) {
  if (!held_) line_.clear();
  write_frame_head(frame_id, kind, line_);
}

TELVO_HOT Result<void, HostError> FrameWriter::end_frame() {
  line_.append("}\n");
  if (held_) return line_.size() >= kHeldBytes ? flush() : Result<void, HostError>();
  return sink_.write_line(line_);
}

Result<void, HostError> FrameWriter::write_frame(std::string_view frame_id, std::string_view kind,
                                                 const json::Value& payload) {
  begin_frame(frame_id, kind);
  json::write_json_value(payload, line_);
  return end_frame();
}

TELVO_HOT Result<void, HostError> FrameWriter::write_frame_text(std::string_view frame_id, std::string_view kind,
                                                                std::string payload_text) {
  if (payload_text.size() < kHeldBytes) {
    begin_frame(frame_id, kind);
    line_.append(payload_text);
    return end_frame();
  }
  TELVO_TRY_VOID(flush());
  line_.clear();
  write_frame_head(frame_id, kind, line_);
  auto written = sink_.write_line_parts(line_, payload_text, "}\n");
  line_.clear();
  return written;
}

Result<void, HostError> FrameWriter::write_frame_spooled(std::string_view frame_id, std::string_view kind,
                                                         SpooledAnswer& payload) {
  TELVO_TRY_VOID(flush());
  line_.clear();
  write_frame_head(frame_id, kind, line_);
  TELVO_TRY_VOID(sink_.write_part(line_));
  line_.clear();
  TELVO_TRY_VOID(sink_.write_file_part(payload.file(), 0, payload.file_bytes()));
  if (!payload.held().empty()) TELVO_TRY_VOID(sink_.write_part(payload.held()));
  return sink_.write_part("}\n");
}

}  // namespace telvo::provider_host
