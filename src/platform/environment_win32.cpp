#include "platform/environment.hpp"

#include "core/windows_api_win32.hpp"
#include <shellapi.h>

#include "core/ascii.hpp"
#include "core/file_win32.hpp"
#include "platform/path_mapper.hpp"
#include "platform/win32_support.hpp"

namespace telvo::platform {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_plain_file(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(core::win32::system_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The UTF-16 value of the variable `name`; none when it is not set.
std::optional<std::wstring> wide_variable(const std::wstring& name) {
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();  // set, and empty
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // the size it needs, with its terminator
  }
}

}  // namespace

EnvLookup system_environment() {
  return [](EnvName name) -> std::optional<std::string> {
    const std::optional<std::wstring> wide_name = win32::utf8_to_utf16(name.text());
    if (!wide_name) return std::nullopt;
    const std::optional<std::wstring> value = wide_variable(*wide_name);
    if (!value) return std::nullopt;
    return win32::utf16_to_utf8(*value);
  };
}

Result<void, OsError> check_program_variables() {
  for (const EnvironmentVariable& variable : kEnvironmentVariables) {
    if (variable.systems == VariableSystems::linux_only) continue;
    const std::optional<std::wstring> wide_name = win32::utf8_to_utf16(variable.name);
    if (!wide_name) continue;
    const std::optional<std::wstring> value = wide_variable(*wide_name);
    if (value && !win32::utf16_to_utf8(*value)) {
      return unexpected(win32::invalid_unicode_error("the environment variable " + std::string(variable.name)));
    }
  }
  return {};
}

Result<std::vector<std::string>, OsError> environment_entries() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return unexpected(win32::last_error());
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    entries.push_back(core::wtf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size())));
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

void settle_local_time_zone() {}

Result<std::vector<std::string>, OsError> program_arguments(int, char**) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return unexpected(win32::last_error());
  std::vector<std::string> arguments;
  std::optional<OsError> refused;
  for (int i = 1; i < count && !refused; ++i) {
    std::optional<std::string> argument = win32::utf16_to_utf8(std::wstring_view(words[i]));
    if (argument) arguments.push_back(std::move(*argument));
    else refused = win32::invalid_unicode_error("argument " + std::to_string(i));
  }
  ::LocalFree(words);
  if (refused) return unexpected(std::move(*refused));
  return arguments;
}

bool same_variable_name(std::string_view a, std::string_view b) { return core::ascii_iequals(a, b); }

std::filesystem::path temporary_folder() {
  const std::optional<std::wstring> folder =
      core::win32::filled_text([](wchar_t* out, DWORD room) { return ::GetTempPathW(room, out); });
  if (!folder) return {};
  return std::filesystem::path(*folder);
}

bool is_absolute_path(std::string_view path) {
  if (is_drive_path(path)) return true;
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

std::optional<std::filesystem::path> find_program_on_path(std::string_view name, const EnvLookup& env) {
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
  auto path = env("PATH");
  if (!path) return std::nullopt;
  const bool has_extension = name.find('.') != std::string_view::npos;
  std::string_view rest = *path;
  while (true) {
    const auto semicolon = rest.find(';');
    const std::string_view entry = rest.substr(0, semicolon);
    if (is_absolute_path(entry)) {
      const std::filesystem::path folder = core::path_from_utf8(entry);
      std::filesystem::path candidate = folder / core::path_from_utf8(name);
      if (is_plain_file(candidate)) return candidate;
      if (!has_extension) {
        candidate += L".exe";
        if (is_plain_file(candidate)) return candidate;
      }
    }
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return std::nullopt;
}

}  // namespace telvo::platform
