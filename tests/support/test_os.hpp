// What tests change or ask of the operating system on either system: environment variables, other
// processes, and whether file permissions bind this process (test_os_posix.cpp, test_os_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/io_error.hpp"

namespace telvo::testing {

void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// Whether folder and file permissions fail to bind this process: root on Linux. On Windows the
// POSIX permission bits are not access rights, so they never bind.
bool permissions_do_not_bind();

// What `work` answers where folder and file permissions bind, for the tests of unreadable files:
// in this process when they bind it already; as root on Linux, in a child process (a fork) that
// gives up root's rights for the user and group "nobody" (65534) before it calls `work`, after
// `tree` (the test's folder, whose permissions the test has set) has been handed to that user so
// that only the permissions the test set stand in the way. No answer, with the reason, where that
// cannot be done (Windows, whose POSIX permission bits are no access rights; rights that cannot
// be given up). `work` runs in the child there: it reports through its answer, never through the
// test's assertions, which would be lost with the child. A child that ends without answering
// gives an answer that says so, which no test expects.
struct AnswerWherePermissionsBind {
  std::optional<std::string> answer;
  std::string why_not;  // without an answer
};
AnswerWherePermissionsBind answer_where_permissions_bind(const std::filesystem::path& tree,
                                                         const std::function<std::string()>& work);

// Whether files and folders keep all POSIX permission bits (Linux). Windows keeps only the owner's
// write bit, as the read-only attribute.
bool keeps_permission_bits();

// Sets the file's access and modification times to `seconds` and `nanoseconds` since 1970.
void set_file_times(const std::filesystem::path& path, std::int64_t seconds, std::uint32_t nanoseconds = 0);

// Gives the file `size` bytes without writing them: a sparse file where the file system has them
// (a size far beyond the disk stays cheap); throws on failure.
void set_sparse_size(const std::filesystem::path& path, std::uint64_t size);

// Ends process `pid` at once (SIGKILL; TerminateProcess); a process that is gone is no error.
void kill_process(std::uint64_t pid);

// Makes `link` a link to the folder `target` as the system's links are made: a symbolic link on
// Linux; on Windows a symbolic link where this user may make one, else a junction. Wine makes
// neither: there it is a Unix symbolic link, which Wine lists as a reparse point but opens as the
// folder it names (the link a test made from outside would be). False when none could be made.
bool make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target);
// Removes a link make_folder_link made, if it is still there (Wine's Unix link by the Unix rm).
void remove_folder_link(const std::filesystem::path& link);
// Removes a link make_folder_link or make_file_link made, if it is still there, never what it names
// (Wine's Unix link by the Unix rm: Wine deletes what such a link names).
void remove_link(const std::filesystem::path& link);
// The same for the file `target`: a symbolic link on Linux, and on Windows where this user may make
// one. Under Wine it is a Unix symbolic link, which Wine lists and opens as the file it names, with
// nothing that tells it from that file. False when none could be made.
bool make_file_link(const std::filesystem::path& link, const std::filesystem::path& target);

// How core::IoError shows the system's refusals, worded and numbered as the system reports them: a
// missing file (ENOENT; ERROR_FILE_NOT_FOUND), a new file whose name is taken (EEXIST;
// ERROR_FILE_EXISTS) and a new folder whose name is taken (EEXIST; ERROR_ALREADY_EXISTS).
std::string missing_file_text();
std::string existing_file_text();
std::string existing_folder_text();

// How many files in `folder` this process holds open, those without a name there included: on
// Linux its descriptors that lead there (/proc/self/fd); on Windows the folder's entries, where a
// file deleted once closed stays listed while it is open.
std::size_t files_open_in(const std::filesystem::path& folder);

// The file of this test program.
std::filesystem::path own_program();

// A pipe: `fds[0]` its read end, `fds[1]` its write end, as descriptors of the C library that
// children do not inherit (platform/std_streams reads, writes and closes them). False on failure.
bool make_pipe(int fds[2]);

// The file name of program `name` on this system: "name.exe" on Windows, "name" on Linux.
std::string program_file_name(std::string_view name);

// Whether a process with id `pid` exists (on Linux also a zombie not yet reaped).
bool process_exists(std::uint64_t pid);
// Whether it exists and has not ended (a zombie has ended).
bool process_running(std::uint64_t pid);

// Whether `error`, the failed start of a child, is Wine's own failure: now and then Wine 8 ends a
// program it starts before the program runs, when the program's first heap lies where Wine maps
// the shared user data ("failed to map the shared user data", about one start in several
// thousand), and CreateProcessW answers ERROR_INTERNAL_ERROR. Nothing of the program ran, so a
// test may start it once more. False on Linux and on Windows itself.
bool is_wine_start_failure(const core::IoError& error);
// The same for a failed start that a caller gave as its error's text (core::IoError::to_string()).
bool is_wine_start_failure(std::string_view error_text);

// Ends the test program with `result` as its exit code, once GoogleTest has written its results.
// Linux: a normal exit (the leak check runs). Windows: ExitProcess at once; under Wine 8 a test
// program whose tests had all finished sometimes never returned from the C runtime's exit.
[[noreturn]] void end_test_program(int result);

// Prints the stacks of this process's threads on standard error where the system can (Linux: by
// gdb, when it is installed, bounded to 60 s; Windows: return addresses by the unwind tables, for
// llvm-symbolizer, bounded to 10 s); else a line saying why not.
void print_thread_stacks();

// A TCP listener on a loopback port the system picks, closed when destroyed.
class TcpPortListener {
 public:
  TcpPortListener();
  ~TcpPortListener();
  TcpPortListener(const TcpPortListener&) = delete;
  TcpPortListener& operator=(const TcpPortListener&) = delete;
  // 0 when the listener could not be made.
  std::uint16_t port() const { return port_; }

 private:
  std::uintptr_t socket_ = ~std::uintptr_t{0};  // the system's socket (a descriptor; a SOCKET); all ones: none
  std::uint16_t port_ = 0;
};

}  // namespace telvo::testing
