// The smaller Win32 services: free space, known folders, version resources, Authenticode,
// elevated and detached starts, and the environment.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "core/unicode_case.hpp"
#include "core/utf16.hpp"
#include "platform/detached_process.hpp"
#include "platform/elevated_start.hpp"
#include "platform/environment.hpp"
#include "platform/file_version.hpp"
#include "platform/free_space.hpp"
#include "platform/path_mapper.hpp"
#include "platform/process_info.hpp"
#include "platform/process_runner.hpp"
#include "platform/signature_verifier.hpp"
#include "platform/win32_test_child.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::platform {
namespace {

TEST(FreeSpaceWin32Test, AnswersForAFolderAndFailsForAMissingDrive) {
  testing::TempDir dir;
  const auto space = system_free_space();
  auto available = space->available_bytes(dir.path());
  auto total = space->total_bytes(dir.path());
  ASSERT_TRUE(available.has_value()) << available.error().message;
  ASSERT_TRUE(total.has_value()) << total.error().message;
  EXPECT_GT(*total, 0u);
  EXPECT_LE(*available, *total);
  EXPECT_FALSE(space->available_bytes("Q:\\no\\such\\drive").has_value());
}

TEST(FileVersionWin32Test, ReadsProductThenFileVersionsOfEveryTranslation) {
  auto versions = system_file_version_source().read_file_version(testing::test_child_path());
  ASSERT_TRUE(versions.has_value()) << versions.error();
  EXPECT_EQ(*versions, (std::vector<std::string>{"2022.3.22f1_1a2b3c", "2022.3.22f1c1", "1.2.3.4"}));

  testing::TempDir dir;
  const auto plain = dir / "plain.exe";
  std::filesystem::copy_file(testing::test_child_path().parent_path() / "platform_tests.exe", plain);
  auto none = system_file_version_source().read_file_version(plain);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().rfind("no version resource on ", 0), 0u) << none.error();
}

TEST(ElevatedStartWin32Test, RunsACheckedRequestThroughTheShellAndReadsItsExitCode) {
  // Wine has no elevation prompt: the "runas" start runs the program as it is. The child program
  // answers the silent installer's "/S" as an unknown mode, with exit code 100.
  ShellElevationLauncher launcher;
  ElevatedInstallerRequest request;
  request.program = core::path_utf8_lossy(testing::test_child_path());
  request.args = {"/S"};
  request.timeout = std::chrono::seconds(120);
  auto outcome = launcher.start_elevated_installer(request);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->exit_code, 100);
  EXPECT_FALSE(outcome->timed_out);

  request.args = {"/S", "/extra"};
  auto refused = launcher.start_elevated_installer(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ElevatedStartFailure::unsupported_command);

  // Here only drive and UNC texts are absolute.
  using namespace std::chrono_literals;
  EXPECT_FALSE(check_elevated_installer_request({"C:\\a.exe", {"/S"}, std::string("D:\\Tool"), 10s}));
  EXPECT_FALSE(check_elevated_installer_request({"\\\\server\\share\\a.exe", {"/S"}, std::nullopt, 10s}));
  EXPECT_TRUE(check_elevated_installer_request({"/cache/a.exe", {"/S"}, std::nullopt, 10s}));
  EXPECT_TRUE(check_elevated_installer_request({"C:\\a.exe", {"/S"}, std::string("\\Tool"), 10s}));
}

TEST(PathTextWin32Test, WidePathsBecomeUtf8) {
  EXPECT_EQ(path_text(std::filesystem::path(L"C:\\Users\\\u00e9")), "C:\\Users\\\xC3\xA9");
  EXPECT_EQ(path_text(std::filesystem::path(std::wstring(L"C:\\a") + wchar_t(0xD800))), "C:\\a\xEF\xBF\xBD");
  EXPECT_EQ(core::path_from_utf8("C:\\\xC3\xA9").native(), L"C:\\\u00e9");
}

