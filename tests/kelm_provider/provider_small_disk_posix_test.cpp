// End-to-end on Linux: the provider on a disk that fills while it serves, that is full or
// read-only when it starts. The disk is a tmpfs of a few MiB that the test mounts in a mount
// namespace of its own thread (the provider it starts inherits it), so that nothing outside the
// test sees it; where this system lets the test make no such namespace (a container without the
// right, and no user namespace to carry one: a user namespace is not made for a program of several
// threads), the tests skip and say why.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "core/json_write.hpp"
#include "core/sqlite.hpp"
#include "provider_process.hpp"
#include "startup_line_match.hpp"
#include "support/temp_dir.hpp"

namespace telvo::testing {
namespace {

namespace fs = std::filesystem;

const std::string kModuleFailed = "TELVO KELM module failed: ";

bool write_proc_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  return static_cast<bool>(out.flush());
}

// A tmpfs of `bytes` at the folder `at`, seen by this thread and the programs it starts only.
class SmallDisk {
 public:
  // `inodes`: how many files and folders the disk holds (0: tmpfs's default).
  SmallDisk(const fs::path& at, std::size_t bytes, std::size_t inodes = 0) : at_(at) {
    fs::create_directories(at_);
    if (::unshare(CLONE_NEWNS) != 0) {
      if (errno != EPERM) {
        why_not_ = std::string("no mount namespace: ") + std::strerror(errno);
        return;
      }
      // Without the right, a user namespace of this user's own may carry one; this user stays who
      // it is in it.
      const std::string uid = std::to_string(::getuid());
      const std::string gid = std::to_string(::getgid());
      // (The system makes no user namespace for a process of several threads, such as a test
      // program with its watchdog: EINVAL.)
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        why_not_ = std::string("no right to make a mount namespace (root's), nor a user namespace to make one in: ") +
                   std::strerror(errno) +
                   "; the rules these tests show on a full disk are also shown with an injected write failure "
                   "(DemoTasksTest, FrameLoopTest, HostTest, StartupRefusals)";
        return;
      }
      if (!write_proc_file("/proc/self/setgroups", "deny") || !write_proc_file("/proc/self/uid_map", uid + " " + uid + " 1") ||
          !write_proc_file("/proc/self/gid_map", gid + " " + gid + " 1")) {
        why_not_ = "the user namespace's identity maps cannot be written";
        return;
      }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_not_ = std::string("the mounts cannot be made private: ") + std::strerror(errno);
      return;
    }
    std::string options = "size=" + std::to_string(bytes);
    if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_not_ = std::string("no tmpfs can be mounted: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Empty when the disk is there; else why it is not.
  const std::string& why_not() const { return why_not_; }
  const fs::path& path() const { return at_; }

  // Fills what is left of the disk, to the last byte; `leave` bytes (rounded to pages) are given
  // back afterwards.
  void fill(std::size_t leave = 0) {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::vector<char> block(1 << 16, 'x');
    for (std::size_t size : {block.size(), std::size_t{4096}, std::size_t{1}}) {
      while (::write(fd, block.data(), size) > 0) {
      }
    }
    const int full = errno;
    ::close(fd);
    ASSERT_EQ(full, ENOSPC) << std::strerror(full);
    if (leave > 0) fs::resize_file(filler(), fs::file_size(filler()) - leave);
  }
  void free() { fs::remove(filler()); }
  // Takes every inode that is left with empty files (in a folder of their own), then gives `leave`
  // of them back; space stays free.
  void use_up_inodes(std::size_t leave = 0) {
    fs::create_directories(inode_fillers());
    for (std::size_t i = 0;; ++i) {
      const int fd = ::open((inode_fillers() / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
        ASSERT_GE(i, leave);
        for (std::size_t n = 0; n < leave; ++n) fs::remove(inode_fillers() / std::to_string(i - 1 - n));
        return;
      }
      ::close(fd);
    }
  }
  void free_inodes() { fs::remove_all(inode_fillers()); }
  void make_read_only() {
    ASSERT_EQ(::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr), 0)
        << std::strerror(errno);
  }

 private:
  fs::path filler() const { return at_ / "filler"; }
  fs::path inode_fillers() const { return at_ / "inode-fillers"; }
  fs::path at_;
  bool mounted_ = false;
  std::string why_not_;
};

#define TELVO_SKIP_WITHOUT_SMALL_DISK(disk) \
  if (!(disk).why_not().empty()) GTEST_SKIP() << "no small disk of the test's own here: " << (disk).why_not()

// The frames up to the answer to `frame_id`, which is the last of them.
std::vector<json::Value> frames_up_to_answer(ProviderProcess& p, const std::string& frame_id) {
  std::vector<json::Value> frames;
  for (;;) {
    frames.push_back(p.read_frame());
    const json::Value* kind = frames.back().get("kind");
    const json::Value* id = frames.back().get("frameId");
    if (kind == nullptr || id == nullptr) break;  // read_frame has failed the test
    if (kind->as_string() == "response" && id->as_string() == frame_id) break;
  }
  return frames;
}

// The last line of the provider's standard error, and whether it is a line the program lists.
std::string last_line(ProviderProcess& p) {
  std::string err = p.stderr_text();
  if (err.ends_with("\n")) err.pop_back();
  return err.substr(err.find_last_of('\n') == std::string::npos ? 0 : err.find_last_of('\n') + 1);
}

std::string quick_check(const fs::path& database) {
  auto db = core::Connection::open(database.string(), core::OpenFlags::read_only_file());
  if (!db) return db.error().message;
  auto check = db->prepare("PRAGMA quick_check");
  if (!check || !check->step()) return "quick_check did not run";
  return check->read_text(0).value_or("quick_check gave no text");
}

class ProviderSmallDisk : public ::testing::Test {
 protected:
  // A provider on the task database `database` with the data folder `data`.
  std::unique_ptr<ProviderProcess> start(const fs::path& data, const fs::path& database) {
    auto env = provider_environment(dir.path());
    env["TELVO_PROVIDER_DATA"] = data.string();
    return std::make_unique<ProviderProcess>(std::vector<std::string>{"--database", database.string()}, env);
  }
  // A start that is refused: exit code 1, nothing on standard output; its last line, which must be
  // a listed start-up line.
  std::string refusal(const fs::path& data, const fs::path& database) {
    auto p = start(data, database);
    p->close_input();  // a provider that started ends here, with exit code 0
    EXPECT_EQ(p->wait_exit(), 1);
    EXPECT_FALSE(p->read_line(std::chrono::milliseconds(50)).has_value());
    const std::string line = last_line(*p);
    EXPECT_NE(startup_line_of(line), "") << "not a listed start-up line: " << line;
    return line;
  }
  // A start the provider refuses, on `data` and `database`, with a line that begins and ends so.
  struct RefusedStart {
    std::string name;
    fs::path data;
    fs::path database;
    std::string begins;
    std::string ends;
  };
  void expect_refusals(std::span<const RefusedStart> cases) {
    for (const RefusedStart& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string line = refusal(c.data, c.database);
      EXPECT_TRUE(line.starts_with(c.begins)) << line;
      EXPECT_TRUE(line.ends_with(c.ends)) << line;
    }
  }
  // A start that serves: answers the handshake and ends at the end of its input with exit code 0.
  void expect_serves(const fs::path& data, const fs::path& database) {
    auto p = start(data, database);
    ASSERT_TRUE(p->send_line(handshake_frame("h1")));
    EXPECT_TRUE(p->read_line().has_value());
    p->close_input();
    EXPECT_EQ(p->wait_exit(), 0) << p->stderr_text();
  }
  TempDir dir;
};

// The disk fills while the provider serves: what cannot be recorded is answered or told as an
// event, the process goes on, the stop is answered, and the checkpoint the full disk refuses ends
// the process naming the task database. Nothing committed is lost.
TEST_F(ProviderSmallDisk, ADiskThatFillsWhileServingIsAnsweredAndTheStopStillAnswers) {
  SmallDisk disk(dir / "disk", 4 << 20);
  TELVO_SKIP_WITHOUT_SMALL_DISK(disk);
  const fs::path data = disk.path() / "data";
  const fs::path tasks = disk.path() / "tasks" / "tasks.db";
  auto p = start(data, tasks);
  ASSERT_TRUE(p->send_line(request_frame("d1", "task.startDemo", "{}", R"(,"commandId":"demo-1")")));
  const json::Value accepted = frames_up_to_answer(*p, "d1").back();
  const std::string demo = member_text(accepted, {"payload", "value", "task", "taskId"});
  ASSERT_TRUE(demo.starts_with("demo-")) << json::to_compact_string(accepted);

  disk.fill();
  // The next line would move the demonstration task on: the step cannot be recorded, which an
  // event tells, with the revision it would have had; the request itself cannot record its task,
  // and no command records one after it in this process.
  ASSERT_TRUE(p->send_line(request_frame("d2", "task.startDemo", "{}", R"(,"commandId":"demo-2")")));
  const std::vector<json::Value> frames = frames_up_to_answer(*p, "d2");
  EXPECT_EQ(member_text(frames.back(), {"payload", "error", "code"}), "telvo.task.journal_write_failed")
      << json::to_compact_string(frames.back());
  ASSERT_TRUE(p->send_line(request_frame("d3", "task.startDemo", "{}", R"(,"commandId":"demo-3")")));
  const json::Value refused = frames_up_to_answer(*p, "d3").back();
  EXPECT_EQ(member_text(refused, {"payload", "error", "code"}), "telvo.task.journal_recovery_required")
      << json::to_compact_string(refused);
  std::vector<std::string> failed;
  for (const json::Value& frame : frames) {
    if (member_text(frame, {"payload", "kind"}) != "task.persistenceFailed") continue;
    failed.push_back(member_text(frame, {"payload", "taskId"}) + " " + member_text(frame, {"payload", "revision"}) + " " +
                     member_text(frame, {"payload", "state"}) + " " + member_text(frame, {"payload", "payload", "code"}));
  }
  EXPECT_EQ(failed, std::vector<std::string>{demo + " 2 queued telvo.task.journal_write_failed"});
  // The process goes on: a read is answered from what was recorded, and the task takes no step.
  ASSERT_TRUE(p->send_line(request_frame("g1", "task.get", R"({"taskId":")" + demo + R"("})")));
  const json::Value got = frames_up_to_answer(*p, "g1").back();
  EXPECT_EQ(member_text(got, {"payload", "value", "state"}), "queued") << json::to_compact_string(got);

  // The stop is answered; the checkpoint after it cannot write the task database.
  ASSERT_TRUE(p->send_line(shutdown_frame("s1", "prepare_shutdown", R"({"timeoutMs":100})")));
  const json::Value stop = frames_up_to_answer(*p, "s1").back();
  EXPECT_EQ(member_text(stop, {"payload", "outcome"}), "safe_to_stop") << json::to_compact_string(stop);
  EXPECT_EQ(p->wait_exit(), 1);
  EXPECT_NE(p->stderr_text().find("TELVO provider: the task database failed while recording task "), std::string::npos)
      << p->stderr_text();
  const std::string line = last_line(*p);
  EXPECT_TRUE(line.starts_with(kModuleFailed + "Provider store failed: SQLite task store failed: ")) << line;
  EXPECT_TRUE(line.ends_with("; " + tasks.string() +
                             " was not checkpointed at the stop, after the final answer: what was committed stays in "
                             "its -wal file, which the next start takes in; free some space on its disk"))
      << line;

  // With space again both databases are whole, and the next start closes the task left queued.
  disk.free();
  EXPECT_EQ(quick_check(tasks), "ok");
  EXPECT_EQ(quick_check(data / "bdl" / "bdl.db"), "ok");
  auto again = start(data, tasks);
  ASSERT_TRUE(again->send_line(request_frame("g2", "task.get", R"({"taskId":")" + demo + R"("})")));
  const json::Value closed = frames_up_to_answer(*again, "g2").back();
  EXPECT_EQ(member_text(closed, {"payload", "value", "state"}), "cancelled") << json::to_compact_string(closed);
  again->close_input();
  EXPECT_EQ(again->wait_exit(), 0) << again->stderr_text();
}

// A start on a full disk names the database and the full disk, whatever SQLite's words for it (a
// "disk I/O error" where a little space is left), and leaves no file of the database it was
// making: the next start, with space, makes it anew.
TEST_F(ProviderSmallDisk, AStartOnAFullDiskNamesItAndLeavesNothingItMade) {
  SmallDisk disk(dir / "disk", 4 << 20);
  TELVO_SKIP_WITHOUT_SMALL_DISK(disk);
  const fs::path data = disk.path() / "data";
  const fs::path library = data / "bdl" / "bdl.db";
  const fs::path tasks = disk.path() / "tasks" / "tasks.db";
  for (const std::size_t left : {std::size_t{0}, std::size_t{8} << 10, std::size_t{24} << 10}) {
    SCOPED_TRACE("bytes left: " + std::to_string(left));
    disk.fill(left);
    const std::string on_library = refusal(data, dir / "tasks-elsewhere" / "tasks.db");
    EXPECT_TRUE(on_library.starts_with(kModuleFailed + "BDL store failed: ")) << on_library;
    EXPECT_TRUE(on_library.ends_with("; the disk holding " + library.string() +
                                     " is full: free some space, or set TELVO_PROVIDER_DATA to another folder"))
        << on_library;
    EXPECT_FALSE(fs::exists(library));
    EXPECT_FALSE(fs::exists(dir / "tasks-elsewhere"));

    const std::string on_tasks = refusal(dir / "data-elsewhere", tasks);
    EXPECT_TRUE(on_tasks.starts_with(kModuleFailed + "Provider store failed: SQLite task store failed: ")) << on_tasks;
    EXPECT_TRUE(on_tasks.ends_with("; the disk holding " + tasks.string() +
                                   " is full: free some space, or start with another --database"))
        << on_tasks;
    // Neither the task database, nor its lock file, nor the folder made for them.
    EXPECT_FALSE(fs::exists(tasks.parent_path()));
    disk.free();
  }
  expect_serves(data, tasks);
  EXPECT_EQ(quick_check(library), "ok");
  EXPECT_EQ(quick_check(tasks), "ok");
}

// A file system with space left and no inode is named as one where no file can be made, for the
// files a start makes (the data folder's lock, the library database, the task database), not as a
// folder to make writable nor as a full disk.
TEST_F(ProviderSmallDisk, AFileSystemWithoutInodesIsToldAsOneWhereNoFileCanBeMade) {
  SmallDisk disk(dir / "disk", 4 << 20, 64);
  TELVO_SKIP_WITHOUT_SMALL_DISK(disk);
  const fs::path fresh = disk.path() / "fresh";
  const fs::path data = disk.path() / "data";
  const fs::path tasks = disk.path() / "tasks" / "tasks.db";
  const fs::path new_tasks = disk.path() / "new-tasks" / "tasks.db";
  // What the lock steps make is there already (an empty task database included, as the lock step
  // leaves it): the databases and their journals are what is made next.
  fs::create_directories(fresh);
  fs::create_directories(data / "bdl");
  std::ofstream(data / "provider.lock").flush();
  fs::create_directories(tasks.parent_path());
  std::ofstream(tasks).flush();
  std::ofstream(tasks.string() + ".provider.lock").flush();
  fs::create_directories(new_tasks.parent_path());
  disk.use_up_inodes();
  const std::string no_inode = ": its file system has free space but no inode left for another file (or this user's "
                               "quota of files is used up): remove files from it, or ";
  const RefusedStart cases[] = {
      {"a new data folder's lock", fresh, dir / "tasks-elsewhere" / "tasks.db",
       kModuleFailed + "Provider I/O failed: No space left on device (os error 28); no file can be made in ",
       fresh.string() + no_inode + "set TELVO_PROVIDER_DATA to another folder"},
      {"the library database", data, dir / "tasks-elsewhere" / "tasks.db", kModuleFailed + "BDL store failed: ",
       "; no file can be made in " + (data / "bdl").string() + no_inode + "set TELVO_PROVIDER_DATA to another folder"},
      {"a new task database", dir / "data-elsewhere", new_tasks,
       kModuleFailed + "Provider I/O failed: No space left on device (os error 28); no file can be made in ",
       new_tasks.parent_path().string() + no_inode + "start with another --database"},
      {"the task database's journal", dir / "data-elsewhere", tasks,
       kModuleFailed + "Provider store failed: SQLite task store failed: ",
       "; no file can be made in " + tasks.parent_path().string() + no_inode + "start with another --database"},
  };
  expect_refusals(cases);
  EXPECT_FALSE(fs::exists(data / "bdl" / "bdl.db"));
  EXPECT_FALSE(fs::exists(new_tasks));
  disk.free_inodes();
  expect_serves(data, tasks);
}

// A file system with inodes left for fewer files than a start makes is told so, though the start
// removed what it made before it failed (so that a file can be made again), not as a folder to
// make writable.
TEST_F(ProviderSmallDisk, AFileSystemWithFewInodesIsToldSo) {
  struct Case {
    std::string name;
    bool made;          // the data folder's lock and its bdl folder are there
    std::size_t leave;  // inodes left: the library database's file takes the last one
  };
  const Case cases[] = {{"the library database", true, 1}, {"a new data folder", false, 4}};
  const fs::path tasks = dir / "tasks-elsewhere" / "tasks.db";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallDisk disk(dir / ("disk-" + std::to_string(c.leave)), 4 << 20, 64);
    TELVO_SKIP_WITHOUT_SMALL_DISK(disk);
    const fs::path data = disk.path() / "data";
    if (c.made) {
      fs::create_directories(data / "bdl");
      std::ofstream(data / "provider.lock").flush();
    }
    disk.use_up_inodes(c.leave);
    const RefusedStart refused[] = {
        {c.name, data, tasks, kModuleFailed + "BDL store failed: ",
         "; too few files can be made in " + (data / "bdl").string() +
             ": its file system has free space but too few inodes left (1) for the files a start makes (or this "
             "user's quota of files is nearly used up): remove files from it, or set TELVO_PROVIDER_DATA to another "
             "folder"}};
    expect_refusals(refused);
    EXPECT_FALSE(fs::exists(data / "bdl" / "bdl.db"));
    disk.free_inodes();
    expect_serves(data, tasks);
  }
}

// A read-only file system is named as such, for the databases that are there and for the files
// a first start would make.
TEST_F(ProviderSmallDisk, AReadOnlyFileSystemIsNamed) {
  SmallDisk disk(dir / "disk", 4 << 20);
  TELVO_SKIP_WITHOUT_SMALL_DISK(disk);
  const fs::path data = disk.path() / "data";
  const fs::path tasks = disk.path() / "tasks" / "tasks.db";
  expect_serves(data, tasks);
  fs::create_directories(disk.path() / "new-data");
  fs::create_directories(disk.path() / "new-tasks");
  disk.make_read_only();
  const std::string read_only = " is read-only: mount it for writing, or ";
  const std::string other_data = "set TELVO_PROVIDER_DATA to another folder";
  const std::string other_database = "start with another --database";
  const RefusedStart cases[] = {
      {"the library database", data, dir / "tasks-elsewhere" / "tasks.db",
       kModuleFailed + "BDL store failed: attempt to write a readonly database; the file system holding ",
       (data / "bdl" / "bdl.db").string() + read_only + other_data},
      {"the task database", dir / "data-elsewhere", tasks,
       kModuleFailed +
           "Provider store failed: SQLite task store failed: attempt to write a readonly database; the file "
           "system holding ",
       tasks.string() + read_only + other_database},
      {"a new data folder's lock", disk.path() / "new-data", dir / "tasks-elsewhere" / "tasks.db",
       kModuleFailed + "Provider I/O failed: Read-only file system (os error 30); the file system holding ",
       (disk.path() / "new-data" / "provider.lock").string() + read_only + other_data},
      {"a new task database", dir / "data-elsewhere", disk.path() / "new-tasks" / "tasks.db",
       kModuleFailed + "Provider I/O failed: Read-only file system (os error 30); the file system holding ",
       (disk.path() / "new-tasks" / "tasks.db").string() + read_only + other_database},
  };
  expect_refusals(cases);
  EXPECT_FALSE(fs::exists(dir / "tasks-elsewhere"));
}

}  // namespace
}  // namespace telvo::testing
