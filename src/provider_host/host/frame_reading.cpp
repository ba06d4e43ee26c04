#include "core/hot_path.hpp"
#include "provider_host/host/frame_reading.hpp"

#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/fatal.hpp"
#include "platform/std_streams.hpp"
#include "provider_host/protocol/frame_envelope_scan.hpp"

namespace telvo::provider_host {

namespace {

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

// Hands a batch to the loop: kept beside the reader when it reads on the loop's thread, else through
// the channel. False when the loop is gone.
bool hand_batch(LineBatch&& batch, core::Sender<LineItem>& lines, std::deque<LineBatch>* kept) {
  if (kept == nullptr) return lines.send(LineItem(std::move(batch))).has_value();
  kept->push_back(std::move(batch));
  return true;
}

// A line long enough to be decoded aside (`whole`, in the shared batch): its place in `out` goes over
// to the loop at once, before its decoding can, which a thread of its own does. False when the loop
// is gone.
TELVO_COLD bool send_aside_line(const std::shared_ptr<const std::string>& shared, std::string_view whole,
                                LineBatch& out, core::Sender<LineItem>& lines, std::uint64_t& tickets,
                                const std::shared_ptr<const RequestResolver>& resolver,
                                const std::shared_ptr<InputBudget>& budget, std::deque<LineBatch>* kept) {
  // The method its line shows is resolved here once: the loop orders the line by it and the
  // decoding takes it over.
  std::optional<ResolvedRequest> request;
  if (resolver) {
    if (const std::optional<std::string> method = request_method_of_line(whole)) request = resolver->resolve(*method);
  }
  const std::uint64_t ticket = ++tickets;
  out.lines.emplace_back(AsideLine{ticket, whole.size(), request});
  if (!hand_batch(std::exchange(out, {}), lines, kept)) return false;
  try {
    std::thread(decode_aside, shared, static_cast<std::size_t>(whole.data() - shared->data()), whole.size(), ticket,
                resolver, std::move(request), budget, lines)
        .detach();
  } catch (const std::system_error& error) {
    core::fatal(error.what());
  }
  return true;
}

// Where the line that starts at `at` ends: after its line feed, or at the end of `text`.
std::size_t line_end(std::string_view text, std::size_t at) {
  const std::size_t feed = text.find('\n', at);
  return feed == std::string_view::npos ? text.size() : feed + 1;
}

}  // namespace

void strip_line_end(std::string_view& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
}

Result<InboundFrame, InvalidFrame> decode_line(std::string_view line, const RequestResolver* resolver,
                                               std::optional<ResolvedRequest> known) {
  return decode_inbound_frame(line, FrameDecoding{.resolver = resolver, .known = std::move(known)});
}

TELVO_HOT bool send_lines(std::string batch, core::Sender<LineItem>& lines, std::uint64_t& tickets,
                          const std::shared_ptr<const RequestResolver>& resolver, SpareBuffers& spares,
                          const std::shared_ptr<InputBudget>& budget, std::deque<LineBatch>* kept) {
  // A batch that may hold a long line is shared with the threads that decode them, which may
  // outlive the reader's use of it.
  std::shared_ptr<const std::string> shared;
  if (batch.size() >= kDecodeAsideLineBytes) [[unlikely]]
    shared = std::make_shared<const std::string>(std::move(batch));
  const std::string_view text = shared ? std::string_view(*shared) : std::string_view(batch);
  LineBatch out;
  // Room for every line at once: a decoded frame is not moved again as the list grows. Counted a
  // line feed at a time, not byte by byte.
  std::size_t feeds = 0;
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string_view::npos; ++at) ++feeds;
  out.lines.reserve(feeds + 1);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = line_end(text, at);
    const std::size_t bytes = end - at;
    const std::string_view whole = text.substr(at, bytes);
    at = end;
    if (bytes > kMaxFrameLineBytes) [[unlikely]] {
      out.lines.emplace_back(OversizedLine{bytes});
      continue;
    }
    if (bytes < kDecodeAsideLineBytes) [[likely]] {
      std::string_view line = whole;
      strip_line_end(line);
      DecodedLine& decoded =
          std::get<DecodedLine>(out.lines.emplace_back(DecodedLine{0, bytes, decode_line(line, resolver.get())}));
      count_decoded(budget, bytes, decoded.frame);
      continue;
    }
    if (!send_aside_line(shared, whole, out, lines, tickets, resolver, budget, kept)) return false;
  }
  if (!shared) spares.give_back(std::move(batch));
  return out.lines.empty() || hand_batch(std::move(out), lines, kept);
}

