// The Unity lock file on Windows: the editor keeps it open without sharing, so a lock file that
// cannot be opened without sharing is held; the Restart Manager names the processes that have it
// open.
#include "core/windows_api_win32.hpp"
#include <restartmanager.h>

#include <vector>

#include "core/file.hpp"
#include "core/file_win32.hpp"
#include "platform/unity_lockfile.hpp"
#include "platform/win32_support.hpp"

namespace telvo::platform {
namespace {

// The lock file opened with no sharing (and never through a link); none when another handle has
// it open (the editor), it is a link, or it cannot be opened at all.
win32::UniqueHandle open_unshared(const std::filesystem::path& lockfile, DWORD access) {
  auto status = core::link_status(lockfile);
  if (!status || status->type != core::EntryType::File) return {};
  return win32::UniqueHandle(::CreateFileW(core::win32::system_path(lockfile).c_str(), access, 0, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

}  // namespace

UnityLockState probe_unity_lockfile(const std::filesystem::path& lockfile) {
  if (!core::link_status(lockfile)) return UnityLockState::Missing;
  return open_unshared(lockfile, GENERIC_READ).valid() ? UnityLockState::Free : UnityLockState::Held;
}

// Deleted through the unshared handle itself: no editor can open the file between the check and
// the deletion, and the name goes when the handle closes.
void remove_unheld_unity_lockfile(const std::filesystem::path& lockfile) {
  win32::UniqueHandle file = open_unshared(lockfile, GENERIC_READ | DELETE);
  if (!file.valid()) return;
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  (void)::SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

bool process_holds_unity_lockfile(std::uint32_t pid, const std::filesystem::path& lockfile) {
  if (pid == 0) return false;
  auto target = core::link_status(lockfile);
  if (!target || target->type != core::EntryType::File) return false;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS) return false;
  const std::wstring name = core::win32::system_path(lockfile);
  LPCWSTR names[] = {name.c_str()};
  bool holds = false;
  if (::RmRegisterResources(session, 1, names, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    std::vector<RM_PROCESS_INFO> processes(16);
    UINT needed = 0;
    UINT count = static_cast<UINT>(processes.size());
    DWORD reasons = 0;
    DWORD listed = ::RmGetList(session, &needed, &count, processes.data(), &reasons);
    if (listed == ERROR_MORE_DATA) {
      processes.resize(needed);
      count = needed;
      listed = ::RmGetList(session, &needed, &count, processes.data(), &reasons);
    }
    for (UINT i = 0; listed == ERROR_SUCCESS && i < count; ++i) {
      if (processes[i].Process.dwProcessId == pid) holds = true;
    }
  }
  ::RmEndSession(session);
  return holds;
}

}  // namespace telvo::platform
