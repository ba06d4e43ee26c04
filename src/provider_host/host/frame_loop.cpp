#include "core/hot_path.hpp"
#include "provider_host/host/frame_loop.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "platform/os_error.hpp"
#include "provider_host/host/frame_answers.hpp"
#include "provider_host/host/frame_input.hpp"
#include "provider_host/host/frame_lanes.hpp"
#include "provider_host/host/frame_reading.hpp"
#include "provider_host/host/held_lines.hpp"
#include "provider_host/host/idle_events.hpp"
#include "provider_host/host/input_budget.hpp"
#include "provider_host/host/page_lane.hpp"

namespace telvo::provider_host {

namespace {

using namespace std::chrono_literals;

constexpr auto kLineWait = 100ms;
constexpr auto kDrainWait = 100ms;

class Loop {
 public:
  // Frames are held while lines of one input batch are handled and written together before
  // the loop waits again.
  Loop(FrameLoopHost& host, FrameSink& output, InputBound bound)
      : host_(host),
        output_(output),
        resolver_(host.resolver()),
        budget_(std::make_shared<InputBudget>(std::move(bound))),
        answers_(output) {}

  Result<void, HostError> run(int input_fd) {
    auto ended = serve(input_fd);
    // No event is written past the loop's end, nor after its last answer.
    if (idle_events_) idle_events_->close();
    // A reader waiting for room stops instead.
    budget_->close();
    // What the last lines answered goes out however the loop ended.
    auto flushed = answers_.flush();
    if (!ended) return ended;
    return flushed;
  }

 private:
  // What became of a frame the loop handled: answered here, handed to a lane or the read pool, or
  // a completed shutdown. Its count against the input bound (InboundFrame::frame_hold) goes once
  // its answer is written, by whichever writes it.
  struct Handled {
    PageLane* lane = nullptr;
    bool shutdown = false;
  };

  Result<void, HostError> serve(int input_fd) {
    FrameInput input(input_fd, budget_, resolver_);
    start(input);
    for (;;) {
      // Intents go out on every turn, so one queued while the input is idle is not held back
      // until the front end happens to send another line.
      TELVO_TRY_VOID(write_waiting_events());
      TELVO_TRY_VOID(write_finished_reads());
      TELVO_TRY(bool stopped, handle_held());
      if (stopped) return {};
      if (held_.ends_in_failure()) [[unlikely]] {
        if (std::optional<Result<void, HostError>> ended = decode_before_failure(input)) return std::move(*ended);
        continue;
      }
      if (offset_ == batch_.lines.size()) {
        TELVO_TRY_VOID(answers_.flush());
        idle_events_->loop_waits();
        auto item = input.next(kLineWait, true);
        TELVO_TRY_VOID(idle_events_->loop_wakes());
        if (!item.has_value()) {
          if (item.error() == core::ChannelError::Timeout) continue;
          return end_of_input();
        }
        if (!std::holds_alternative<LineBatch>(*item)) [[unlikely]] {
          TELVO_TRY_VOID(take_other_item(std::move(*item)));
          continue;
        }
        batch_ = std::move(std::get<LineBatch>(*item));
        offset_ = 0;
        if (batch_.lines.empty()) continue;
      }
      TELVO_TRY(bool stop, take_line(batch_.lines[offset_++]));
      if (stop) return {};
      if (offset_ == batch_.lines.size()) {
        batch_.lines.clear();
        offset_ = 0;
      }
    }
  }

  // What the loop's turns share, made once as it starts serving.
  TELVO_COLD void start(const FrameInput& input) {
    // An answer finished off the loop ends the loop's wait for input, so it goes out at once.
    std::function<void()> answered = input.waker();
    // A task event queued while the loop waits for a line goes out at once: written by the thread
    // that queued it, or, while the loop is awake, in the loop's turn.
    idle_events_ = std::make_shared<IdleEventWriter>(host_, output_, answered);
    host_.set_event_waker([idle_events = idle_events_] { idle_events->event_queued(); });
    lanes_.emplace([this](InboundFrame frame) { return host_.dispatch(std::move(frame)); }, answered);
    handler_ = host_.read_query_handler();
    if (handler_) pool_ = ReadQueryPool::start_read_workers(answered);
  }

