#include "provider_host/host/line_decoding.hpp"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/fatal.hpp"
#include "provider_host/host/frame_method_scan.hpp"
#include "provider_host/host/input_budget.hpp"
#include "provider_host/host/input_reader.hpp"

namespace telvo::provider_host {

namespace {

// Lines at least this long (and within the limit) are decoded on a thread of their own.
constexpr std::size_t kDecodeAsideLineBytes = std::size_t{1} << 20;

// Runs on a thread of its own, which holds the channel open until the decoding is sent. The line
// (line end included) is `text`[at, at + bytes).
void decode_aside(std::shared_ptr<const std::string> text, std::size_t at, std::size_t bytes, std::uint64_t ticket,
                  std::shared_ptr<const RequestResolver> resolver, std::optional<ResolvedRequest> known,
                  std::shared_ptr<InputBudget> budget, core::Sender<LineItem> back) {
  std::string_view line = std::string_view(*text).substr(at, bytes);
  strip_line_end(line);
  auto frame = decode_line(line, resolver.get(), std::move(known));
  count_decoded(budget, bytes, frame);
  text.reset();
  (void)back.send(LineItem(DecodedLine{ticket, bytes, std::move(frame)}));
}

}  // namespace

void strip_line_end(std::string_view& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
}

Result<InboundFrame, InvalidFrame> decode_line(std::string_view line, const RequestResolver* resolver,
                                               std::optional<ResolvedRequest> known) {
  return decode_inbound_frame(line, FrameDecoding{.hold_params = resolver != nullptr || line.size() >= kParamsTextLineBytes,
                                                  .resolver = resolver,
                                                  .known = std::move(known)});
}

namespace {

// Where the line that starts at `at` ends: after its line feed, or at the end of `text`.
std::size_t line_end(std::string_view text, std::size_t at) {
  const std::size_t feed = text.find('\n', at);
  return feed == std::string_view::npos ? text.size() : feed + 1;
}

// The number of lines of `batch` when every one is short enough to be decoded on the reader's
// thread; none otherwise.
std::optional<std::size_t> short_line_count(std::string_view batch) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < batch.size(); ++count) {
    const std::size_t end = line_end(batch, at);
    if (end - at >= kDecodeOnReaderLineBytes) return std::nullopt;
    at = end;
  }
  return count;
}

DecodedLines decode_short_lines(std::string_view batch, std::size_t count, const RequestResolver* resolver,
                                const std::shared_ptr<InputBudget>& budget) {
  DecodedLines decoded;
  decoded.lines.reserve(count);
  for (std::size_t at = 0; at < batch.size();) {
    const std::size_t end = line_end(batch, at);
    std::string_view line = batch.substr(at, end - at);
    strip_line_end(line);
    auto frame = decode_line(line, resolver);
    count_decoded(budget, end - at, frame);
    decoded.lines.push_back(DecodedLine{0, end - at, std::move(frame)});
    at = end;
  }
  return decoded;
}

}  // namespace

bool send_lines(std::string batch, core::Sender<LineItem>& lines, std::uint64_t& tickets,
                const std::shared_ptr<const RequestResolver>& resolver, SpareBuffers& spares,
                const std::shared_ptr<InputBudget>& budget) {
  if (batch.size() < kDecodeAsideLineBytes) {
    if (const std::optional<std::size_t> count = short_line_count(batch)) {
      DecodedLines decoded = decode_short_lines(batch, *count, resolver.get(), budget);
      spares.give_back(std::move(batch));
      return lines.send(LineItem(std::move(decoded))).has_value();
    }
    return lines.send(LineItem(std::move(batch))).has_value();
  }
  const auto shared = std::make_shared<const std::string>(std::move(batch));
  const std::string& text = *shared;
  std::size_t sent = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = line_end(text, at);
    if (end - at < kDecodeAsideLineBytes || end - at > kMaxFrameLineBytes) {
      at = end;
      continue;
    }
    if (sent < at && !lines.send(LineItem(text.substr(sent, at - sent))).has_value()) return false;
    const std::uint64_t ticket = ++tickets;
    const std::string_view line = std::string_view(text).substr(at, end - at);
    // The method its line shows is resolved here once: the loop orders the line by it and the
    // decoding takes it over.
    std::optional<ResolvedRequest> request;
    if (resolver) {
      if (const std::optional<std::string> method = request_method_of_line(line)) request = resolver->resolve(*method);
    }
    if (!lines.send(LineItem(AsideLine{ticket, end - at, request})).has_value()) return false;
    try {
      std::thread(decode_aside, shared, at, end - at, ticket, resolver, std::move(request), budget, lines).detach();
    } catch (const std::system_error& error) {
      core::fatal(error.what());
    }
    sent = at = end;
  }
  return sent == text.size() || lines.send(LineItem(text.substr(sent))).has_value();
}

}  // namespace telvo::provider_host