void SpareBuffers::give_back(std::string&& batch) {
  if (batch.capacity() > kSpareBytes) return;
  if (spares_.size() < kSpares) spares_.push_back(std::move(batch));
}

std::string SpareBuffers::take() {
  std::string out;
  if (!spares_.empty()) {
    out = std::move(spares_.back());
    spares_.pop_back();
  }
  out.clear();
  return out;
}

InputLines::InputLines(core::Sender<LineItem> lines, std::shared_ptr<InputBudget> budget,
                       std::shared_ptr<const RequestResolver> resolver, std::deque<LineBatch>* kept)
    : lines_(std::move(lines)),
      kept_(kept),
      budget_(std::move(budget)),
      resolver_(std::move(resolver)),
      chunk_(std::make_unique_for_overwrite<char[]>(kReadBufferBytes)) {}

TELVO_HOT Result<std::size_t, platform::OsError> InputLines::read(int input) {
  TELVO_TRY(const std::size_t n, platform::read_some(input, chunk_.get(), kReadBufferBytes));
  if (n == 0) {
    ended_ = true;
  } else {
    buffer_.append(chunk_.get(), n);
  }
  if (ready_ == 0) cut();
  return n;
}

void InputLines::cut() {
  const std::size_t first = buffer_.find('\n', scanned_);
  if (first == std::string::npos || first >= kReaderLineCap) {
    if (buffer_.size() >= kReaderLineCap) {
      ready_ = kReaderLineCap;
      piece_ = true;
    } else if (ended_) {
      ready_ = buffer_.size();
    } else {
      scanned_ = buffer_.size();
    }
    return;
  }
  ready_ = buffer_.rfind('\n') + 1;
  piece_ = false;
}

TELVO_HOT HandOver InputLines::hand_over(bool wait) {
  while (ready_ > 0) {
    if (wait && !budget_->wait_for_room()) return HandOver::loop_gone;
    if (!wait && !budget_->has_room()) return HandOver::no_room;
    const std::size_t cut_at = budget_->take(std::string_view(buffer_).substr(0, ready_));
    std::string batch;
    if (cut_at == ready_) {
      // All of them at once, the usual case: the buffer itself goes, without a copy, and the bytes
      // after them go on in a spare one.
      std::string rest = spares_.take();
      rest.append(buffer_, ready_);
      buffer_.resize(ready_);
      batch = std::exchange(buffer_, std::move(rest));
    } else {
      batch = buffer_.substr(0, cut_at);
      buffer_.erase(0, cut_at);
    }
    ready_ -= cut_at;
    if (!send_lines(std::move(batch), lines_, tickets_, resolver_, spares_, budget_, kept_)) return HandOver::loop_gone;
    if (ready_ == 0) {
      // After a piece as long as the cap, what follows is yet to be looked at; after whole lines it
      // holds no line feed.
      scanned_ = piece_ ? 0 : buffer_.size();
      cut();
    }
  }
  return HandOver::all;
}

void read_stdin_lines(platform::StreamDescriptor input, core::Sender<LineItem> lines, std::shared_ptr<InputBudget> budget,
                      std::shared_ptr<const RequestResolver> resolver) {
  InputLines cut(std::move(lines), std::move(budget), std::move(resolver));
  for (;;) {
    auto n = cut.read(input.get());
    if (!n.has_value()) {
      (void)cut.sender().send(LineItem(std::move(n).error()));
      return;
    }
    if (cut.hand_over(true) != HandOver::all || *n == 0) return;
  }
}

}  // namespace telvo::provider_host
