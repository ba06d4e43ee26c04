// Large answers made on a read worker without being held whole. A route writes its response
// payload's compact JSON text into an AnswerWriter. Up to kAnswerMemoryBytes the text stays in
// memory and the answer is that text, as any other. Past it, the text goes on into an anonymous
// temporary file of the process (core::open_anonymous_temporary_file, in the spool's folder) a
// piece of about kAnswerMemoryBytes at a time (large writes: fewer calls, and the file system
// keeps the text in large pages), and the answer is a SpooledAnswer: the frame loop gets it only
// once it is complete, and then writes its line out of the file (on Linux moved from the file to
// standard output without passing through the process, else in large pieces). A listing of
// 400,000 tasks (100 MB of text) so costs the process a fixed buffer, not its size, and its line
// is open only while its bytes move, as a line built whole: the answers behind it do not wait for
// the listing to be made.
//
// An error the route finds at any point is its answer, as for a text built whole: the route
// answers it instead of finish(), and the spooled text goes with the writer. When no temporary
// file can be made, or one stops taking text, the text is held in memory instead (the answer is
// still complete), and the spool reports it on its diagnostic sink once. A spooled answer's file
// goes when the answer is dropped: written, or lost with the pool.
//
// Threads: an AnswerWriter and the SpooledAnswer it makes belong to the route's thread until the
// answer is handed over, then to the frame loop. An AnswerSpool may be shared by every thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/diagnostics.hpp"
#include "core/file.hpp"
#include "core/io_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "provider_host/protocol/dispatch_outcome.hpp"

namespace telvo::provider_host {

// A response a route gave as a tree is written out on the worker from this much text on.
inline constexpr std::size_t kAnswerPieceBytes = std::size_t{64} << 10;
// An answer's text up to this much is held in memory; past it, it is spooled, in pieces of this
// much (an element is never split when written: a piece is at most this plus one element).
inline constexpr std::size_t kAnswerMemoryBytes = std::size_t{1} << 20;

// Where large answers are spooled: the folder of their temporary files, and the sink of the one
// line that tells they are held in memory instead.
class AnswerSpool {
 public:
  AnswerSpool(std::filesystem::path folder, core::DiagnosticSink diagnostics)
      : folder_(std::move(folder)), diagnostics_(std::move(diagnostics)) {}

  // A new temporary file; an error when none can be made (reported).
  Result<core::File, core::IoError> open_file();
  // Reports that answers are held in memory because of `error`: once for the spool's life.
  void report_held_in_memory(const core::IoError& error);

 private:
  std::filesystem::path folder_;
  core::DiagnosticSink diagnostics_;
  std::atomic<bool> reported_{false};
};

// A complete answer's text: in its temporary file, then (when the file stopped taking text) the
// rest in memory.
class SpooledAnswer {
 public:
  explicit SpooledAnswer(core::File file) : file_(std::move(file)) {}
  SpooledAnswer(const SpooledAnswer&) = delete;
  SpooledAnswer& operator=(const SpooledAnswer&) = delete;

  // ---- The producer ---------------------------------------------------------------------------
  // Adds `text` at the end; an error when the file refused it (it is then kept in memory, with
  // all that follows).
  Result<void, core::IoError> append(std::string_view text);

  // ---- The frame loop -------------------------------------------------------------------------
  // The text is the file's first file_bytes() bytes, then held().
  core::File& file() { return file_; }
  std::uint64_t file_bytes() const { return file_bytes_; }
  std::string_view held() const { return held_; }
  std::uint64_t size() const { return file_bytes_ + held_.size(); }

 private:
  core::File file_;
  std::uint64_t file_bytes_ = 0;  // written to the file
  bool file_refused_ = false;     // the rest goes to held_
  std::string held_;
};

// What a route writes a large payload's compact JSON text into. With a spool the text past
// kAnswerMemoryBytes is spooled as settle() finds that much held; without one it is held whole.
class AnswerWriter {
 public:
  explicit AnswerWriter(AnswerSpool* spool);

  // Append the payload's text here, then settle() after each element.
  std::string& text() { return text_; }
  void settle();
  // The response: the text itself while it is held in memory, else the spooled answer.
  DispatchOutcome finish();

 private:
  AnswerSpool* spool_;
  std::string text_;
  std::shared_ptr<SpooledAnswer> spooled_;
  bool held_whole_ = false;  // no temporary file: the text stays in memory
};

// Writes `value`'s compact text (json::write_json_value's, byte for byte) into `writer`, settling
// after each element of every array and object.
void write_value_in_pieces(const json::Value& value, AnswerWriter& writer);

// A response a route gave as a large tree, as text written on this thread (spooled with `spool`
// past kAnswerMemoryBytes), so that the frame loop neither writes the tree out nor holds its
// text; any other outcome as it is.
DispatchOutcome written_out(DispatchOutcome outcome, AnswerSpool* spool);

}  // namespace telvo::provider_host
