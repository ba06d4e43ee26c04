// The frame loop's reading room: what reads the input descriptor, cuts it into lines and decodes
// them, and hands them to the loop, as many at a time as the input bound lets wait
// (input_budget.hpp): over the line channel, or, where the loop's own thread reads, in a list it
// takes them from first. Who reads differs by system (frame_input.hpp): on Linux the loop's
// own thread, between its turns; on Windows a reader thread (read_stdin_lines). Every line is
// decoded here, in one place (decode_line): on the reading thread, or, for a line of a megabyte or
// more, on a thread of its own that the reader starts, so that neither the reader nor the loop
// reads through it: the line's place (AsideLine) goes among the other lines, and its decoding
// (DecodedLine) follows over the channel when done.
//
// InputLines, send_lines and read_stdin_lines run on the reading thread; decode_line and
// strip_line_end on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "platform/os_error.hpp"
#include "platform/std_streams.hpp"
#include "provider_host/host/input_budget.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

namespace telvo::provider_host {

// What one read of the input asks for at the most.
inline constexpr std::size_t kReadBufferBytes = 65536;
// Lines at least this long (and within the limit) are decoded on a thread of their own.
inline constexpr std::size_t kDecodeAsideLineBytes = std::size_t{1} << 20;

// A long line being decoded aside: its place among the lines, told by the reader before the
// decoding can end.
struct AsideLine {
  std::uint64_t ticket = 0;
  std::size_t bytes = 0;  // line end included
  // Its request's method, when the line shows it for sure (request_method_of_line), as the
  // resolver resolved it; none without a resolver. The line's decoding takes it over.
  std::optional<ResolvedRequest> request;
};

// A line decoded: in its batch (ticket 0), or aside (its AsideLine's ticket).
struct DecodedLine {
  std::uint64_t ticket = 0;
  std::size_t bytes = 0;  // line end included
  Result<InboundFrame, InvalidFrame> frame;
};

// A line longer than the limit (or a piece of one, as long as the reader's cap): the loop ends
// once the frames before it are handled.
struct OversizedLine {
  std::size_t bytes = 0;
};

// The lines of one hand-over, in their order.
struct LineBatch {
  std::vector<std::variant<DecodedLine, AsideLine, OversizedLine>> lines;
};

// One item of the line channel: a batch of lines (what one read brought, so a busy input costs one
// hand-over per read instead of one per line), a long line's decoding, or the input error that
// stopped the reader.
using LineItem = std::variant<LineBatch, DecodedLine, platform::OsError>;

// Batches decoded, kept for the reader's next reads, so that a busy input costs no allocation per
// read. Only batches of the usual size are kept, and at most a few. The reader's own.
class SpareBuffers {
 public:
  // `batch` is decoded.
  void give_back(std::string&& batch);
  // An empty buffer, with room when one came back.
  std::string take();

 private:
  static constexpr std::size_t kSpareBytes = 4 * kReadBufferBytes;
  static constexpr std::size_t kSpares = 4;
  std::vector<std::string> spares_;
};

void strip_line_end(std::string_view& line);

// Decodes a line, its method resolved when there is a resolver (decode_inbound_frame; `known`: the
// line's method already resolved by it).
Result<InboundFrame, InvalidFrame> decode_line(std::string_view line, const RequestResolver* resolver,
                                               std::optional<ResolvedRequest> known = std::nullopt);

// Sends the whole lines of `batch` over (each with its line feed; the last line before the end of
// input may lack it, and a piece as long as the reader's cap has none), decoded: each long line
// within the limit goes to a decoding thread, and only its place is sent among the others. The
// long lines are decoded where they are, in the batch shared with their threads; a batch without
// one is handed to `spares` once decoded. Each line decoded here or aside is counted in `budget`
// for what its frame takes (count_decoded). `tickets` counts the lines sent aside; false when the
// loop has gone. With `kept`, the batches go there instead of over `lines` (which the long lines'
// decodings still take): the loop's own thread takes them from there before the channel.
bool send_lines(std::string batch, core::Sender<LineItem>& lines, std::uint64_t& tickets,
                const std::shared_ptr<const RequestResolver>& resolver, SpareBuffers& spares,
                const std::shared_ptr<InputBudget>& budget, std::deque<LineBatch>* kept = nullptr);

// What became of the lines that waited to be handed over.
enum class HandOver {
  all,        // every one went
  no_room,    // the bound is reached: the rest wait (InputBudget::has_room tells when to go on)
  loop_gone,  // the loop has gone, or closed the budget
};

// The input as the reader sees it: the bytes read, cut into whole lines (or a piece as long as the
// reader's cap, for a line longer than that), handed over in batches of what one read brought, as
// many as the budget lets wait (send_lines). A line longer than the cap goes out as a cap-sized
// piece of its own; the end of input sends what is left, which may lack its line feed. The buffer
// keeps its capacity while a long line builds up, so a line of many megabytes costs linear time.
// The thread that reads owns it: the reader thread, or on Linux the loop's own.
class InputLines {
 public:
  // `kept`: where the batches go instead of over `lines`, when the loop's own thread reads.
  InputLines(core::Sender<LineItem> lines, std::shared_ptr<InputBudget> budget,
             std::shared_ptr<const RequestResolver> resolver, std::deque<LineBatch>* kept = nullptr);

  // One read of `input` (at most kReadBufferBytes), to be made only while no line waits; 0 at the
  // end of input, after which what is left waits as the last line.
  Result<std::size_t, platform::OsError> read(int input);
  // Whether lines wait to be handed over.
  bool waiting() const { return ready_ > 0; }
  // Hands the waiting lines over: `wait` waits for room between batches; without, it stops when
  // the bound is reached.
  HandOver hand_over(bool wait);
  core::Sender<LineItem>& sender() { return lines_; }

 private:
  // Finds the lines that wait, when none does.
  void cut();

  core::Sender<LineItem> lines_;
  std::deque<LineBatch>* kept_;
  std::shared_ptr<InputBudget> budget_;
  std::shared_ptr<const RequestResolver> resolver_;
  SpareBuffers spares_;
  std::string buffer_;         // bytes read and not yet handed over
  std::size_t ready_ = 0;      // the first of them, waiting to be handed over
  bool piece_ = false;         // those are a piece as long as the cap
  std::size_t scanned_ = 0;    // the first of them known to hold no line feed
  bool ended_ = false;         // the input has ended
  std::uint64_t tickets_ = 0;  // long lines sent aside so far
  // Reads land here, not in a freshly zero-filled tail of the buffer.
  std::unique_ptr<char[]> chunk_;
};

// The reader thread (Windows): reads standard input through InputLines, waiting for room before
// each batch. No read is made while lines wait for room, so a writer that does not wait for its
// answers is held back by the pipe. A failed read sends its error; `input` is closed when the
// reader stops.
void read_stdin_lines(platform::StreamDescriptor input, core::Sender<LineItem> lines, std::shared_ptr<InputBudget> budget,
                      std::shared_ptr<const RequestResolver> resolver);

}  // namespace telvo::provider_host
