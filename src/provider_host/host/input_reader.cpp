#include "provider_host/host/input_reader.hpp"

#include <string_view>
#include <utility>

#include "platform/std_streams.hpp"

namespace telvo::provider_host {

namespace {

// Hands the lines buffer[0, end) over, as many at a time as the budget lets wait, and keeps the
// bytes after them; false when the loop has gone.
bool hand_over(std::string& buffer, std::size_t end, const std::shared_ptr<InputBudget>& budget,
               core::Sender<LineItem>& lines, std::uint64_t& tickets,
               const std::shared_ptr<const RequestResolver>& resolver, SpareBuffers& spares) {
  std::size_t from = 0;
  while (from < end) {
    if (!budget->wait_for_room()) return false;
    const std::size_t cut = from + budget->take(std::string_view(buffer).substr(from, end - from));
    std::string batch;
    if (from == 0 && cut == end) {
      // All of them at once, the usual case: the buffer itself goes, without a copy, and the
      // bytes after them go on in a spare one.
      std::string rest = spares.take();
      rest.append(buffer, end);
      buffer.resize(end);
      batch = std::exchange(buffer, std::move(rest));
      end = 0;
    } else {
      batch = buffer.substr(from, cut - from);
      from = cut;
    }
    if (!send_lines(std::move(batch), lines, tickets, resolver, spares, budget)) return false;
  }
  buffer.erase(0, from);
  return true;
}

}  // namespace

void SpareBuffers::give_back(std::string&& batch) {
  if (batch.capacity() > kSpareBytes) return;
  std::lock_guard lock(mutex_);
  if (spares_.size() < kSpares) spares_.push_back(std::move(batch));
}

std::string SpareBuffers::take() {
  std::string out;
  std::lock_guard lock(mutex_);
  if (!spares_.empty()) {
    out = std::move(spares_.back());
    spares_.pop_back();
  }
  out.clear();
  return out;
}

void read_stdin_lines(int fd, core::Sender<LineItem> lines, std::shared_ptr<InputBudget> budget,
                      std::shared_ptr<const RequestResolver> resolver, std::shared_ptr<SpareBuffers> spares) {
  std::string buffer;  // bytes after the last line feed handed over: no line feed in them
  std::uint64_t tickets = 0;  // long lines sent aside so far
  // Reads land here, not in a freshly zero-filled tail of `buffer`.
  const auto chunk = std::make_unique_for_overwrite<char[]>(kReadBufferBytes);
  for (bool open = true; open;) {
    const std::size_t old = buffer.size();
    auto n = platform::read_some(fd, chunk.get(), kReadBufferBytes);
    if (!n.has_value()) {
      (void)lines.send(LineItem(std::move(n).error()));
      break;
    }
    buffer.append(chunk.get(), *n);
    if (*n == 0) {
      if (!buffer.empty()) (void)hand_over(buffer, buffer.size(), budget, lines, tickets, resolver, *spares);
      break;
    }
    std::size_t scan_from = old;
    for (;;) {
      const std::size_t first = buffer.find('\n', scan_from);
      if (first == std::string::npos || first >= kReaderLineCap) {
        if (buffer.size() < kReaderLineCap) break;
        open = hand_over(buffer, kReaderLineCap, budget, lines, tickets, resolver, *spares);
        scan_from = 0;
        if (!open) break;
        continue;
      }
      open = hand_over(buffer, buffer.rfind('\n') + 1, budget, lines, tickets, resolver, *spares);
      break;
    }
  }
  platform::close_fd(fd);
}

}  // namespace telvo::provider_host
