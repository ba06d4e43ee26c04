// End-to-end on Windows: a data folder without a drive letter or network share names no folder
// of its own (it would be one on whatever drive is current), and is refused as on Linux; a task
// database past the old path limit of 260 characters is used like any other; an argument or a
// variable it reads without Unicode text is refused by its name.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/fs.hpp"
#include "core/tree_removal.hpp"
#include "core/utf16.hpp"
#include "platform/win32_support.hpp"
#include "provider_process.hpp"
#include "support/temp_dir.hpp"

namespace telvo::testing {
namespace {

std::wstring wide(std::string_view text) {
  const std::u16string units = core::utf16_from_utf8(text);
  return std::wstring(units.begin(), units.end());
}

struct RawRun {
  DWORD exit_code = 0;
  std::string errors;  // its standard error
};

// The provider started with its arguments and environment as UTF-16, which may hold what no UTF-8
// text does (the platform layer's start takes UTF-8); its standard input is the NUL device, which
// ends at once.
RawRun run_with_utf16(const std::filesystem::path& folder, const std::wstring& arguments,
                      const std::map<std::string, std::string>& env, const std::wstring& extra_variable) {
  std::wstring block;
  for (const auto& [name, value] : env) block += wide(name + "=" + value) + L'\0';
  if (!extra_variable.empty()) block += extra_variable + L'\0';
  block += L'\0';
  const std::filesystem::path errors = folder / "stderr.txt";
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  platform::win32::UniqueHandle output(::CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!output.valid()) {
    ADD_FAILURE() << "cannot create " << errors.string();
    return {};
  }
  platform::win32::UniqueHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  const std::filesystem::path program = std::filesystem::absolute(provider_executable());
  std::wstring command = L"\"" + program.native() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = output.get();
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        block.data(), nullptr, &startup, &created)) {
    ADD_FAILURE() << "cannot start the provider: " << ::GetLastError();
    return {};
  }
  const platform::win32::UniqueHandle process(created.hProcess);
  const platform::win32::UniqueHandle thread(created.hThread);
  output.reset();
  input.reset();
  RawRun run;
  if (::WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), 1);
    ADD_FAILURE() << "the provider did not end";
  }
  ::GetExitCodeProcess(process.get(), &run.exit_code);
  std::ostringstream text;
  text << std::ifstream(errors, std::ios::binary).rdbuf();
  run.errors = text.str();
  return run;
}

TEST(ProviderStartupWindows, ADataFolderWithoutItsDriveIsRefused) {
  TempDir dir;
  const std::filesystem::path tasks = dir / "tasks" / "tasks.db";
  for (const std::string data : {"\\kelm-data-without-drive", "/kelm-data-without-drive", "C:kelm-data"}) {
    SCOPED_TRACE(data);
    auto env = provider_environment(dir.path());
    env["TELVO_PROVIDER_DATA"] = data;
    ProviderProcess p({"--database", tasks.string()}, env, dir.path());
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_EQ(p.stderr_text(),
              "TELVO KELM module failed: TELVO_PROVIDER_DATA is not an absolute path: \"" +
                  std::string(data == "\\kelm-data-without-drive" ? "\\\\kelm-data-without-drive" : data) +
                  "\"; set it to the absolute path of the provider's data folder (on Windows with its drive letter, "
                  "C:\\..., or its network share, \\\\server\\share\\...)\n");
    EXPECT_FALSE(std::filesystem::exists(tasks.parent_path()));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data) / "bdl"));
  }
}

// A task database of 300 characters and more: the provider starts and answers, the database and
// its lock are made there; where the folder cannot be made, the refusal names it.
TEST(ProviderStartupWindows, ATaskDatabasePathPastTheOldLimitIsUsed) {
  TempDir dir;
  std::filesystem::path folder = dir / "long";
  while (folder.native().size() < 300) folder /= std::string(40, static_cast<char>('a' + folder.native().size() % 26));
  const std::filesystem::path tasks = folder / "tasks.db";
  ASSERT_GE(tasks.native().size(), 300u);
  {
    ProviderProcess p({"--database", core::path_utf8_lossy(tasks)}, provider_environment(dir.path()));
    ASSERT_TRUE(p.send_line(handshake_frame("h1")));
    const std::optional<std::string> answer = p.read_line();
    ASSERT_TRUE(answer.has_value()) << p.stderr_text();
    EXPECT_NE(answer->find("\"providerInstanceId\""), std::string::npos) << *answer;
    p.close_input();
    EXPECT_EQ(p.wait_exit(), 0) << p.stderr_text();
  }
  EXPECT_TRUE(core::path_exists(tasks));
  std::filesystem::path lock = tasks;
  lock += ".provider.lock";
  EXPECT_TRUE(core::path_exists(lock));

  // A plain file where a folder on the way must be.
  std::ofstream(dir / "plain") << "x";
  const std::filesystem::path under_file = dir / "plain" / folder.lexically_relative(dir / "long") / "tasks.db";
  ProviderProcess p({"--database", core::path_utf8_lossy(under_file)}, provider_environment(dir.path()));
  EXPECT_EQ(p.wait_exit(), 1);
  EXPECT_NE(p.stderr_text().find("; " + core::path_utf8_lossy(dir / "plain") + " is a file where the folder of " +
                                 core::path_utf8_lossy(under_file) + " must be: move it away"),
            std::string::npos)
      << p.stderr_text();
  // std::filesystem does not reach past the old limit here.
  EXPECT_TRUE(core::remove_tree_no_follow(dir / "long").has_value());
}

// An unpaired surrogate in an argument or a variable it reads: no file could be opened by the text
// the provider would make of it, so it refuses to start, naming which one, and makes nothing. In a
// variable it does not read, it stops nothing.
TEST(ProviderStartupWindows, AnArgumentOrVariableWithoutUnicodeTextIsRefusedByName) {
  TempDir dir;
  const std::wstring surrogate(1, static_cast<wchar_t>(0xD800));
  const std::wstring tasks = (dir / "tasks").native() + L"\\tasks" + surrogate + L".db";
  const auto env = provider_environment(dir.path());
  struct Case {
    const char* what;
    std::wstring arguments;
    std::wstring extra_variable;
    std::string refusal;
  };
  const Case cases[] = {
      {"argument", L"--database \"" + tasks + L"\"", L"",
       "TELVO KELM module failed: the command line cannot be read: argument 2 is not valid Unicode text: "},
      {"variable", L"--database \"" + (dir / "tasks" / "tasks.db").native() + L"\"",
       L"TELVO_LEGACY_TASK_DB=" + tasks,
       "TELVO KELM module failed: the environment cannot be read: the environment variable TELVO_LEGACY_TASK_DB is "
       "not valid Unicode text: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RawRun run = run_with_utf16(dir.path(), c.arguments, env, c.extra_variable);
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_TRUE(run.errors.starts_with(c.refusal)) << run.errors;
    EXPECT_NE(run.errors.find("(os error 1113)"), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(dir / "tasks"));
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));
  }
  // A variable the provider does not read is left alone: it starts and makes its task database.
  const RawRun started = run_with_utf16(dir.path(), L"--database \"" + (dir / "tasks" / "tasks.db").native() + L"\"",
                                        env, L"TELVO_UNREAD_BY_THE_PROGRAM=" + tasks);
  EXPECT_EQ(started.exit_code, 0u) << started.errors;
  EXPECT_EQ(started.errors.find("the environment cannot be read"), std::string::npos) << started.errors;
  EXPECT_TRUE(std::filesystem::exists(dir / "tasks" / "tasks.db")) << started.errors;
}

}  // namespace
}  // namespace telvo::testing
