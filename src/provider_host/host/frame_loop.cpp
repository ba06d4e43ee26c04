#include "provider_host/host/frame_loop.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/fatal.hpp"
#include "platform/os_error.hpp"
#include "provider_host/host/input_budget.hpp"
#include "provider_host/host/frame_answers.hpp"
#include "provider_host/host/frame_reading.hpp"
#include "provider_host/host/page_lane.hpp"
#include "provider_host/protocol/error_codes.hpp"

namespace telvo::provider_host {

namespace {

using namespace std::chrono_literals;

constexpr auto kLineWait = 100ms;
constexpr auto kDrainWait = 100ms;
// After a line, the loop stays awake this long for the next before it sleeps: a front end that
// sends one frame at a time then meets no thread's wake-up between the reader and the loop.
constexpr auto kAwakeAfterLine = 200us;

class Loop {
 public:
  // Frames are held while lines of one input batch are handled and written together before
  // the loop waits again.
  Loop(FrameLoopHost& host, FrameSink& output, InputBound bound)
      : host_(host),
        resolver_(host.resolver()),
        budget_(std::make_shared<InputBudget>(std::move(bound))),
        answers_(output, budget_) {}

  Result<void, HostError> run(int input_fd) {
    auto ended = serve(input_fd);
    // A reader waiting for room stops instead.
    budget_->close();
    // What the last lines answered goes out however the loop ended.
    auto flushed = answers_.flush();
    if (!ended) return ended;
    return flushed;
  }

