// The output reader of a child process: reads a pipe to its end in 8 KiB pieces, keeping at most
// a limit of bytes however much the child writes (so the child never blocks on a full pipe),
// and turns what it kept into text.
//
// Reads run on the runner's two reader threads, one per stream; the functions share nothing.
#pragma once

#include <cstdint>
#include <string>

namespace telvo::platform {

struct CapturedOutput {
  std::string kept;        // the first `limit` bytes of the stream
  bool truncated = false;  // the stream was longer
};

// Reads `fd` to its end (an interrupted read is repeated; any other failure ends the stream
// quietly). Does not close `fd`.
CapturedOutput read_capped_output(int fd, std::uint64_t limit);

// The kept bytes as UTF-8 (ill-formed sequences as U+FFFD), followed by "\n...[truncated]"
// when the stream was longer than the limit.
std::string captured_text(const CapturedOutput& output);

}  // namespace telvo::platform
