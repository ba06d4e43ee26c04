// The built-in descriptors of outside programs known by short ids: programs started from their
// Steam installation folder, and community tools installed from their publishers' release
// downloads; and the key by which the tool hand-off recognises a program path it already knows.
//
// The descriptors are constants for the whole run; lookups hand out references to them. Any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace telvo::orchestrator {

struct ExternalToolDescriptor {
  std::string_view id;
  std::string_view steam_app_id;
  std::string_view folder;        // below the Steam library's common folder
  std::string_view program;       // relative to `folder`, '/'-separated
  std::string_view process_name;  // lower-case image name
};

struct OfficialToolDescriptor {
  std::string_view id;
  std::string_view project_page;      // configuration: empty until verified
  std::string_view download_url;      // configuration: empty until verified
  std::string_view installer_file;
  std::string_view version;
  std::string_view expected_sha256;   // configuration: empty until verified
  std::string_view program;
  std::string_view process_name;
  std::uint64_t expected_size = 0;    // configuration: 0 until verified
  bool elevated = false;
  bool mirror_eligible = false;
};

std::span<const ExternalToolDescriptor> external_tools();
std::span<const OfficialToolDescriptor> official_tools();

// Exact, case-sensitive id match; none for any other id.
const ExternalToolDescriptor* find_external_tool(std::string_view id);
const OfficialToolDescriptor* find_official_tool(std::string_view id);

// The comparison text of a path: its bytes as UTF-8 (ill-formed parts as U+FFFD) with trailing
// '/' removed, but "/" itself kept. Letter case and '\' (a name character here) are kept.
std::string windows_path_key(const std::filesystem::path& path);
bool same_windows_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace telvo::orchestrator
