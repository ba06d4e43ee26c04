// Where a library reports a line meant for the person running the process (a row left out, a
// worker that stopped). Libraries never print; the process entry hands them a sink that writes
// standard error. An empty sink drops the lines.
//
// The sink may be called from any thread; the one the entry builds writes whole lines.
#pragma once

#include <functional>
#include <string_view>

namespace telvo::core {

using DiagnosticSink = std::function<void(std::string_view line)>;

inline void report(const DiagnosticSink& sink, std::string_view line) {
  if (sink) sink(line);
}

}  // namespace telvo::core
