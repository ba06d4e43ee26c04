#include "core/fatal.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace telvo::core {

namespace {
std::atomic<void (*)()> g_cleanup{nullptr};
}  // namespace

void set_fatal_cleanup(void (*cleanup)()) { g_cleanup.store(cleanup, std::memory_order_release); }

void fatal(std::string_view what) {
  if (auto cleanup = g_cleanup.load(std::memory_order_acquire)) cleanup();
  constexpr std::string_view prefix = "TELVO KELM module failed: ";
  std::fwrite(prefix.data(), 1, prefix.size(), stderr);
  std::fwrite(what.data(), 1, what.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace telvo::core
