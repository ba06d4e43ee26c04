// Read-only access to the Windows registry facts that environment detection looks at: string
// values (REG_SZ) and the names of a key's direct subkeys, under the local-machine or the
// current-user hive.
//
// On Windows, `WindowsRegistrySource` reads the registry itself (`RegGetValueW` restricted to
// REG_SZ, `RegEnumKeyExW`), in the process's own (64-bit) view: a caller that wants the 32-bit
// view names the "WOW6432Node" path explicitly. Each call opens and closes what it needs.
//
// `system_registry_source` is the registry of the machine: Windows's own, or on Linux, which has
// none, the empty source. Linux has no registry, so there the facts can come from a JSON file of
// the form
//
//   {"HKLM": {"SOFTWARE\\Valve\\Steam": {"values": {"InstallPath": "C:\\Steam"},
//                                         "subkeys": ["Apps"]}},
//    "HKCU": {...}}
//
// read once at start-up (TELVO_REGISTRY_FILE, which stands in for the system's registry on either
// system when it is set), or from nothing at all (the empty source). Key paths and value names
// compare without regard to letter case, as the registry's do. A read never reports an error: a
// missing key or value and a value that is not a string are absent; a string is read whole,
// whatever its length (its size asked for first); trailing NUL characters of a value are removed;
// a listing stops after 4,096 names or at the first name longer than 255 UTF-16 units. Values and
// names are UTF-8, an unpaired surrogate of the registry's UTF-16 as U+FFFD.
//
// Sources are immutable after construction; any thread, through a shared handle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace telvo::json {
class Value;
}

namespace telvo::platform {

enum class RegistryHive : std::uint8_t { LocalMachine = 0, CurrentUser = 1 };

// "HKLM" or "HKCU", as key texts shown to the user begin.
std::string_view registry_hive_short_name(RegistryHive hive);

class RegistrySource {
 public:
  virtual ~RegistrySource() = default;
  virtual std::string_view debug_text() const = 0;
  virtual std::optional<std::string> read_registry_string(RegistryHive hive, std::string_view key_path,
                                                          std::string_view value_name) const = 0;
  virtual std::vector<std::string> list_registry_subkeys(RegistryHive hive, std::string_view key_path) const = 0;
};

// The registry of this Windows machine (Windows only).
class WindowsRegistrySource final : public RegistrySource {
 public:
  std::string_view debug_text() const override { return "WindowsRegistrySource"; }
  std::optional<std::string> read_registry_string(RegistryHive hive, std::string_view key_path,
                                                  std::string_view value_name) const override;
  std::vector<std::string> list_registry_subkeys(RegistryHive hive, std::string_view key_path) const override;
};

// A registry without keys.
class EmptyRegistrySource final : public RegistrySource {
 public:
  std::string_view debug_text() const override { return "EmptyRegistrySource"; }
  std::optional<std::string> read_registry_string(RegistryHive, std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  std::vector<std::string> list_registry_subkeys(RegistryHive, std::string_view) const override { return {}; }
};

// The registry described by a JSON value of the form above. Members of other shapes are
// ignored (a key that is not an object, a subkey name that is not a string).
class JsonRegistrySource final : public RegistrySource {
 public:
  explicit JsonRegistrySource(const json::Value& document);

  std::string_view debug_text() const override { return "JsonRegistrySource"; }
  std::optional<std::string> read_registry_string(RegistryHive hive, std::string_view key_path,
                                                  std::string_view value_name) const override;
  std::vector<std::string> list_registry_subkeys(RegistryHive hive, std::string_view key_path) const override;

 private:
  struct Key {
    std::map<std::string, std::optional<std::string>> values;  // folded name -> text (none: not REG_SZ)
    std::vector<std::string> subkeys;
  };
  const Key* find_key(RegistryHive hive, std::string_view key_path) const;

  std::map<std::string, Key> keys_[2];  // per hive, by folded key path
};

std::shared_ptr<const RegistrySource> empty_registry_source();

// This machine's registry (see above); one shared instance.
std::shared_ptr<const RegistrySource> system_registry_source();

// The registry file: a regular file of at most 64 MiB holding the JSON form above. Fails with
// a one-line reason when it cannot be read, is not JSON, or is not an object.
Result<std::shared_ptr<const RegistrySource>, std::string> read_registry_file(const std::filesystem::path& path);

}  // namespace telvo::platform
