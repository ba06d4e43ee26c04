#include "project_manager/vpm/manifest.hpp"

#include <charconv>

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/utf16.hpp"

namespace telvo::project_manager::vpm {
namespace {

std::optional<std::string> text_member(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::vector<std::string> object_keys(const json::Object& o, std::string_view key) {
  std::vector<std::string> out;
  if (const json::Value* v = o.find(key); v != nullptr && v->is_object())
    for (const auto& m : v->as_object()) out.push_back(m.key);
  return out;
}

}  // namespace

std::optional<UnityMajorMinor> parse_unity_major_minor(std::string_view text) {
  auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  UnityMajorMinor v;
  auto a = std::from_chars(text.data(), text.data() + dot, v.major);
  auto b = std::from_chars(text.data() + dot + 1, text.data() + text.size(), v.minor);
  if (a.ec != std::errc() || a.ptr != text.data() + dot || b.ec != std::errc() || dot == 0 ||
      b.ptr == text.data() + dot + 1)
    return std::nullopt;
  // A full editor version ("2022.3.22f1") is accepted for its major and minor.
  if (b.ptr != text.data() + text.size() && *b.ptr != '.') return std::nullopt;
  return v;
}

Result<PackageManifest, VpmError> parse_package_manifest(const json::Value& value) {
  if (!value.is_object()) return unexpected(VpmError{"package manifest is not a JSON object"});
  const json::Object& o = value.as_object();
  PackageManifest m;
  auto name = text_member(o, "name");
  if (!name || name->empty()) return unexpected(VpmError{"package manifest has no name"});
  m.name = *name;
  auto version_text = text_member(o, "version");
  if (!version_text) return unexpected(VpmError{"package manifest of " + m.name + " has no version"});
  auto version = parse_version(*version_text);
  if (!version)
    return unexpected(VpmError{"package manifest of " + m.name + " has an invalid version \"" + *version_text + "\""});
  m.version = *version;
  m.display_name = text_member(o, "displayName");
  m.description = text_member(o, "description");
  if (auto unity = text_member(o, "unity")) m.unity = parse_unity_major_minor(*unity);
  if (const json::Value* deps = o.find("vpmDependencies"); deps != nullptr && deps->is_object())
    for (const auto& d : deps->as_object())
      if (d.value.is_string()) m.vpm_dependencies.emplace_back(d.key, d.value.as_string());
  m.zip_url = text_member(o, "url");
  m.zip_sha256 = text_member(o, "zipSHA256");
  m.legacy_folders = object_keys(o, "legacyFolders");
  m.legacy_files = object_keys(o, "legacyFiles");
  if (const json::Value* lp = o.find("legacyPackages"); lp != nullptr && lp->is_array())
    for (const auto& p : lp->as_array())
      if (p.is_string()) m.legacy_packages.push_back(p.as_string());
  if (const json::Value* y = o.find("yanked"); y != nullptr)
    m.yanked = (y->is_bool() && y->as_bool()) || (y->is_string() && !y->as_string().empty());
  return m;
}

Result<std::optional<PackageManifest>, VpmError> read_package_manifest(const std::filesystem::path& path) {
  auto bytes = core::read_file(path, kMaxPackageManifestBytes);
  if (!bytes) {
    if (bytes.error().is_not_found()) return std::optional<PackageManifest>();
    return unexpected(VpmError{"reading " + core::path_utf8_lossy(path) + ": " + bytes.error().to_string()});
  }
  return package_manifest_of_file(*bytes, core::path_utf8_lossy(path));
}

Result<std::optional<PackageManifest>, VpmError> package_manifest_of_file(std::string_view bytes,
                                                                         const std::string& where) {
  if (bytes.find_first_not_of(std::string_view(" \0", 2)) == std::string::npos)
    return std::optional<PackageManifest>();
  auto value = json::parse_published_json(bytes);
  if (!value) return unexpected(VpmError{"parsing " + where + ": " + value.error().to_string()});
  TELVO_TRY(auto manifest, parse_package_manifest(*value));
  return std::optional<PackageManifest>(std::move(manifest));
}

}  // namespace telvo::project_manager::vpm
