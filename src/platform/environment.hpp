// Reading environment variables and telling absolute paths, for start-up configuration.
//
// Values are the raw bytes of the variable; callers that need Unicode text check UTF-8 validity
// themselves. `EnvLookup` lets start-up code be driven by a fixed table in tests. Reading the
// process environment is safe from any thread as long as nothing sets variables, which this
// program never does.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::platform {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
EnvLookup system_environment();

// A fixed table, for tests.
EnvLookup fixed_environment(std::map<std::string, std::string, std::less<>> values);

// An absolute path on this platform: it begins at the root.
bool is_absolute_path(std::string_view path);

// The first executable regular file named `name` in the folders of PATH, as an absolute path.
// Empty and relative PATH entries are skipped (they would name the working folder); a name with
// a '/' is not looked up. None when nothing is found.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name, const EnvLookup& env);

}  // namespace telvo::platform
