// How much of the input may wait for its answers: the bound the frame loop is given (InputBound)
// and its count of what waits (InputBudget), so that a writer that does not wait for its answers
// holds the process's buffered input within the bound.
//
// InputBudget is shared by the reader thread (wait_for_room, take) and the loop's thread (release,
// close); every operation takes its lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>

namespace telvo::provider_host {

// How much input may wait for its answers. The reader hands no more lines over while `frames`
// frames are unanswered or `bytes` bytes of lines are not yet decoded, and goes on once half of
// each is left; a frame counts until its answer is written, whether the loop, a lane or the read
// workers answer it. The bytes may pass the bound by one line (16 MiB at most); the reader itself
// holds at most one read and one unfinished line beside them.
struct InputBound {
  std::size_t frames = 4096;
  std::size_t bytes = std::size_t{64} << 20;
  // Told on the reader's thread what waits each time it hands lines over, never after
  // serve_frames has returned (for tests).
  std::function<void(std::size_t frames, std::size_t bytes)> held;
};

// What of the input waits for answers (InputBound), shared by the reader and the loop.
class InputBudget {
 public:
  explicit InputBudget(InputBound bound);

  // The reader: waits while the bound is reached, until half of it is left; false once closed.
  bool wait_for_room();
  // The reader: takes the first of `lines` (whole lines; the last may lack its line feed), at
  // least one, as many as the bound lets wait; the bytes taken.
  std::size_t take(std::string_view lines);
  // The loop: `frames` answered, `bytes` of lines decoded.
  void release(std::size_t frames, std::size_t bytes);
  // The loop, as it returns: a reader waiting for room stops instead.
  void close();

 private:
  bool full() const { return frames_ >= bound_.frames || bytes_ >= bound_.bytes; }
  bool half_left() const { return frames_ <= bound_.frames / 2 && bytes_ <= bound_.bytes / 2; }

  const InputBound bound_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::size_t frames_ = 0;  // under mutex_
  std::size_t bytes_ = 0;   // under mutex_
  bool closed_ = false;     // under mutex_
};

}  // namespace telvo::provider_host