  // After a failure the input brought, nothing more is taken: only the decoding of the long lines
  // before it. The loop's end once the input has ended, none while it goes on.
  TELVO_COLD std::optional<Result<void, HostError>> decode_before_failure(FrameInput& input) {
    auto item = input.next(kLineWait, false);
    if (item.has_value() && std::holds_alternative<DecodedLine>(*item)) settle(std::move(std::get<DecodedLine>(*item)));
    if (!item.has_value() && item.error() != core::ChannelError::Timeout) return end_of_input();
    return std::nullopt;
  }

  // What the input brought besides a batch of lines: a failed read, or a long line's decoding.
  TELVO_COLD Result<void, HostError> take_other_item(LineItem&& item) {
    if (auto* error = std::get_if<platform::OsError>(&item)) return fail_in_turn(HostError::io(error->to_string()));
    if (auto* decoded = std::get_if<DecodedLine>(&item)) settle(std::move(*decoded));
    return {};
  }

  // The next line of the batch: handled, held behind the long lines before it, or the failure that
  // ends the loop in its turn. True when it completed a shutdown.
  Result<bool, HostError> take_line(std::variant<DecodedLine, AsideLine, OversizedLine>& line) {
    if (!std::holds_alternative<DecodedLine>(line)) [[unlikely]] {
      TELVO_TRY_VOID(take_long_line(line));
      return false;
    }
    DecodedLine& next = std::get<DecodedLine>(line);
    TELVO_TRY_VOID(line_arrived());
    TELVO_TRY(bool stop, handle_decoded(std::move(next.frame)));
    if (stop) return true;
    budget_->release_bytes(next.bytes);
    return false;
  }

  // A line too long to take, or one decoded aside.
  TELVO_COLD Result<void, HostError> take_long_line(std::variant<DecodedLine, AsideLine, OversizedLine>& line) {
    if (std::holds_alternative<OversizedLine>(line)) return fail_in_turn(HostError::oversized_frame());
    // Its frame waits in its place, and counts against the input bound until it is answered
    // (its bytes until it is decoded).
    TELVO_TRY_VOID(line_arrived());
    held_.hold_aside(std::get<AsideLine>(line));
    return {};
  }

  Result<void, HostError> write_finished_reads() {
    TELVO_TRY_VOID(write_lane_answers(0ms));
    // Only a read handed to the pool brings an answer: with none out, its channel is not asked.
    if (!pool_ || !pool_->has_pending()) return {};
    return write_pool_answers();
  }

  // The read answers the pool has ready.
  TELVO_COLD Result<void, HostError> write_pool_answers() {
    for (;;) {
      TELVO_TRY(auto answer, pool_->poll_read_results(0ms));
      if (!answer) return {};
      TELVO_TRY_VOID(answers_.write_read_answer(*answer));
    }
  }

  // A query that has no busy answer waits here until the pool has room; the answers that make
  // room go out meanwhile. Its answer, when the pool gives one at once, goes out now.
  TELVO_COLD Result<void, HostError> enqueue_read(InboundFrame&& frame) {
    ReadRefusals refusals = handler_->read_refusals(*frame.request);
    while (!refusals.busy && pool_->full()) TELVO_TRY_VOID(write_read_answer(kDrainWait));
    std::optional<ReadAnswer> answer = pool_->enqueue_read_query(std::move(frame), handler_, std::move(refusals));
    if (answer) TELVO_TRY_VOID(answers_.write_read_answer(*answer));
    return {};
  }

