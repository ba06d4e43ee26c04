#include "vpm_fixtures.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace telvo::project_manager::vpm::testing {

// A symbolic link's file type in a Unix mode (S_IFLNK), as ZIP external attributes carry it.
constexpr zip_uint32_t kUnixSymlinkMode = 0120000;

std::string manifest_json(const PkgSpec& s) {
  std::string deps;
  for (const auto& [n, r] : s.deps) deps += (deps.empty() ? "" : ",") + ("\"" + n + "\":\"" + r + "\"");
  std::string out = "{\"name\":\"" + s.name + "\",\"version\":\"" + s.version + "\",\"displayName\":\"" + s.name +
                    " display\",\"vpmDependencies\":{" + deps + "}";
  if (!s.extra_json.empty()) out += "," + s.extra_json;
  return out + "}";
}

std::string listing_json(const std::string& id, const std::string& url, const std::vector<PkgSpec>& versions) {
  std::vector<std::string> names;
  for (const auto& v : versions)
    if (std::find(names.begin(), names.end(), v.name) == names.end()) names.push_back(v.name);
  std::string packages;
  for (const auto& n : names) {
    std::string vers;
    for (const auto& v : versions)
      if (v.name == n) vers += (vers.empty() ? "" : ",") + ("\"" + v.version + "\":" + manifest_json(v));
    packages += (packages.empty() ? "" : ",") + ("\"" + n + "\":{\"versions\":{" + vers + "}}");
  }
  return "{\"id\":\"" + id + "\",\"name\":\"" + id + " name\",\"url\":\"" + url + "\",\"packages\":{" + packages + "}}";
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
               const std::string& link_name, const std::string& link_target) {
  int err = 0;
  zip_t* z = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) throw std::runtime_error("zip_open");
  auto add = [&](const std::string& name, const std::string& content) -> zip_int64_t {
    if (!name.empty() && name.back() == '/') return zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
    // libzip reads the bytes at close time and frees this copy then.
    void* copy = std::malloc(content.size() + 1);
    std::memcpy(copy, content.data(), content.size());
    zip_source_t* src = zip_source_buffer(z, copy, content.size(), 1);
    return zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  };
  for (const auto& [n, c] : entries)
    if (add(n, c) < 0) throw std::runtime_error("zip add " + n);
  if (!link_name.empty()) {
    zip_int64_t idx = add(link_name, link_target);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(kUnixSymlinkMode | 0777) << 16);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
}

void make_project(const std::filesystem::path& root, const std::string& unity,
                  const std::vector<std::pair<std::string, std::string>>& declared,
                  const std::vector<PkgSpec>& locked_and_installed) {
  write_text(root / "ProjectSettings" / "ProjectVersion.txt",
             "m_EditorVersion: " + unity + "\nm_EditorVersionWithRevision: " + unity + " (abc)\n");
  std::string deps, locked;
  for (const auto& [n, v] : declared) deps += (deps.empty() ? "" : ",") + ("\"" + n + "\":{\"version\":\"" + v + "\"}");
  for (const auto& p : locked_and_installed) {
    std::string pd;
    for (const auto& [n, r] : p.deps) pd += (pd.empty() ? "" : ",") + ("\"" + n + "\":\"" + r + "\"");
    locked += (locked.empty() ? "" : ",") + ("\"" + p.name + "\":{\"version\":\"" + p.version + "\",\"dependencies\":{" + pd + "}}");
    write_text(root / "Packages" / p.name / "package.json", manifest_json(p));
  }
  write_text(root / "Packages" / "vpm-manifest.json", "{\"dependencies\":{" + deps + "},\"locked\":{" + locked + "}}");
}

}  // namespace telvo::project_manager::vpm::testing