 private:
  Result<void, HostError> serve(int input_fd) {
    auto [tx, rx] = core::make_channel<LineItem>();
    // An answer finished off the loop ends the loop's wait for input, so it goes out at once.
    answered_ = rx.waker();
    handler_ = host_.read_query_handler();
    if (handler_) pool_ = ReadQueryPool::start_read_workers(answered_);
    try {
      std::thread(read_stdin_lines, input_fd, std::move(tx), budget_, resolver_).detach();
    } catch (const std::system_error& error) {
      core::fatal(error.what());
    }
    bool recently_busy = false;  // the last wait for input brought something
    for (;;) {
      // Intents go out on every turn, so one queued while the input is idle is not held back
      // until the front end happens to send another line.
      TELVO_TRY_VOID(answers_.write_waiting_events(host_));
      TELVO_TRY_VOID(write_finished_reads());
      TELVO_TRY(bool stopped, handle_held());
      if (stopped) return {};
      if (!held_.empty() && held_.back().failure) {
        // Nothing after the failure is taken: only the decoding of the long lines before it.
        auto item = rx.recv_timeout(kLineWait);
        if (item.has_value() && std::holds_alternative<DecodedLine>(*item)) settle(std::move(std::get<DecodedLine>(*item)));
        if (!item.has_value() && item.error() != core::ChannelError::Timeout) return end_of_input();
        continue;
      }
      if (offset_ == batch_.lines.size()) {
        TELVO_TRY_VOID(answers_.flush());
        auto item = recently_busy ? rx.recv_spinning(kAwakeAfterLine, kLineWait) : rx.recv_timeout(kLineWait);
        recently_busy = item.has_value();
        if (!item.has_value()) {
          if (item.error() == core::ChannelError::Timeout) continue;
          return end_of_input();
        }
        if (auto* error = std::get_if<platform::OsError>(&*item)) {
          TELVO_TRY_VOID(fail_in_turn(HostError::io(error->to_string())));
          continue;
        }
        if (auto* decoded = std::get_if<DecodedLine>(&*item)) {
          settle(std::move(*decoded));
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

  // The next line of the batch: handled, held behind the long lines before it, or the failure that
  // ends the loop in its turn. True when it completed a shutdown.
  Result<bool, HostError> take_line(std::variant<DecodedLine, AsideLine, OversizedLine>& line) {
    if (std::holds_alternative<OversizedLine>(line)) {
      TELVO_TRY_VOID(fail_in_turn(HostError::oversized_frame()));
      return false;
    }
    if (auto* aside = std::get_if<AsideLine>(&line)) {
      TELVO_TRY_VOID(hold_aside(*aside));
      return false;
    }
    DecodedLine& next = std::get<DecodedLine>(line);
    const std::size_t handed_over = handed_over_;
    TELVO_TRY_VOID(line_arrived());
    TELVO_TRY(bool stop, handle_decoded(std::move(next.frame)));
    if (stop) return true;
    // A frame handed to a lane or the read workers counts until its answer is written.
    budget_->release(handed_over_ == handed_over ? 1 : 0, next.bytes);
    return false;
  }

  Result<void, HostError> write_finished_reads() {
    TELVO_TRY_VOID(write_lane_answers(0ms));
    if (!pool_) return {};
    for (;;) {
      TELVO_TRY(auto answer, pool_->poll_read_results(0ms));
      if (!answer) return {};
      TELVO_TRY_VOID(answers_.write_read_answer(*answer));
    }
  }

  // A query that has no busy answer waits here until the pool has room; the answers that make
  // room go out meanwhile.
  Result<void, HostError> enqueue_read(InboundFrame&& frame) {
    ReadRefusals refusals = handler_->read_refusals(*frame.request);
    while (!refusals.busy && pool_->full()) TELVO_TRY_VOID(write_read_answer(kDrainWait));
    const std::string frame_id = frame.frame_id;
    if (auto answer = pool_->enqueue_read_query(std::move(frame), handler_, std::move(refusals))) {
      TELVO_TRY_VOID(answers_.write_response(frame_id, *answer));
    } else {
      ++handed_over_;
    }
    return {};
  }

  // One finished read answer, waiting at most `wait`.
  Result<void, HostError> write_read_answer(std::chrono::milliseconds wait) {
    TELVO_TRY(auto answer, pool_->poll_read_results(wait));
    if (answer) TELVO_TRY_VOID(answers_.write_read_answer(*answer));
    return {};
  }

  // The lanes' answers that are ready, or, with a wait, every one still to come.
  Result<void, HostError> write_lane_answers(std::chrono::milliseconds wait) {
    TELVO_TRY_VOID(write_answers_of(lane_.get(), wait));
    TELVO_TRY_VOID(write_answers_of(production_lane_.get(), wait));
    return write_answers_of(document_lane_.get(), wait);
  }

  Result<void, HostError> write_answers_of(PageLane* lane, std::chrono::milliseconds wait) {
    while (lane && lane->has_pending()) {
      auto answer = lane->poll(wait);
      if (!answer) return {};
      if (!held_.empty() && held_.front().lane == lane && held_.front().answers_left > 0) --held_.front().answers_left;
      if (lane == document_lane_.get()) {
        if (document_order_.front()) --document_followers_;
        document_order_.pop_front();
      }
      TELVO_TRY(DispatchOutcome outcome, std::move(answer->outcome));
      TELVO_TRY_VOID(answers_.write_handed_over(answer->frame_id, outcome));
    }
    return {};
  }

  bool lanes_pending() const {
    return (lane_ && lane_->has_pending()) || (production_lane_ && production_lane_->has_pending()) ||
           (document_lane_ && document_lane_->has_pending());
  }

  // The lane that runs the frame, started by its first frame; none for a frame the loop or the
  // read pool answers.
  PageLane* lane_for(Lane admitted) {
    if (admitted == Lane::page) {
      if (!lane_) {
        lane_ = std::make_unique<PageLane>([this](InboundFrame f) { return host_.dispatch(std::move(f)); }, answered_);
      }
      return lane_.get();
    }
    if (admitted != Lane::production && admitted != Lane::document) return nullptr;
    std::unique_ptr<PageLane>& lane = admitted == Lane::production ? production_lane_ : document_lane_;
    if (!lane) lane = std::make_unique<PageLane>([this](InboundFrame f) { return host_.dispatch(std::move(f)); }, answered_);
    return lane.get();
  }

  // Whether a request that no lane runs waits in the document lane's queue instead: one that must
  // not overtake the lane's pending requests, and, while such a one waits there, any request of a
  // family it belongs to (it may read what that one changes). Reads for the workers never wait
  // for the lane's own requests, only for those that follow it.
  bool follows_document_lane(const Admission& admitted, bool pooled) const {
    if (!document_lane_ || !document_lane_->has_pending()) return false;
    if (admitted.lane != Lane::loop && admitted.lane != Lane::read_workers) return false;
    if (document_followers_ > 0 && (admitted.after_document_lane || admitted.document_family)) return true;
    return admitted.after_document_lane && !pooled;
  }

  // What every line that arrives does first, before its frame is decoded.
  Result<void, HostError> line_arrived() {
    TELVO_TRY(auto demo_events, host_.advance_demo_tasks());
    TELVO_TRY_VOID(answers_.write_events(demo_events));
    return answers_.write_waiting_events(host_);
  }

  // A failure the input brought ends the loop once the frames before it are handled.
  Result<void, HostError> fail_in_turn(HostError error) {
    if (held_.empty()) return unexpected(std::move(error));
    held_.push_back(Held{.failure = std::move(error)});
    return {};
  }

  // A long line decoded aside: its frame waits in its place, and counts against the input bound
  // until it is answered (its bytes until it is decoded).
  Result<void, HostError> hold_aside(const AsideLine& aside) {
    TELVO_TRY_VOID(line_arrived());
    held_.push_back(Held{.ticket = aside.ticket, .request = aside.request});
    return {};
  }

  void settle(DecodedLine decoded) {
    budget_->release(0, decoded.bytes);
    for (Held& held : held_) {
      if (held.ticket == decoded.ticket) {
        held.decoded.emplace(std::move(decoded.frame));
        return;
      }
    }
  }

  // A query may go ahead of long lines still being decoded or run by a lane, so that one large
  // frame does not hold the reads behind it, but only of those it cannot read the work of:
  // requests whose method their line shows for sure and whose family shares no store
  // with the query's (FrameLoopHost::may_answer_before; only with the host's resolver). It never
  // overtakes any other frame.
  bool goes_ahead(const Result<InboundFrame, InvalidFrame>& frame) {
    if (!frame.has_value() || !frame->request || frame->request->kind != "query" || !frame->request->route) return false;
    const ResolvedRequest& later = *frame->request->route;
    // A long line is still being decoded, or in its lane, while it holds no decoded frame.
    return std::all_of(held_.begin(), held_.end(), [&](const Held& held) {
      return held.ticket != 0 && !held.decoded && held.request && host_.may_answer_before(*held.request, later);
    });
  }

  // Handles the frames at the front of those held once their decoding is done; true when one of
  // them completed a shutdown. A long line that a lane runs stays in front until the lane has
  // answered it, so that the frames behind it do not overtake it there.
  Result<bool, HostError> handle_held() {
    while (!held_.empty()) {
      Held& front = held_.front();
      if (front.failure) return unexpected(std::move(*front.failure));
      if (front.lane != nullptr) {
        if (front.answers_left > 0) return false;
        held_.pop_front();
        continue;
      }
      if (!front.decoded) return false;
      auto frame = std::move(*front.decoded);
      Held in_lane{.ticket = front.ticket, .request = std::move(front.request)};
      held_.pop_front();
      const std::size_t handed_over = handed_over_;
      TELVO_TRY(bool stop, handle_frame(std::move(frame)));
      if (stop) return true;
      budget_->release(handed_over_ == handed_over ? 1 : 0, 0);
      if (in_lane.ticket != 0 && submitted_to_ != nullptr) {
        in_lane.lane = submitted_to_;
        // The lane answers in order: this line's answer is the last of those it has yet to give.
        in_lane.answers_left = submitted_to_->pending();
        held_.push_front(std::move(in_lane));
      }
    }
    return false;
  }

  // A line's frame, decoded: handled now, or held behind the long lines before it.
  Result<bool, HostError> handle_decoded(Result<InboundFrame, InvalidFrame>&& frame) {
    if (!held_.empty() && !goes_ahead(frame)) {
      // It counts against the input bound until it is answered.
      held_.push_back(Held{.decoded = std::move(frame)});
      ++handed_over_;
      return false;
    }
    return handle_frame(std::move(frame));
  }

  Result<bool, HostError> handle_frame(Result<InboundFrame, InvalidFrame>&& frame) {
    submitted_to_ = nullptr;
    if (!frame.has_value()) {
      TELVO_TRY_VOID(answers_.write_invalid_frame());
      return false;
    }
    if (frame->frame_version != kFrameVersion || frame->frame_id.empty()) {
      TELVO_TRY_VOID(answers_.write_unsupported_version(frame->frame_id));
      return false;
    }
    const Admission admitted = host_.admission(*frame);
    PageLane* lane = lane_for(admitted.lane);
    bool pooled = admitted.lane == Lane::read_workers && pool_ && handler_;
    // Queued behind the document lane's requests, not waited for here: the loop goes on with the
    // others.
    const bool follows = !lane && follows_document_lane(admitted, pooled);
    if (follows) {
      lane = document_lane_.get();
      pooled = false;
    }
    if (lane && lane == document_lane_.get()) {
      document_order_.push_back(follows);
      if (follows) ++document_followers_;
    }
    if (lane) {
      lane->submit(std::move(*frame));
      ++handed_over_;
      submitted_to_ = lane;
      return false;
    }
    if (pooled) {
      TELVO_TRY_VOID(enqueue_read(std::move(*frame)));
      return false;
    }
    const std::string frame_id = frame->frame_id;
    TELVO_TRY(DispatchOutcome outcome, host_.dispatch(std::move(*frame)));
    TELVO_TRY(bool shutdown, answers_.write_outcome(frame_id, outcome));
    if (!shutdown) return false;
    TELVO_TRY_VOID(complete_shutdown(frame_id, outcome.payload));
    return true;
  }

  Result<void, HostError> complete_shutdown(const std::string& frame_id, const json::Value& final_response) {
    while (lanes_pending()) TELVO_TRY_VOID(write_lane_answers(kDrainWait));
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

  Result<void, HostError> end_of_input() {
    // Every line sent aside has been decoded by now: its thread held the channel open till then.
    // Only a long line that a lane runs may keep the frames behind it waiting for its answer.
    for (;;) {
      TELVO_TRY(bool stopped, handle_held());
      if (stopped) return {};
      if (held_.empty()) break;
      TELVO_TRY_VOID(write_lane_answers(kDrainWait));
      TELVO_TRY_VOID(answers_.write_events(host_.take_queued_events()));
    }
    while (lanes_pending()) {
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
  // The host's, for the frames as they are decoded; held by the threads that decode lines too,
  // which may outlive the loop.
  std::shared_ptr<const RequestResolver> resolver_;
  std::function<void()> answered_;  // wakes the loop's wait for input
  std::shared_ptr<ReadQueryHandler> handler_;
  std::unique_ptr<ReadQueryPool> pool_;
  std::unique_ptr<PageLane> lane_;             // the page lane, started by its first request
  std::unique_ptr<PageLane> production_lane_;  // started by its first request
  std::unique_ptr<PageLane> document_lane_;    // started by its first request
  // For each request in the document lane, in order: whether it follows the lane (it is no request
  // of the lane's own).
  std::deque<bool> document_order_;
  std::size_t document_followers_ = 0;  // the true ones of document_order_
  LineBatch batch_;  // lines received, handled up to the offset
  std::size_t offset_ = 0;
  std::shared_ptr<InputBudget> budget_;
  FrameAnswers answers_;
  std::size_t handed_over_ = 0;  // frames handed to a lane or the read workers, or held, so far
  PageLane* submitted_to_ = nullptr;  // the lane the last frame handled went to, if any
  // A frame that waits for a long line before it to be decoded (aside) or answered by its lane, or
  // that long line; or the failure that ends the loop in its turn. Every member has a default, so
  // that each use names only the ones it sets.
  struct Held {
    std::uint64_t ticket = 0;  // a long line decoded aside; 0 otherwise
    std::optional<ResolvedRequest> request{};  // that line's method, resolved, when known (AsideLine)
    std::optional<Result<InboundFrame, InvalidFrame>> decoded{};
    std::optional<HostError> failure{};
    // The lane that runs the long line, once handed over, and the answers it has still to write
    // until the line's own is written.
    PageLane* lane = nullptr;
    std::size_t answers_left = 0;
  };
  std::deque<Held> held_;
};

}  // namespace

Result<void, HostError> serve_frames(FrameLoopHost& host, int input_fd, FrameSink& output, InputBound bound) {
  Loop loop(host, output, std::move(bound));
  return loop.run(input_fd);
}

}  // namespace telvo::provider_host
