// End-to-end on Linux: a provider stopped by SIGINT or SIGTERM says so in one line on standard
// error, and still ends as that signal ends a process.
#include <gtest/gtest.h>
#include <signal.h>

#include "provider_process.hpp"
#include "support/temp_dir.hpp"

namespace telvo::testing {
namespace {

TEST(ProviderStopSignals, AStopBySignalIsToldOnStandardError) {
  struct Case {
    int signal;
    std::string line;
  };
  const Case cases[] = {{SIGTERM, "TELVO provider: stopped by SIGTERM\n"},
                        {SIGINT, "TELVO provider: stopped by SIGINT\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    ProviderProcess p({"--database", (dir / "tasks.db").string()}, provider_environment(dir.path()));
    // Answered: the host runs, with its threads.
    ASSERT_TRUE(p.send_line(handshake_frame("h1")));
    ASSERT_TRUE(p.read_line().has_value());
    ASSERT_EQ(::kill(p.pid(), c.signal), 0);
    EXPECT_EQ(p.wait_exit(), -c.signal);
    const std::string& err = p.stderr_text();
    ASSERT_TRUE(err.ends_with(c.line)) << err;
    EXPECT_EQ(err.find(c.line), err.size() - c.line.size()) << "told once: " << err;
    EXPECT_FALSE(p.read_line(std::chrono::milliseconds(50)).has_value());
  }
}

}  // namespace
}  // namespace telvo::testing
