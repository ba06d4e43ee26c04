#include "platform/process_table.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"

extern char** environ;

namespace telvo::platform {
namespace {

namespace fs = std::filesystem;

// A /proc-like tree: one folder per process with its stat line, exe link and argv.
class FakeProc {
 public:
  void add(std::uint32_t pid, std::uint64_t start, const std::string& exe, const std::string& argv0,
           const std::string& comm = "x") {
    auto dir = dir_ / std::to_string(pid);
    fs::create_directories(dir);
    std::ofstream(dir / "stat") << pid << " (" << comm << ") S 1 1 1 0 -1 4194304 100 0 0 0 1 1 0 0 20 0 1 0 "
                                << start << " 1000 100 18446744073709551615\n";
    std::ofstream(dir / "cmdline", std::ios::binary) << argv0 << std::string(1, '\0') << "arg" << std::string(1, '\0');
    if (!exe.empty()) fs::create_symlink(exe, dir / "exe");
  }
  fs::path root() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
};

TEST(ProcessTableTest, ReadsIdentityAndImageNamesFromProc) {
  FakeProc proc;
  proc.add(42, 777, "/opt/tools/Unity.Licensing.Client.exe", "x", "Unity.Licensin");
  proc.add(7, 100, "/usr/bin/wine64-preloader", "C:\\Program Files\\VRCX\\VRCX.exe");
  proc.add(9, 5, "", "Z:/games/SlimeVR.exe");  // exe unreadable: argv[0]
  proc.add(11, 6, "", "");                        // a kernel thread: no image
  std::ofstream(proc.root() / "self") << "";      // not a process folder
  ProcProcessTable table(proc.root());
  auto listed = table.list_processes();
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].identity, (ProcessIdentity{"C:\\Program Files\\VRCX\\VRCX.exe", 100, 7}));
  EXPECT_EQ((*listed)[0].image_name, "VRCX.exe");
  EXPECT_EQ((*listed)[1].image_name, "SlimeVR.exe");
  EXPECT_EQ((*listed)[2].identity, (ProcessIdentity{"/opt/tools/Unity.Licensing.Client.exe", 777, 42}));
  // The full name, never the command name cut at 15 bytes.
  EXPECT_EQ((*listed)[2].image_name, "Unity.Licensing.Client.exe");

  auto found = find_running_process(table, "unity.licensing.client.exe");
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().process_id, 42u);
  EXPECT_TRUE(find_running_process(table, "unity.licensin")->empty());

  auto one = table.read_process_identity(42);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->creation_time, 777u);
  EXPECT_EQ(table.read_process_identity(4242).error().code, ESRCH);
  EXPECT_EQ(table.read_process_identity(11).error().code, ESRCH);
  EXPECT_FALSE(ProcProcessTable(proc.root() / "missing").list_processes().has_value());
}

TEST(ProcessTableTest, FindsProcessesByNameReadingOnlyTheMatches) {
  FakeProc proc;
  proc.add(30, 300, "/home/u/.steam/ubuntu12_32/steam", "steam");
  proc.add(8, 80, "/usr/bin/wine64-preloader", "C:\\Games\\VRChat\\VRChat.EXE");
  proc.add(12, 120, "/usr/bin/bash", "bash");
  proc.add(3, 0, "", "");  // a kernel thread: no exe link, no command line
  // A matching name whose stat line cannot be parsed: only a match is read whole.
  proc.add(50, 500, "/opt/steam", "steam");
  std::ofstream(proc.root() / "50" / "stat") << "garbage";
  ProcProcessTable table(proc.root());
  const std::string_view play[] = {"steam", "vrchat.exe"};
  EXPECT_EQ(table.find_processes_named(play).error().code, EPROTO);
  fs::remove_all(proc.root() / "50");
  auto found = table.find_processes_named(play);
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(*found, (std::vector<ProcessIdentity>{{"C:\\Games\\VRChat\\VRChat.EXE", 80, 8},
                                                  {"/home/u/.steam/ubuntu12_32/steam", 300, 30}}));
  // The same answer as the filter over the whole list.
  EXPECT_EQ(*found, *table.ProcessTable::find_processes_named(play));
  const std::string_view none[] = {"vrmonitor"};
  EXPECT_TRUE(table.find_processes_named(none)->empty());
  EXPECT_FALSE(ProcProcessTable(proc.root() / "missing").find_processes_named(play).has_value());
}

TEST(ProcessTableTest, ImageNamesAndSameProcessRule) {
  EXPECT_EQ(process_image_name("/usr/bin/steam", "steam"), "steam");
  EXPECT_EQ(process_image_name("/usr/lib/wine/wine64", "C:\\a\\b.exe"), "b.exe");
  EXPECT_EQ(process_image_name("/usr/bin/wine", "/x/y/c.exe"), "c.exe");
  EXPECT_EQ(process_image_name("/usr/bin/winecfg", "ignored"), "winecfg");
  ProcessIdentity a{"/opt/a/b", 10, 5};
  EXPECT_TRUE(same_process(a, ProcessIdentity{"/opt//a/b/", 10, 5}));
  EXPECT_FALSE(same_process(a, ProcessIdentity{"/opt/a/b", 11, 5}));
  EXPECT_FALSE(same_process(a, ProcessIdentity{"/opt/a/b", 10, 6}));
  EXPECT_FALSE(same_process(a, ProcessIdentity{"/opt/a/c", 10, 5}));
}

TEST(ProcessTableTest, FindsARealProcessByItsLongImageName) {
  testing::TempDir dir;
  const fs::path program = dir / "unity.licensing.client.exe";
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
  std::string path = program.string();
  std::string seconds = "30";
  char* argv[] = {path.data(), seconds.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  ProcProcessTable table;
  // The same test of another build on this machine may run a program of that name too: only the
  // entries of this one count.
  std::vector<ProcessIdentity> ours;
  for (int i = 0; i < 200 && ours.empty(); ++i) {
    auto result = find_running_process(table, "unity.licensing.client.exe");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    for (const ProcessIdentity& process : *result) {
      if (process.process_id == static_cast<std::uint32_t>(pid)) ours.push_back(process);
    }
    if (ours.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_EQ(ours.size(), 1u) << "the program started (pid " << pid << ") was not found once by its name within 2 s";
  EXPECT_EQ(ours[0].image_path, path);
  auto self = table.read_process_identity(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self.has_value());
  EXPECT_GT(self->creation_time, 0u);
}

}  // namespace
}  // namespace telvo::platform