  // One finished read answer, waiting at most `wait`.
  TELVO_COLD Result<void, HostError> write_read_answer(std::chrono::milliseconds wait) {
    TELVO_TRY(auto answer, pool_->poll_read_results(wait));
    if (answer) TELVO_TRY_VOID(answers_.write_read_answer(*answer));
    return {};
  }

  // The lanes' answers that are ready, or, with a wait, every one still to come.
  Result<void, HostError> write_lane_answers(std::chrono::milliseconds wait) {
    return lanes_->write_answers(wait, [this](const PageLane& lane, PageLane::Answer& answer) -> Result<void, HostError> {
      held_.lane_answered(lane);
      TELVO_TRY(DispatchOutcome outcome, std::move(answer.outcome));
      return answers_.write_handed_over(answer.frame_id, outcome, std::move(answer.frame_hold));
    });
  }

  // What every line that arrives does first, before its frame is decoded.
  TELVO_HOT Result<void, HostError> line_arrived() {
    TELVO_TRY(auto demo_events, host_.advance_demo_tasks());
    TELVO_TRY_VOID(answers_.write_events(demo_events));
    return write_waiting_events();
  }

  // The events queued at the host, when one was queued since the loop last looked (the host's
  // waker tells), then the intents.
  Result<void, HostError> write_waiting_events() {
    return answers_.write_waiting_events(host_, idle_events_->take_queued_mark());
  }

  // A failure the input brought ends the loop once the frames before it are handled.
  TELVO_COLD Result<void, HostError> fail_in_turn(HostError error) {
    if (held_.empty()) return unexpected(std::move(error));
    held_.hold_failure(std::move(error));
    return {};
  }

  TELVO_COLD void settle(DecodedLine&& decoded) {
    budget_->release_bytes(decoded.bytes);
    held_.settle(decoded.ticket, std::move(decoded.frame));
  }

  // Handles the frames held whose turn has come; true when one of them completed a shutdown.
  TELVO_HOT Result<bool, HostError> handle_held() {
    for (;;) {
      TELVO_TRY(std::optional<HeldLines::Turn> turn, held_.next());
      if (!turn) return false;
      TELVO_TRY(const Handled handled, handle_frame(std::move(turn->frame)));
      if (handled.shutdown) return true;
      if (handled.lane != nullptr) held_.wait_for_lane(std::move(*turn), *handled.lane);
    }
  }

  // A line's frame, decoded: handled now, or held behind the long lines before it (counting
  // against the input bound until it is answered).
  Result<bool, HostError> handle_decoded(Result<InboundFrame, InvalidFrame>&& frame) {
    if (!held_.empty() && !held_.lets_ahead(frame, host_)) {
      held_.hold(std::move(frame));
      return false;
    }
    TELVO_TRY(const Handled handled, handle_frame(std::move(frame)));
    return handled.shutdown;
  }

  TELVO_HOT Result<Handled, HostError> handle_frame(Result<InboundFrame, InvalidFrame>&& frame) {
    if (!frame.has_value() || frame->frame_version != kFrameVersion || frame->frame_id.empty()) [[unlikely]] {
      TELVO_TRY_VOID(refuse_frame(std::move(frame)));
      return Handled{};
    }
    const Admission admitted = host_.admission(*frame);
    const bool pooled = admitted.lane == Lane::read_workers && pool_ && handler_;
    // Queued behind the document lane's requests, not waited for here: the loop goes on with the
    // others.
    const FrameLanes::Place place = lanes_->place(admitted, pooled);
    if (place.lane != nullptr) {
      lanes_->submit(place, std::move(*frame));
      return Handled{.lane = place.lane};
    }
    if (pooled) {
      TELVO_TRY_VOID(enqueue_read(std::move(*frame)));
      return Handled{};
    }
    const std::string frame_id = frame->frame_id;
    // Its count goes once the answer is written (a shutdown's: its final answer), as this scope ends.
    const std::shared_ptr<FrameCountHold> frame_hold = std::move(frame->frame_hold);
    TELVO_TRY(DispatchOutcome outcome, host_.dispatch(std::move(*frame)));
    TELVO_TRY(bool shutdown, answers_.write_outcome(frame_id, outcome));
    if (!shutdown) return Handled{};
    TELVO_TRY_VOID(complete_shutdown(frame_id, outcome.payload));
    return Handled{.shutdown = true};
  }

