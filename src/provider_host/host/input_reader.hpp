// The frame loop's reader of its input: a thread that reads the input descriptor and hands whole
// lines to the loop over the line channel (LineItem, line_decoding.hpp), as many at a time as the
// input bound lets wait (input_budget.hpp), and the buffers the loop hands back to it for its next
// reads.
//
// read_stdin_lines runs on the reader thread; SpareBuffers is shared by that thread (take) and the
// loop's (give_back), and takes its lock in each.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "provider_host/host/input_budget.hpp"
#include "provider_host/host/line_decoding.hpp"

namespace telvo::provider_host {

// What one read of the input asks for at the most.
inline constexpr std::size_t kReadBufferBytes = 65536;

// Batches the loop has handled, handed back to the reader for its next reads, so that a busy input
// costs no allocation per read. Only batches of the usual size come back; at most a few are kept.
class SpareBuffers {
 public:
  // The loop: `batch` is handled.
  void give_back(std::string&& batch);
  // The reader: an empty buffer, with room when one came back.
  std::string take();

 private:
  static constexpr std::size_t kSpareBytes = 4 * kReadBufferBytes;
  static constexpr std::size_t kSpares = 4;
  std::mutex mutex_;
  std::vector<std::string> spares_;  // under mutex_
};

// Reads standard input and hands whole lines over in batches of what one read brought (as many
// as the budget lets wait), so a busy input costs one hand-over per read instead of one per line.
// A line longer than the cap goes out as a cap-sized piece of its own; the end of input sends
// what is left, which may lack its line feed. The buffer keeps its capacity while a long line
// builds up, so a line of many megabytes costs linear time. No read is made while lines wait for
// room, so a writer that does not wait for its answers is held back by the pipe. A failed read
// sends its error; `fd` is closed when the reader stops.
void read_stdin_lines(int fd, core::Sender<LineItem> lines, std::shared_ptr<InputBudget> budget,
                      std::shared_ptr<const RequestResolver> resolver, std::shared_ptr<SpareBuffers> spares);

}  // namespace telvo::provider_host
