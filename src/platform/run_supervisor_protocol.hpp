// What the process runner and a run supervisor (telvo-spawn-helper --serve) say to each other
// over their SOCK_SEQPACKET socket pair.
//
// A run supervisor is a subreaper serving one run at a time: it starts the program, adopts every
// orphaned descendant of it (also one that left for a session of its own), and reports when the
// program ended and when no descendant is left; then it waits for the next run.
//
// Request, one datagram: NUL-terminated texts — the working folder ("" keeps the supervisor's),
// the program's path, the argument count in decimal, the arguments (argv0 first), then the
// environment entries "NAME=value" — with the program's stdin, stdout and stderr as three
// SCM_RIGHTS descriptors. Replies are `ReplyMessage`s, in this order: `started` (value: the
// program's pid) or `exec_failed` (value: errno; the supervisor is idle again), then
// `program_ended` (value: its wait status) and `tree_ended`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telvo::platform::run_supervisor {

enum class Reply : std::int32_t { started = 1, exec_failed = 2, program_ended = 3, tree_ended = 4 };

struct ReplyMessage {
  Reply kind;
  std::int32_t value;
};

// The largest request: one datagram fits a socket's default send buffer (about 208 KiB).
constexpr std::size_t kMaxRequestBytes = 128 * 1024;

constexpr const char* kServeFlag = "--serve";

}  // namespace telvo::platform::run_supervisor