// Wine's trust check answers "trusted" for a signature that is whole, whatever its root (a
// self-signed test certificate passes), so the unknown-root case cannot be decided here; a missing
// signature, changed bytes and the exact signer name can.
TEST(AuthenticodeWin32Test, OnlyAWholeSignatureOfAnExpectedSignerMatches) {
  const auto signed_child = testing::test_child_path().parent_path() / L"platform_test_child_signed.exe";
  if (!std::filesystem::exists(signed_child)) {
    GTEST_SKIP() << "no signed test program: the build machine lacks openssl or osslsigncode";
  }
  testing::TempDir dir;
  const auto tampered = dir / "tampered.exe";
  std::filesystem::copy_file(signed_child, tampered);
  {
    HANDLE file = ::CreateFileW(tampered.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char byte = 0;
    DWORD done = 0;
    ::SetFilePointer(file, 512, nullptr, FILE_BEGIN);
    ASSERT_TRUE(::ReadFile(file, &byte, 1, &done, nullptr));
    byte = static_cast<char>(byte ^ 1);
    ::SetFilePointer(file, 512, nullptr, FILE_BEGIN);
    ASSERT_TRUE(::WriteFile(file, &byte, 1, &done, nullptr));
    ::CloseHandle(file);
  }
  struct Case {
    std::filesystem::path file;
    std::vector<std::string_view> signers;
    bool matches;
  };
  const Case cases[] = {
      {signed_child, {"Someone Else", "Telvo Test Signer"}, true},
      {signed_child, {"telvo test signer"}, false},
      {signed_child, {"Telvo Test Signer "}, false},
      {tampered, {"Telvo Test Signer"}, false},
      {testing::test_child_path(), {"Telvo Test Signer"}, false},  // no signature
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::path_utf8_lossy(c.file));
    HANDLE file = ::CreateFileW(c.file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(authenticode_signer_matches(file, c.signers), c.matches);
    ::CloseHandle(file);
  }
  EXPECT_TRUE(system_signature_verifier().available());
}

TEST(StdStreamsWin32Test, FrameBytesPassUnchanged) {
  // No carriage return added or removed, nothing cut at a ^Z, text beyond ASCII as it is.
  const std::string frames = std::string("{\"a\":1}\n{\"b\":\"\r\"}\r\n\x1a\xC3\xA9\n\0end", 27);
  testing::TestChild echo({"echo"});
  ASSERT_TRUE(echo.started()) << echo.start_error();
  echo.write(frames);
  echo.end_input();
  EXPECT_EQ(echo.read_all(), frames);
  EXPECT_EQ(echo.finish(), 0);
}

// Whether the process is in a job object; false when that cannot be asked.
bool in_some_job(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  BOOL in_job = FALSE;
  const bool asked = process != nullptr && ::IsProcessInJob(process, nullptr, &in_job);
  if (process != nullptr) ::CloseHandle(process);
  return asked && in_job;
}

TEST(DetachedProcessWin32Test, ADetachedProgramLeavesTheJobAndRunsOn) {
  auto pid = launch_detached(testing::test_child_path(), {"sleep", "600000"}, child_environment_scrub_list());
  ASSERT_TRUE(pid.has_value()) << pid.error().message;
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *pid);
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(telvo::testing::process_running(*pid));
  EXPECT_FALSE(in_some_job(*pid));
  ::TerminateProcess(process, 1);  // nothing else ends it
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
  EXPECT_FALSE(telvo::testing::process_running(*pid));

  testing::TestChild spawned({"sleep", "600000"});
  ASSERT_TRUE(spawned.started()) << spawned.start_error();
  EXPECT_TRUE(in_some_job(static_cast<DWORD>(spawned.pid())));
  testing::shared_job()->kill_all();
}

// A program left running in the job (a play program, Unity Hub) starts with the default flags and
// so joins the job that holds its starter: it is in a job, and it ends when its starter ends.
TEST(DetachedProcessWin32Test, AProgramStartedInTheJobStaysInItAndEndsWithItsStarter) {
  auto pid = launch_in_job(testing::shared_job(), testing::test_child_path(), {"sleep", "600000"},
                           child_environment_scrub_list());
  ASSERT_TRUE(pid.has_value()) << pid.error().message;
  EXPECT_TRUE(in_some_job(*pid));
  testing::kill_process(*pid);
  EXPECT_TRUE(testing::ends_within(*pid, 30'000));

  // The starter holds a kill-on-close job of its own; ending it closes that job.
  testing::TestChild holder({"in-job-holder"});
  ASSERT_TRUE(holder.started()) << holder.start_error();
  const DWORD program = static_cast<DWORD>(std::stoul(holder.read_line()));
  ASSERT_NE(program, 0u);
  ASSERT_FALSE(testing::ends_within(program, 0));
  testing::kill_process(static_cast<std::uint64_t>(holder.pid()));
  EXPECT_EQ(holder.finish(), 1);
  EXPECT_TRUE(testing::ends_within(program, 30'000));

  EXPECT_EQ(launch_in_job(nullptr, testing::test_child_path(), {}, {}).error().kind, core::IoErrc::InvalidInput);
}

TEST(DetachedProcessWin32Test, APackageApplicationOpensThroughTheWindowsFoldersExplorer) {
  wchar_t windows[MAX_PATH + 1];
  const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
  ASSERT_GT(length, 0u);
  const std::filesystem::path explorer = std::filesystem::path(std::wstring(windows, length)) / L"explorer.exe";
  auto pid = launch_package_application(testing::shared_job(), "Telvo.Absent_0abc123!App",
                                        child_environment_scrub_list());
  ASSERT_TRUE(pid.has_value()) << pid.error().message;
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, *pid);
  if (process == nullptr) return;  // the shell already handed the request on and ended
  wchar_t image[MAX_PATH + 1];
  DWORD size = MAX_PATH + 1;
  const bool named = ::QueryFullProcessImageNameW(process, 0, image, &size) != 0;
  ::TerminateProcess(process, 1);  // an absent package leaves the shell's window open
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
  if (!named) return;
  // Windows runs the Windows folder's explorer.exe itself; Wine hands on to its own in system32.
  const std::filesystem::path ran(std::wstring(image, size));
  EXPECT_EQ(core::to_full_lower_case(core::path_utf8_lossy(ran.filename())), "explorer.exe") << ran.string();
  EXPECT_EQ(core::to_full_lower_case(core::path_utf8_lossy(ran)).rfind(
                core::to_full_lower_case(core::path_utf8_lossy(explorer.parent_path())), 0),
            0u)
      << ran.string();
}

TEST(EnvironmentWin32Test, NamesIgnoreCaseAndPathsAreWindowsPaths) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"Telvo_Legacy_Task_Db", L"\u00e9t\u00e9"));
  EXPECT_EQ(system_environment()("TELVO_LEGACY_TASK_DB"), "\xC3\xA9t\xC3\xA9");
  ::SetEnvironmentVariableW(L"Telvo_Legacy_Task_Db", nullptr);
  EXPECT_EQ(system_environment()("TELVO_LEGACY_TASK_DB"), std::nullopt);
  EXPECT_TRUE(same_variable_name("Path", "PATH"));

  for (const char* absolute : {"C:\\x", "c:/x", "\\\\server\\share"}) EXPECT_TRUE(is_absolute_path(absolute)) << absolute;
  for (const char* relative : {"C:x", "x\\y", "\\x", "/x", ""}) EXPECT_FALSE(is_absolute_path(relative)) << relative;
  EXPECT_EQ(current_process_id(), static_cast<int>(::GetCurrentProcessId()));
}

