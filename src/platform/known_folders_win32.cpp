#include "platform/known_folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace telvo::platform {
namespace {

const KNOWNFOLDERID& folder_id(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::profile: return FOLDERID_Profile;
    case KnownFolder::local_app_data: return FOLDERID_LocalAppData;
    case KnownFolder::roaming_app_data: return FOLDERID_RoamingAppData;
    case KnownFolder::program_files: return FOLDERID_ProgramFiles;
    case KnownFolder::program_files_x86: return FOLDERID_ProgramFilesX86;
    case KnownFolder::program_data: return FOLDERID_ProgramData;
  }
  return FOLDERID_Profile;
}

}  // namespace

std::optional<std::filesystem::path> known_folder_path(KnownFolder folder) {
  wchar_t* path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(folder_id(folder), KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> found;
  if (SUCCEEDED(result) && path != nullptr) found = std::filesystem::path(path);
  ::CoTaskMemFree(path);  // also after a failure
  return found;
}

}  // namespace telvo::platform
