#include <atomic>
#include <deque>
#include <optional>
#include <utility>

#include "core/fatal.hpp"
#include "core/hot_path.hpp"
#include "platform/input_wait_posix.hpp"
#include "provider_host/host/frame_input.hpp"

namespace telvo::provider_host {

namespace {

// How the loop's wait is ended from other threads. `woken` asks the loop to look (next() answers
// Timeout); `poked` only to look again at its input (a value in the channel, room in the bound).
// Either signals the eventfd only while the loop is about to wait or waits (`sleeping`), so that
// what the loop does itself while awake costs no system call.
struct Wake {
  explicit Wake(platform::InputWait wait) : wait(std::move(wait)) {}
  void wake() {
    woken.store(true);
    if (sleeping.exchange(false)) wait.signal();
  }
  void poke() {
    poked.store(true);
    if (sleeping.exchange(false)) wait.signal();
  }
  platform::InputWait wait;
  std::atomic<bool> sleeping = false;
  std::atomic<bool> woken = false;
  std::atomic<bool> poked = false;
};

std::shared_ptr<Wake> make_wake() {
  auto wait = platform::InputWait::make();
  if (!wait.has_value()) core::fatal("the frame loop's wake-up: " + wait.error().to_string());
  return std::make_shared<Wake>(std::move(*wait));
}

}  // namespace

struct FrameInput::State {
  State(platform::StreamDescriptor input, std::shared_ptr<Wake> wake, core::Sender<LineItem> tx,
        core::Receiver<LineItem> rx, std::shared_ptr<InputBudget> budget,
        std::shared_ptr<const RequestResolver> resolver)
      : input(std::move(input)),
        wake(std::move(wake)),
        received(std::move(rx)),
        lines(std::in_place, std::move(tx), std::move(budget), std::move(resolver), &kept) {}

  // The input has ended or failed: once the lines that wait are handed over, the loop's own sender
  // goes, so that the channel ends when the long lines' decodings are in.
  void input_ended() {
    wake->wait.forget_input();
    input.reset();
    reading = false;
  }

  platform::StreamDescriptor input;
  std::shared_ptr<Wake> wake;
  core::Receiver<LineItem> received;
  // The batches this thread cut, taken before the channel: they cost no lock and no hand-over, and
  // a long line's place in them still comes before its decoding, which the channel brings.
  std::deque<LineBatch> kept;
  std::optional<InputLines> lines;  // none once every line is handed over after the end
  bool reading = true;              // the input may bring more
};

FrameInput::FrameInput(int input_fd, std::shared_ptr<InputBudget> budget,
                       std::shared_ptr<const RequestResolver> resolver) {
  std::shared_ptr<Wake> wake = make_wake();
  budget->set_room_hook([wake] { wake->poke(); });
  auto [tx, rx] = core::make_channel<LineItem>([wake] { wake->poke(); });
  state_ = std::make_unique<State>(platform::StreamDescriptor(input_fd), std::move(wake), std::move(tx), std::move(rx),
                                   std::move(budget), std::move(resolver));
}

FrameInput::~FrameInput() = default;

std::function<void()> FrameInput::waker() const {
  return [wake = state_->wake] { wake->wake(); };
}

TELVO_HOT Result<LineItem, core::ChannelError> FrameInput::next(std::chrono::milliseconds wait, bool take_input) {
  State& s = *state_;
  Wake& wake = *s.wake;
  // Read once the loop is about to wait, not on every call: a line that waits already costs no
  // clock read.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  for (;;) {
    if (!s.kept.empty()) {
      LineItem batch(std::move(s.kept.front()));
      s.kept.pop_front();
      return batch;
    }
    wake.poked.store(false);
    auto item = s.received.try_recv();
    if (item.has_value() || item.error() == core::ChannelError::Disconnected) return item;
    if (wake.woken.exchange(false)) return unexpected(core::ChannelError::Timeout);
    bool watch_input = false;
    if (take_input && s.lines) {
      if (s.lines->waiting()) {
        // No read while lines wait for room: a writer that does not wait for its answers is held
        // back by the pipe.
        if (s.lines->hand_over(false) == HandOver::all) continue;
      } else if (s.reading) {
        watch_input = true;
      } else {
        s.lines.reset();
        continue;
      }
    }
    // What a hand-over that stopped at the bound kept goes first.
    if (!s.kept.empty()) continue;
    wake.sleeping.store(true);
    if (wake.woken.load() || wake.poked.load()) {
      wake.sleeping.store(false);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!deadline) deadline = now + wait;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
    if (left.count() <= 0) {
      wake.sleeping.store(false);
      return unexpected(core::ChannelError::Timeout);
    }
    auto ended = wake.wait.wait(watch_input ? s.input.get() : -1, left);
    wake.sleeping.store(false);
    if (!ended.has_value()) {
      // The wait itself failed: as a failed read, the input's error ends the loop in its turn.
      s.input_ended();
      s.lines.reset();
      return LineItem(std::move(ended).error());
    }
    if (!ended->input) continue;
    auto n = s.lines->read(s.input.get());
    if (!n.has_value()) {
      (void)s.lines->sender().send(LineItem(std::move(n).error()));
      s.input_ended();
      s.lines.reset();
      continue;
    }
    if (*n == 0) s.input_ended();
    (void)s.lines->hand_over(false);
  }
}

}  // namespace telvo::provider_host