  // The answer to a line that is no frame, or a frame of another version.
  TELVO_COLD Result<void, HostError> refuse_frame(Result<InboundFrame, InvalidFrame>&& frame) {
    if (!frame.has_value()) {
      // Its count goes once the answer is written, as this scope ends.
      const std::shared_ptr<FrameCountHold> frame_hold = std::move(frame.error().frame_hold);
      return answers_.write_invalid_frame();
    }
    const std::shared_ptr<FrameCountHold> frame_hold = std::move(frame->frame_hold);
    return answers_.write_unsupported_version(frame->frame_id);
  }

  TELVO_COLD Result<void, HostError> complete_shutdown(const std::string& frame_id, const json::Value& final_response) {
    while (lanes_->pending()) TELVO_TRY_VOID(write_lane_answers(kDrainWait));
    if (pool_) {
      // The reads sent before the shutdown are answered as they would be without it.
      while (pool_->has_pending()) TELVO_TRY_VOID(write_read_answer(kDrainWait));
      for (ReadAnswer& answer : pool_->drain_read_results()) TELVO_TRY_VOID(answers_.write_read_answer(answer));
    }
    // What was committed is safe in the write-ahead log whether or not the checkpoint folds it
    // in: the final answer goes out either way, and a failed checkpoint then ends the process.
    auto checkpointed = host_.checkpoint();
    TELVO_TRY_VOID(answers_.write_shutdown_answer(frame_id, final_response));
    return checkpointed;
  }

  TELVO_COLD Result<void, HostError> end_of_input() {
    // Every line sent aside has been decoded by now: its thread held the channel open till then.
    // Only a long line that a lane runs may keep the frames behind it waiting for its answer.
    for (;;) {
      TELVO_TRY(bool stopped, handle_held());
      if (stopped) return {};
      if (held_.empty()) break;
      TELVO_TRY_VOID(write_lane_answers(kDrainWait));
      TELVO_TRY_VOID(answers_.write_events(host_.take_queued_events()));
    }
    while (lanes_->pending()) {
      TELVO_TRY_VOID(write_lane_answers(kDrainWait));
      TELVO_TRY_VOID(answers_.write_events(host_.take_queued_events()));
    }
    while (pool_ && pool_->has_pending()) {
      TELVO_TRY_VOID(write_read_answer(kDrainWait));
      TELVO_TRY_VOID(answers_.write_events(host_.take_queued_events()));
    }
    TELVO_TRY_VOID(answers_.write_waiting_events(host_));
    host_.input_ended();
    return {};
  }

  FrameLoopHost& host_;
  FrameSink& output_;
  // Writes the events queued while the loop waits for a line; shared with the host's queues, which
  // may call it after the loop has ended.
  std::shared_ptr<IdleEventWriter> idle_events_;
  // The host's, for the frames as they are decoded; held by the threads that decode lines too,
  // which may outlive the loop.
  std::shared_ptr<const RequestResolver> resolver_;
  std::shared_ptr<ReadQueryHandler> handler_;
  std::unique_ptr<ReadQueryPool> pool_;
  std::optional<FrameLanes> lanes_;  // from the start of serve
  HeldLines held_;
  LineBatch batch_;  // lines received, handled up to the offset
  std::size_t offset_ = 0;
  std::shared_ptr<InputBudget> budget_;
  FrameAnswers answers_;
};

}  // namespace

TELVO_HOT Result<void, HostError> serve_frames(FrameLoopHost& host, int input_fd, FrameSink& output, InputBound bound) {
  Loop loop(host, output, std::move(bound));
  return loop.run(input_fd);
}

}  // namespace telvo::provider_host
