#include <windows.h>

#include "support/killed_child.hpp"
#include "platform/win32_child_start.hpp"

namespace telvo::testing {
namespace {

// The exit code the kill gives; the child never ends with it on its own.
constexpr UINT kKilledCode = 0x4B1DU;

}  // namespace

KilledChild run_then_kill(const std::filesystem::path& program, const std::vector<std::string>& args,
                          std::size_t lines) {
  KilledChild child;
  HANDLE read_end = nullptr, write_end = nullptr;
  // Neither end inheritable: start_child passes the child an inheritable copy of its own.
  if (!::CreatePipe(&read_end, &write_end, nullptr, 1 << 16)) {
    child.end = "CreatePipe failed";
    return child;
  }
  platform::win32::UniqueHandle reader(read_end), writer(write_end);
  platform::win32::ChildStart start;
  start.program = program;
  start.argv0 = program.string();
  start.arguments = args;
  start.std_handles = {nullptr, writer.get(), ::GetStdHandle(STD_ERROR_HANDLE)};
  auto started = platform::win32::start_child(start);
  writer.reset();  // the child's copy alone keeps the pipe open, so its end reads as the end
  if (!started.has_value()) {
    child.end = "cannot start " + start.argv0 + ": " + started.error().to_string();
    return child;
  }
  std::string pending;
  char buffer[4096];
  while (child.lines.size() < lines) {
    DWORD n = 0;
    if (!::ReadFile(reader.get(), buffer, sizeof buffer, &n, nullptr) || n == 0) break;
    pending.append(buffer, n);
    take_lines(pending, child.lines);
  }
  ::TerminateProcess(started->process.get(), kKilledCode);
  ::WaitForSingleObject(started->process.get(), INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(started->process.get(), &code);
  child.killed = code == kKilledCode;
  child.end = "exit code " + std::to_string(code);
  return child;
}

}  // namespace telvo::testing
