// Reading environment variables and telling absolute paths, for start-up configuration.
//
// Every variable is read through an `EnvLookup` (the process environment, or a fixed table in
// tests), by an `EnvName`: a name of the table in platform/environment_variables.hpp, checked when
// the code is compiled, so the program reads no variable that table (and docs/configuration.md) does not
// name. No other code calls getenv or its Windows twins.
//
// Values are the raw bytes of the variable on Linux (callers that need Unicode text check UTF-8
// validity themselves) and its UTF-16 text as UTF-8 on Windows, where variable names are the same
// without regard to letter case. On Windows the arguments and the variables the program reads are
// read strictly, since they name files and programs: one that holds an unpaired surrogate has no
// UTF-8 text, and the program refuses to start with it (program_arguments and
// check_program_variables name it). Variables the program does not read are left alone: children
// get them as they are (environment_entries).
// Reading the process environment is safe from any thread as long as nothing sets variables,
// which this program does only once, before its first thread (settle_local_time_zone).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/environment_variables.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform {

// Called only while compiling, for a name the table does not list: the compiler then refuses the
// call with this function's name in its message.
void variable_missing_from_kEnvironmentVariables();

// The name of a variable of the table; made only from a constant text.
class EnvName {
 public:
  consteval EnvName(const char* name) : name_(name) {
    if (!is_listed_environment_variable(name_)) variable_missing_from_kEnvironmentVariables();
  }
  constexpr std::string_view text() const { return name_; }
  constexpr operator std::string_view() const { return name_; }

 private:
  std::string_view name_;
};

using EnvLookup = std::function<std::optional<std::string>(EnvName name)>;

// The process environment. On Windows a value that is not Unicode text reads as unset.
EnvLookup system_environment();

// A fixed table, for tests.
EnvLookup fixed_environment(std::map<std::string, std::string, std::less<>> values);

// This process's environment as "NAME=value" entries, in the system's order, for handing on to a
// child. On Windows an entry that is not Unicode text (an unpaired surrogate) is kept as it is, in
// generalised UTF-8 (core::wtf8_from_utf16), so that the child gets it back unchanged.
Result<std::vector<std::string>, OsError> environment_entries();

// Called once by the process entry before any thread starts. On Linux, with TZ unset, sets it to
// the zone the C library then uses (":/etc/localtime"): unset, every local-time conversion looks
// at the zone file again (a stat per mktime, which libzip calls for every entry of an archive it
// opens); named, the zone is read once. environment_entries leaves the TZ set here out, so that
// children get the environment as it was. Nothing on Windows, whose C library looks at no file.
void settle_local_time_zone();

// Fails on Windows naming the first variable of kEnvironmentVariables read there whose value is
// not Unicode text; other variables are not looked at. Nothing fails on Linux, where values are
// bytes that their readers check.
Result<void, OsError> check_program_variables();

// The program's arguments after its name, as UTF-8: `argv` on Linux; on Windows the UTF-16
// command line (the runtime's `argv` is in the ANSI code page), failing with the number of the
// first argument that is not Unicode text.
Result<std::vector<std::string>, OsError> program_arguments(int argc, char** argv);

// Whether two names are one variable: the same bytes on Linux, the same without regard to ASCII
// letter case on Windows.
bool same_variable_name(std::string_view a, std::string_view b);

// An absolute path on this platform: it begins at the root on Linux; on Windows it begins with a
// drive letter, a colon and a separator ("C:", "C:/"), or with two separators (a UNC path).
bool is_absolute_path(std::string_view path);

// The folder for temporary files: TMPDIR when it is absolute, else /tmp, on Linux; what Windows
// answers (TMP, TEMP, the profile's Temp folder) on Windows. Empty when Windows has none.
std::filesystem::path temporary_folder();

// The first executable regular file named `name` in the folders of PATH, as an absolute path.
// Empty and relative PATH entries are skipped (they would name the working folder); a name with
// a '/' (on Windows also a '' or ':') is not looked up. On Windows the entries are separated by
// ';' and a name without an extension is looked for with ".exe" added, as CreateProcessW does.
// None when nothing is found.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name, const EnvLookup& env);

}  // namespace telvo::platform
