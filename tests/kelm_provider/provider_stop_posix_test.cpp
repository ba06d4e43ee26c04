// End-to-end on Linux: a provider stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT says so in one line
// on standard error, naming the tasks it cuts off, and still ends as that signal ends a process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>

#include "editor_work_fixture.hpp"
#include "provider_process.hpp"
#include "support/temp_dir.hpp"

namespace telvo::testing {
namespace {

// SIGQUIT's default action writes a core dump where they are enabled: none for these.
void no_core_dumps() {
  struct rlimit none {0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &none), 0);
}

TEST(ProviderStopSignals, AStopBySignalIsToldOnStandardError) {
  no_core_dumps();
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    TempDir dir;
    ProviderProcess p({"--database", (dir / "tasks.db").string()}, provider_environment(dir.path()));
    // Answered: the host runs, with its threads.
    ASSERT_TRUE(p.send_line(handshake_frame("h1")));
    ASSERT_TRUE(p.read_line().has_value());
    ASSERT_EQ(::kill(p.pid(), signal), 0);
    EXPECT_EQ(p.wait_exit(), -signal);
    const std::string& err = p.stderr_text();
    ASSERT_TRUE(err.ends_with("TELVO provider: stopped by SIG" + std::string(sigabbrev_np(signal)) + "\n")) << err;
    EXPECT_EQ(err.find("stopped by"), err.rfind("stopped by")) << "told once: " << err;
    EXPECT_FALSE(p.read_line(std::chrono::milliseconds(50)).has_value());
  }
}

using ProviderStopWithWork = EditorWorkEndToEnd;

// A closed terminal (SIGHUP) stops the provider as SIGTERM does, and the line names the task the
// stop cuts off.
TEST_F(ProviderStopWithWork, TheStopLineNamesTheTasksItCutsOff) {
  auto p = start();
  const std::string task_id = inspection_at_work(*p);
  ASSERT_FALSE(task_id.empty());
  ASSERT_EQ(::kill(p->pid(), SIGHUP), 0);
  EXPECT_EQ(p->wait_exit(), -SIGHUP);
  EXPECT_TRUE(p->stderr_text().ends_with("TELVO provider: stopped by SIGHUP; tasks cut off: " + task_id +
                                         "; the next start closes them or has them inspected\n"))
      << p->stderr_text();
}

}  // namespace
}  // namespace telvo::testing
