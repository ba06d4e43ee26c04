#include "orchestrator/environment/steam_apps.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "orchestrator/environment/play_software.hpp"
#include "platform/windows_executable.hpp"

namespace telvo::orchestrator {
namespace {

using platform::join_path_text;

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return core::ascii_lower(c); };
    return lower(x) == lower(y);
  });
}

bool valid_install_dir(std::string_view dir) {
  return !dir.empty() && dir != "." && dir != ".." && dir.find_first_of("/\\:") == std::string_view::npos;
}

bool valid_build_id(std::string_view id) {
  return !id.empty() && id.size() <= 32 && std::all_of(id.begin(), id.end(), core::is_digit);
}

}  // namespace

std::optional<std::string> find_vdf_value(std::string_view text, std::string_view key) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '"') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::optional<std::string> found;
  for (std::size_t i = 1; i < pieces.size(); i += 2) {
    if (pieces[i].size() != key.size() || !ascii_iequals(pieces[i], key)) continue;
    if (i + 2 >= pieces.size()) continue;
    if (found) return std::nullopt;
    found = std::string(pieces[i + 2]);
  }
  return found;
}

SteamAppObservation observe_steam_app(const EnvironmentProbe& probe, const std::vector<std::string>& library_roots,
                                      bool client_present, bool library_list_unreadable,
                                      const ExternalToolDescriptor& target) {
  SteamAppObservation out;
  out.client_present = client_present;
  std::string state = library_list_unreadable ? "unknown" : "missing";
  auto set = [&](const char* next) {
    if (state == "unknown") return;
    if (std::string_view(next) == "incomplete" && state != "missing" && state != "incomplete") return;
    state = next;
  };
  for (const auto& root : library_roots) {
    auto steamapps = parent_path_text(root);
    if (!steamapps) continue;
    const std::string manifest_path = join_path_text(*steamapps, "appmanifest_" + std::string(target.steam_app_id) + ".acf");
    auto manifest = read_steam_metadata(probe, manifest_path);
    if (!manifest) {
      if (manifest.error().is_not_found()) {
        const PathKind left = path_kind(probe, join_path_text(root, target.folder));
        if (left != PathKind::missing && left != PathKind::unreadable) set("incomplete");
      } else {
        set("unknown");
      }
      continue;
    }
    auto install_dir = find_vdf_value(*manifest, "installdir");
    if (!install_dir || !valid_install_dir(*install_dir)) {
      set("unknown");
      continue;
    }
    auto app_id = find_vdf_value(*manifest, "appid");
    if (!app_id || *app_id != target.steam_app_id) {
      set("unknown");
      continue;
    }
    std::string program = join_path_text(root, *install_dir);
    for (std::string_view rest = target.program; !rest.empty();) {
      auto slash = rest.find('/');
      program = join_path_text(program, rest.substr(0, slash));
      rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    }
    auto native = native_path(probe, program);
    bool executable = false;
    if (native) {
      auto check = platform::is_windows_executable(*native);
      if (check) {
        executable = *check;
      } else if (!check.error().is_not_found()) {
        set("unknown");
        continue;
      }
    }
    auto flags = find_vdf_value(*manifest, "StateFlags");
    if (flags && *flags == "4" && executable) {
      out.state = "installed";
      out.executable_path = *native;
      if (auto build = find_vdf_value(*manifest, "buildid"); build && valid_build_id(*build)) out.build_id = *build;
      return out;
    }
    set("incomplete");
  }
  out.state = state;
  return out;
}

SteamAppObservation observe_app(const EnvironmentProbe& probe, const ExternalToolDescriptor& target,
                                const std::optional<std::filesystem::path>& steam_client_program) {
  auto steam = find_steam_library_folders(probe);
  if (!steam) return observe_steam_app(probe, probe.steam_common_fallbacks, false, false, target);
  bool client = path_kind(probe, join_path_text(steam->install_folder, "steam.exe")) == PathKind::file;
  if (!client && steam_client_program) client = core::path_exists(*steam_client_program);
  bool unreadable = false;
  const std::string list = join_path_text(join_path_text(steam->install_folder, "steamapps"), "libraryfolders.vdf");
  if (path_kind(probe, list) != PathKind::missing) unreadable = !read_steam_metadata(probe, list).has_value();
  return observe_steam_app(probe, steam->library_roots, client, unreadable, target);
}

}  // namespace telvo::orchestrator