// A variable holding an unpaired surrogate has no UTF-8 text. One the program reads is named by the
// start-up check, and a lookup finds no value rather than another text; one it does not read is
// not looked at, and a child gets it unchanged.
TEST(EnvironmentWin32Test, AVariableWithoutUnicodeTextIsNamedWhenReadAndLeftAloneOtherwise) {
  std::wstring value = L"C:\\tasks";
  value.push_back(static_cast<wchar_t>(0xD800));
  value += L".db";
  const std::string kept = "C:\\tasks\xED\xA0\x80.db";  // the same in generalised UTF-8
  std::string units;  // its UTF-16 units, as the child reports them
  for (const wchar_t unit : value) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(unit));
    units += hex;
  }
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TELVO_UNREAD_BY_THE_PROGRAM", value.c_str()));
  EXPECT_TRUE(check_program_variables().has_value());
  {
    ProcessSpec spec = new_process_spec();
    spec.program = testing::test_child_path();
    spec.args = {"units", "TELVO_UNREAD_BY_THE_PROGRAM"};
    spec.timeout = std::chrono::seconds(60);
    spec.max_output_bytes = 65536;
    SystemProcessRunner runner(testing::shared_job());
    auto outcome = runner.run_process(spec);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_NE(outcome->stdout_text.find("units=" + units + "\n"), std::string::npos) << outcome->stdout_text;
  }
  ::SetEnvironmentVariableW(L"TELVO_UNREAD_BY_THE_PROGRAM", nullptr);

  ASSERT_TRUE(::SetEnvironmentVariableW(L"Telvo_Legacy_Task_Db", value.c_str()));
  const std::optional<std::string> looked_up = system_environment()("TELVO_LEGACY_TASK_DB");
  const auto checked = check_program_variables();
  const auto entries = environment_entries();
  ::SetEnvironmentVariableW(L"TELVO_LEGACY_TASK_DB", nullptr);
  EXPECT_EQ(looked_up, std::nullopt);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code, ERROR_NO_UNICODE_TRANSLATION);
  const std::string shown = checked.error().to_string();
  EXPECT_TRUE(shown.starts_with("the environment variable TELVO_LEGACY_TASK_DB is not valid Unicode text: ")) << shown;
  ASSERT_TRUE(entries.has_value());
  EXPECT_NE(std::find(entries->begin(), entries->end(), "Telvo_Legacy_Task_Db=" + kept), entries->end());
  EXPECT_TRUE(check_program_variables().has_value());
}

TEST(EnvironmentWin32Test, ProgramsAreFoundInAbsolutePathEntriesWithTheirExtension) {
  const std::string folder = core::path_utf8_lossy(testing::test_child_path().parent_path());
  const auto env = fixed_environment({{"PATH", "relative;;" + folder}});
  EXPECT_EQ(find_program_on_path("platform_test_child", env), testing::test_child_path());
  EXPECT_EQ(find_program_on_path("platform_test_child.exe", env), testing::test_child_path());
  EXPECT_EQ(find_program_on_path("sub\\platform_test_child", env), std::nullopt);
  EXPECT_EQ(find_program_on_path("platform_test_child", fixed_environment({{"PATH", "relative"}})), std::nullopt);
}

}  // namespace
}  // namespace telvo::platform
