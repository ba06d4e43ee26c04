// How much of the input may wait for its answers: the bound the frame loop is given (InputBound)
// and its count of what waits (InputBudget), so that a writer that does not wait for its answers
// holds the process's buffered input within the bound, and what decoded frames take within a
// fixed multiple of the line limit, whatever the lines hold.
//
// InputBudget is shared by the thread that reads the input (wait_for_room or has_room, take: the
// reader thread, or on Linux the loop's own), the threads that decode lines (count_decoded) and the
// loop's thread (release_bytes, close), and by the InputHold and FrameCountHold of every decoded
// frame, which may go on any thread; every operation takes its lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

namespace telvo::provider_host {

// What a line may take once decoded, at most, for each of its bytes: a JSON array of zeros, two
// bytes a value, makes a value of 40 bytes of each pair and the room its array grows into. A line
// not yet decoded counts as this much.
inline constexpr std::size_t kDecodedBytesPerLineByte = 40;

// How much input may wait for its answers. The reader hands no more lines over while `frames`
// frames are unanswered, `bytes` bytes of lines are not yet decoded, or `decoded` bytes are taken
// by the frames decoded and not yet gone (a line not yet decoded counting as the most it can
// decode to, kDecodedBytesPerLineByte for each of its bytes), and goes on once half of each is
// left; a frame counts until its answer is written, whether the loop, a lane or the read workers
// answer it, and what it takes until its last copy goes. It always takes a line when nothing waits,
// so the bytes and what is decoded may pass the bound by one line; the reader itself holds at most
// one read and one unfinished line beside them.
struct InputBound {
  std::size_t frames = 4096;
  std::size_t bytes = std::size_t{64} << 20;
  // Told on the thread that reads the input what waits each time it hands lines over, never after
  // serve_frames has returned (for tests).
  std::function<void(std::size_t frames, std::size_t bytes)> held;
  // Four lines of the 16 MiB limit.
  std::size_t decoded = std::size_t{64} << 20;
  // Told on the thread that decoded a line what the decoded frames and the lines not yet decoded
  // count for then, never after serve_frames has returned (for tests).
  std::function<void(std::size_t decoded)> weighed;
};

// What of the input waits for answers (InputBound), shared by the reader, the decoders and the
// loop.
class InputBudget : public std::enable_shared_from_this<InputBudget> {
 public:
  explicit InputBudget(InputBound bound);

  // The reader: waits while the bound is reached, until half of it is left; false once closed.
  bool wait_for_room();
  // A reader that may not wait (the loop reading its own input): whether wait_for_room would go
  // on at once. When it would not, the room hook is told once half of the bound is left, on the
  // thread that makes the room.
  bool has_room();
  // Set before the budget is shared; told under the budget's lock, so it must take none that a
  // budget operation may wait for.
  void set_room_hook(std::function<void()> hook) { on_room_ = std::move(hook); }
  // The reader: takes the first of `lines` (whole lines; the last may lack its line feed), at
  // least one, as many as the bound lets wait; the bytes taken.
  std::size_t take(std::string_view lines);
  // The loop: `bytes` of lines decoded. A frame's count goes with its FrameCountHold.
  void release_bytes(std::size_t bytes);
  // The loop, as it returns: a reader waiting for room stops instead.
  void close();

 private:
  friend class InputHold;
  friend class FrameCountHold;
  friend void count_decoded(const std::shared_ptr<InputBudget>& budget, std::size_t line_bytes,
                            Result<InboundFrame, InvalidFrame>& frame);

  bool full() const {
    return frames_ >= bound_.frames || bytes_ >= bound_.bytes || undecoded_ + decoded_ >= bound_.decoded;
  }
  bool half_left() const {
    return frames_ <= bound_.frames / 2 && bytes_ <= bound_.bytes / 2 && undecoded_ + decoded_ <= bound_.decoded / 2;
  }
  // Under mutex_: what decoded frames take changed by `more` less `less`.
  void reweigh(std::size_t less, std::size_t more);
  // Under mutex_, after a count went down: a reader waiting for room is told when there is.
  void room_made();

  const InputBound bound_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::size_t frames_ = 0;      // under mutex_
  std::size_t bytes_ = 0;       // under mutex_
  std::size_t undecoded_ = 0;   // under mutex_: the lines taken and not yet decoded, at their most
  std::size_t decoded_ = 0;     // under mutex_: what the decoded frames still alive take
  bool closed_ = false;         // under mutex_
  bool awaiting_room_ = false;  // under mutex_: has_room said no, and the hook is yet to be told
  int room_waiters_ = 0;        // under mutex_: readers in wait_for_room
  std::function<void()> on_room_;
};

// What one decoded frame takes (its tree, or a request's payload text), counted against the input
// bound until the last copy of the frame (InboundFrame::input_hold) goes.
class InputHold {
 public:
  InputHold(std::shared_ptr<InputBudget> budget, std::size_t weight);
  ~InputHold();
  InputHold(const InputHold&) = delete;
  InputHold& operator=(const InputHold&) = delete;

 private:
  std::shared_ptr<InputBudget> budget_;
  std::size_t weight_;
};

// One frame's place in the count of frames that wait for their answers (InputBound::frames), from
// its line's decoding on: let go once, when the last owner drops it. The frame carries it
// (InboundFrame::frame_hold, InvalidFrame::frame_hold) until what answers the frame takes it over:
// the loop for an answer it writes itself, a lane or the read pool for theirs (PageLane::Answer,
// ReadAnswer); each drops it once that answer is written, or when it drops the frame unanswered.
class FrameCountHold {
 public:
  explicit FrameCountHold(std::shared_ptr<InputBudget> budget) : budget_(std::move(budget)) {}
  ~FrameCountHold();
  FrameCountHold(const FrameCountHold&) = delete;
  FrameCountHold& operator=(const FrameCountHold&) = delete;

 private:
  std::shared_ptr<InputBudget> budget_;
};

// About what `frame` takes in memory: its values, their members and texts, a request's texts.
std::size_t decoded_frame_bytes(const InboundFrame& frame);

// A line of `line_bytes` (line end included) that the reader took is decoded into `frame`: from
// now on it counts for what the frame takes (an InputHold it then carries), or for nothing when
// it did not decode; either way the frame carries its place in the count of frames
// (FrameCountHold).
void count_decoded(const std::shared_ptr<InputBudget>& budget, std::size_t line_bytes,
                   Result<InboundFrame, InvalidFrame>& frame);

}  // namespace telvo::provider_host
