#include <system_error>
#include <thread>
#include <utility>

#include "core/fatal.hpp"
#include "provider_host/host/frame_input.hpp"

namespace telvo::provider_host {

namespace {

using namespace std::chrono_literals;

// After a line, the loop may stay awake this long for the next before it sleeps: a front end that
// sends one frame at a time then meets no thread's wake-up between the reader and the loop. It does
// so only while lines come that soon after its last wait began: for lines further apart the loop
// would only burn its core, for less than a sleeping thread's wake-up costs.
constexpr auto kAwakeAfterLine = 50us;

}  // namespace

struct FrameInput::State {
  core::Receiver<LineItem> lines;
  bool spin_pays = false;  // the last wait brought a line within kAwakeAfterLine
};

FrameInput::FrameInput(int input_fd, std::shared_ptr<InputBudget> budget,
                       std::shared_ptr<const RequestResolver> resolver) {
  auto [tx, rx] = core::make_channel<LineItem>();
  state_ = std::make_unique<State>(State{std::move(rx)});
  try {
    std::thread(read_stdin_lines, platform::StreamDescriptor(input_fd), std::move(tx), std::move(budget),
                std::move(resolver))
        .detach();
  } catch (const std::system_error& error) {
    core::fatal(error.what());
  }
}

FrameInput::~FrameInput() = default;

std::function<void()> FrameInput::waker() const { return state_->lines.waker(); }

Result<LineItem, core::ChannelError> FrameInput::next(std::chrono::milliseconds wait, bool take_input) {
  // The reader goes on by itself; after a failure what it hands over is dropped by the loop.
  if (!take_input) return state_->lines.recv_timeout(wait);
  const auto waited_from = std::chrono::steady_clock::now();
  const bool spun = state_->spin_pays;
  auto item = spun ? state_->lines.recv_spinning(kAwakeAfterLine, wait) : state_->lines.recv_timeout(wait);
  const auto waited = std::chrono::steady_clock::now() - waited_from;
  // A line that came while the loop slept would have been caught awake if it came within the spin
  // and the wake-up after it; a wait ended early by a waker (an answer or an event to write) tells
  // nothing of the lines.
  const auto caught_within = spun ? kAwakeAfterLine : 2 * kAwakeAfterLine;
  if (item.has_value()) {
    state_->spin_pays = waited < caught_within;
  } else if (waited >= caught_within) {
    state_->spin_pays = false;
  }
  return item;
}

}  // namespace telvo::provider_host
