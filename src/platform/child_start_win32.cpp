#include "platform/win32_child_start.hpp"

#include "core/windows_api_win32.hpp"

#include <algorithm>
#include <memory>

namespace telvo::platform::win32 {
namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// One argument as the C runtime's rules read it back: quoted when empty or when it holds white
// space or a quote; inside quotes, backslashes are doubled where a quote (or the closing quote)
// follows them, and each quote is escaped.
void append_argument(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line.append(argument);
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(2 * backslashes + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  line.append(2 * backslashes, L'\\');
  line.push_back(L'"');
}

// An inheritable duplicate of `handle`, or of a new handle of the NUL device when it is null.
Result<UniqueHandle, OsError> inheritable_copy(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           &inherit, OPEN_EXISTING, 0, nullptr));
    if (!null_device.valid()) return unexpected(OsError::last());
    return null_device;
  }
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return unexpected(OsError::last());
  }
  return UniqueHandle(copy);
}

// The attribute list that limits inheritance to `handles`.
class HandleListAttribute {
 public:
  static Result<std::unique_ptr<HandleListAttribute>, OsError> make(std::vector<HANDLE> handles) {
    auto attribute = std::unique_ptr<HandleListAttribute>(new HandleListAttribute(std::move(handles)));
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute->storage_.resize(size);
    auto* list = attribute->list();
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return unexpected(OsError::last());
    attribute->initialized_ = true;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, attribute->handles_.data(),
                                     attribute->handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return unexpected(OsError::last());
    }
    return attribute;
  }
  ~HandleListAttribute() {
    if (initialized_) ::DeleteProcThreadAttributeList(list());
  }
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  explicit HandleListAttribute(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  std::vector<HANDLE> handles_;  // must outlive the list, which points at it
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
};

}  // namespace

Result<std::wstring, OsError> command_line(std::string_view argv0, const std::vector<std::string>& arguments) {
  // The program name ends at the next quote or white space, without escapes.
  const std::optional<std::wstring> program = utf8_to_utf16(argv0);
  if (!program) return unexpected(invalid_unicode_error("the program name of the command line"));
  std::wstring line;
  if (program->empty() || program->find_first_of(L" \t") != std::wstring::npos) {
    line = L"\"" + *program + L"\"";
  } else {
    line = *program;
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::optional<std::wstring> argument = utf8_to_utf16(arguments[i]);
    if (!argument) {
      return unexpected(invalid_unicode_error("argument " + std::to_string(i + 1) + " of the command line"));
    }
    line.push_back(L' ');
    append_argument(line, *argument);
  }
  return line;
}

Result<std::wstring, OsError> environment_block(const std::vector<std::string>& entries) {
  std::vector<std::wstring> sorted;
  sorted.reserve(entries.size());
  for (const std::string& entry : entries) {
    // Generalised UTF-8: a variable of this process's that is not Unicode text goes on unchanged.
    const std::optional<std::u16string> converted = core::utf16_from_wtf8(entry);
    if (!converted) return unexpected(invalid_unicode_error("an environment variable of the child"));
    sorted.emplace_back(reinterpret_cast<const wchar_t*>(converted->data()), converted->size());
  }
  const auto name_of = [](const std::wstring& entry) {
    // A leading '=' belongs to the name (the hidden per-drive folders "=C:=C:\...").
    return std::wstring_view(entry).substr(0, entry.find(L'=', 1));
  };
  std::stable_sort(sorted.begin(), sorted.end(), [&](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view x = name_of(a), y = name_of(b);
    return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : sorted) {
    block.append(entry);
    block.push_back(L'\0');
  }
  if (sorted.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

Result<UniqueHandle, OsError> new_kill_on_close_job(DWORD more_limits) {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return unexpected(OsError::last());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | more_limits;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    return unexpected(OsError::last());
  }
  return job;
}

Result<void, OsError> run_in_job(HANDLE job, const StartedChild& child) {
  if (::AssignProcessToJobObject(job, child.process.get()) &&
      ::ResumeThread(child.thread.get()) != static_cast<DWORD>(-1)) {
    return {};
  }
  const OsError error = OsError::last();
  ::TerminateProcess(child.process.get(), 1);
  ::WaitForSingleObject(child.process.get(), INFINITE);
  return unexpected(error);
}

Result<StartedChild, OsError> start_child(const ChildStart& start) {
  bool nul = holds_nul(start.argv0);
  for (const std::string& argument : start.arguments) nul = nul || holds_nul(argument);
  if (start.environment) {
    for (const std::string& entry : *start.environment) nul = nul || holds_nul(entry);
  }
  if (nul) return unexpected(OsError::from_code(ERROR_INVALID_PARAMETER));

  std::array<UniqueHandle, 3> streams;
  std::vector<HANDLE> inherited;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (start.without_std_handle[i]) continue;
    TELVO_TRY(streams[i], inheritable_copy(start.std_handles[i]));
    inherited.push_back(streams[i].get());
  }
  TELVO_TRY(auto attribute, HandleListAttribute::make(inherited));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams[0].get();
  startup.StartupInfo.hStdOutput = streams[1].get();
  startup.StartupInfo.hStdError = streams[2].get();
  startup.lpAttributeList = attribute->list();

  TELVO_TRY(std::wstring line, command_line(start.argv0, start.arguments));
  std::wstring block;
  if (start.environment) {
    TELVO_TRY(block, environment_block(*start.environment));
  }
  PROCESS_INFORMATION created{};
  const BOOL ok = ::CreateProcessW(
      start.program.c_str(), line.data(), nullptr, nullptr, TRUE,
      start.creation_flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
      start.environment ? block.data() : nullptr,
      start.working_directory.empty() ? nullptr : start.working_directory.c_str(), &startup.StartupInfo, &created);
  if (!ok) return unexpected(OsError::last());
  return StartedChild{UniqueHandle(created.hProcess), UniqueHandle(created.hThread), created.dwProcessId};
}

}  // namespace telvo::platform::win32
