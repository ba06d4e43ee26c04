#include "platform/registry_source.hpp"

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_value.hpp"
#include "core/unicode_case.hpp"
#include "core/utf16.hpp"

namespace telvo::platform {
namespace {

constexpr std::size_t kNameBufferUnits = 256;      // a subkey name and its terminator
constexpr std::size_t kMaxSubkeys = 4'096;
constexpr std::uint64_t kMaxRegistryFile = 64ull << 20;

// UTF-16 units of well-formed UTF-8 text.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string fold(std::string_view text) { return core::to_full_lower_case(text); }

int hive_index(RegistryHive hive) { return hive == RegistryHive::LocalMachine ? 0 : 1; }

}  // namespace

std::string_view registry_hive_short_name(RegistryHive hive) {
  return hive == RegistryHive::LocalMachine ? "HKLM" : "HKCU";
}

JsonRegistrySource::JsonRegistrySource(const json::Value& document) {
  if (!document.is_object()) return;
  for (const auto& [hive_name, hive] : document.as_object()) {
    int index = hive_name == "HKLM" ? 0 : hive_name == "HKCU" ? 1 : -1;
    if (index < 0 || !hive.is_object()) continue;
    for (const auto& [key_path, key_value] : hive.as_object()) {
      if (!key_value.is_object()) continue;
      Key key;
      if (const json::Value* values = key_value.get("values"); values != nullptr && values->is_object()) {
        for (const auto& [name, value] : values->as_object()) {
          std::optional<std::string> text;
          if (value.is_string()) text = value.as_string();
          key.values[fold(name)] = std::move(text);
        }
      }
      if (const json::Value* subkeys = key_value.get("subkeys"); subkeys != nullptr && subkeys->is_array()) {
        for (const auto& name : subkeys->as_array())
          if (name.is_string()) key.subkeys.push_back(name.as_string());
      }
      keys_[index][fold(key_path)] = std::move(key);
    }
  }
}

const JsonRegistrySource::Key* JsonRegistrySource::find_key(RegistryHive hive, std::string_view key_path) const {
  const auto& keys = keys_[hive_index(hive)];
  auto it = keys.find(fold(key_path));
  return it == keys.end() ? nullptr : &it->second;
}

std::optional<std::string> JsonRegistrySource::read_registry_string(RegistryHive hive, std::string_view key_path,
                                                                    std::string_view value_name) const {
  const Key* key = find_key(hive, key_path);
  if (key == nullptr) return std::nullopt;
  auto it = key->values.find(fold(value_name));
  if (it == key->values.end() || !it->second) return std::nullopt;
  std::string text = *it->second;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::vector<std::string> JsonRegistrySource::list_registry_subkeys(RegistryHive hive,
                                                                   std::string_view key_path) const {
  std::vector<std::string> names;
  const Key* key = find_key(hive, key_path);
  if (key == nullptr) return names;
  for (const auto& name : key->subkeys) {
    if (names.size() == kMaxSubkeys || utf16_units(name) + 1 > kNameBufferUnits) break;
    names.push_back(name);
  }
  return names;
}

std::shared_ptr<const RegistrySource> empty_registry_source() {
  static const auto source = std::make_shared<const EmptyRegistrySource>();
  return source;
}

Result<std::shared_ptr<const RegistrySource>, std::string> read_registry_file(const std::filesystem::path& path) {
  auto text = core::read_file(path, kMaxRegistryFile);
  if (!text) return unexpected("registry file " + core::path_shown(path) + ": " + text.error().to_string());
  auto document = json::parse_json_value_from_slice(*text);
  if (!document) return unexpected("registry file " + core::path_shown(path) + ": " + document.error().to_string());
  if (!document->is_object()) return unexpected("registry file " + core::path_shown(path) + ": not a JSON object");
  std::shared_ptr<const RegistrySource> source = std::make_shared<const JsonRegistrySource>(*document);
  return source;
}

}  // namespace telvo::platform
