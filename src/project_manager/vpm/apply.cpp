#include "project_manager/vpm/apply.hpp"

#include <cerrno>
#include <cstdio>
#include <map>
#include <span>
#include <vector>

#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/tree_removal.hpp"
#include "core/utf16.hpp"
#include "formats/zip_archive.hpp"
#include "project_manager/vpm/manifest.hpp"

namespace telvo::project_manager::vpm {
namespace {

namespace fs = std::filesystem;

VpmError io_error(const std::string& what, const core::IoError& error) { return VpmError{what + ": " + error.message}; }

std::string lower_hex(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
  return s;
}

Result<std::string, VpmError> file_sha256(const fs::path& path) {
  auto file = core::open_regular_file(path);
  if (!file) return unexpected(VpmError{"reading " + core::path_utf8_lossy(path) + ": cannot open"});
  auto digest = core::hash_file(*file);
  if (!digest) return unexpected(VpmError{"reading " + core::path_utf8_lossy(path) + ": read error"});
  return digest->hex();
}

Result<void, VpmError> check_digest(const PackageManifest& m, const fs::path& zip) {
  if (!m.zip_sha256 || m.zip_sha256->empty()) return {};
  TELVO_TRY(auto actual, file_sha256(zip));
  if (actual != lower_hex(*m.zip_sha256))
    return unexpected(VpmError{"package " + m.name + "@" + m.version.to_string() +
                               ": archive digest " + actual + " does not match zipSHA256 " + *m.zip_sha256});
  return {};
}

// Whether the cached file opens as a ZIP archive: a torn one (cut off, or emptied by a power loss
// before it was flushed) does not, and is downloaded again rather than refused at every install.
bool opens_as_zip(const fs::path& zip) {
  auto file = core::open_regular_file(zip, core::LinkPolicy::Refuse);
  return file && formats::ZipArchive::open(std::move(file).value()).has_value();
}

// The archive in the package cache, downloaded when missing, when its digest no longer holds or
// when it does not open as a ZIP archive.
Result<fs::path, VpmError> cached_archive(const PackageManifest& m, const ApplyContext& ctx) {
  const std::optional<fs::path> cached = package_cache_path(ctx.home, m);
  if (!cached) return unexpected(VpmError{"package " + m.name + "@" + m.version.to_string() + " has no archive url"});
  const fs::path& zip = *cached;
  const fs::path folder = zip.parent_path();
  std::error_code ec;
  if (fs::is_regular_file(zip, ec) && check_digest(m, zip) && opens_as_zip(zip)) return zip;
  if (!m.zip_url) return unexpected(VpmError{"package " + m.name + "@" + m.version.to_string() + " has no archive url"});
  if (ctx.client == nullptr) return unexpected(VpmError{"no HTTP client to download " + *m.zip_url});
  if (auto made = core::ensure_directories_flushed(folder); !made)
    return unexpected(VpmError{"creating " + core::path_utf8_lossy(folder) + ": " + made.error().to_string()});
  fs::path partial = zip;
  partial += ".part";
  {
    // A leftover (or a name planted there) goes; the download is written into a new file only.
    if (auto cleared = core::remove_file_if_exists(partial); !cleared) {
      return unexpected(io_error("clearing " + core::path_utf8_lossy(partial), cleared.error()));
    }
    auto opened = core::open_new_file(partial, 0666);
    if (!opened) return unexpected(VpmError{"writing " + core::path_utf8_lossy(partial) + ": cannot open"});
    core::File out = std::move(opened).value();
    bool written = true;
    platform::http::HttpRequest req;
    req.url = *m.zip_url;
    req.limits = ctx.download_limits;
    auto got = ctx.client->get_to(req, [&](std::string_view chunk) {
      written = out.write_all(chunk).has_value();
      return written;
    });
    // On the disk before the rename publishes it in the cache.
    const bool flushed = written && out.sync().has_value();
    const bool closed = out.close().has_value();
    if (!got || got->status != 200 || !written || !flushed || !closed) {
      (void)core::remove_file_if_exists(partial);
      if (!got) return unexpected(VpmError{"downloading " + m.name + ": " + got.error().display()});
      if (got->status != 200)
        return unexpected(VpmError{"downloading " + m.name + ": server answered HTTP " + std::to_string(got->status)});
      return unexpected(VpmError{"writing " + core::path_utf8_lossy(partial) + ": write error"});
    }
  }
  if (auto ok = check_digest(m, partial); !ok) {
    (void)core::remove_file_if_exists(partial);
    return unexpected(std::move(ok).error());
  }
  if (auto stored = core::replace_file(partial, zip); !stored) {
    (void)core::remove_file_if_exists(partial);
    return unexpected(io_error("storing " + core::path_utf8_lossy(zip), stored.error()));
  }
  return zip;
}

// What a refusal of the archive means, for the apply's error text.
std::string extraction_failure_text(std::string_view code) {
  if (code == "zip_limit_exceeded") return "the archive has too many entries or too many bytes";
  if (code == "zip_invalid") return "the archive is damaged, or an entry holds more or less than it declares";
  if (code == "zip_unsupported") return "an entry uses a compression method that cannot be read";
  if (code == "zip_encrypted") return "an entry is encrypted";
  if (code == "zip_unsafe_path") return "an entry is a link or special file, or its name is not a safe path";
  if (code == "zip_path_collision") return "two entries name the same file ignoring letter case";
  return "the archive was refused";
}

Result<void, VpmError> copy_tree(const fs::path& from, const fs::path& to) {
  auto entries = core::walk_directory(from);
  if (!entries) return unexpected(VpmError{"reading " + core::path_utf8_lossy(from) + ": " + entries.error().to_string()});
  if (auto made = core::ensure_directories(to); !made) {
    return unexpected(io_error("creating " + core::path_utf8_lossy(to), made.error()));
  }
  for (const auto& e : *entries) {
    // A name shown with U+FFFD would make a file of another name.
    if (core::path_from_utf8(e.relative) != e.relative_path) {
      return unexpected(VpmError{"copying " + e.relative + ": the name is not valid Unicode text"});
    }
    auto target = core::safe_join(to, e.relative, core::LinkPolicy::Refuse);
    if (!target) return unexpected(VpmError{"copying " + e.relative + ": " + target.error().to_string()});
    if (e.type == core::EntryType::Directory) {
      if (auto made = core::ensure_directories(*target); !made) {
        return unexpected(io_error("creating " + core::path_utf8_lossy(*target), made.error()));
      }
    } else if (e.type == core::EntryType::File) {
      auto copied = core::copy_file_checked(from / e.relative_path, *target);
      if (!copied) return unexpected(VpmError{"copying " + e.relative + ": " + copied.error().to_string()});
    }  // links and other entries of a local package are skipped
  }
  return {};
}

// The package manifest at the top of a package archive (`package.json`, named as the file system
// names it, where the project loader will read it); none when the archive holds none.
Result<std::optional<PackageManifest>, VpmError> archive_manifest(const fs::path& zip_path) {
  const std::string where = core::path_utf8_lossy(zip_path);
  auto refused = [&](std::string_view code) {
    return unexpected(VpmError{"reading " + where + ": " + extraction_failure_text(code) + " (" + std::string(code) + ")"});
  };
  auto file = core::open_regular_file(zip_path);
  if (!file) return unexpected(VpmError{"opening " + where + ": " + file.error().to_string()});
  auto archive = formats::ZipArchive::open(std::move(file).value());
  if (!archive) return unexpected(VpmError{"opening " + where + ": " + archive.error().message});
  const formats::ZipExtractionLimits limits;
  auto planned = formats::plan_zip_extraction(*archive, limits, nullptr);
  if (!planned) return refused(planned.error());
  for (const formats::PlannedZipEntry& entry : *planned) {
    if (entry.is_directory || !same_file_name(entry.member_path, "package.json")) continue;
    if (entry.declared_size > kMaxPackageManifestBytes)
      return unexpected(VpmError{"reading " + where + ": its package.json is too large"});
    std::string bytes;
    std::vector<std::uint8_t> buffer(std::size_t{64} << 10);
    std::uint64_t written = 0;
    auto streamed = formats::stream_zip_entry(*archive, entry, limits, written, buffer, nullptr,
                                              [&](std::span<const std::uint8_t> piece) -> Result<void, std::string> {
                                                bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                                                return {};
                                              });
    if (!streamed) return refused(streamed.error());
    // One that is no package manifest names no package, as the project loader reads it.
    auto manifest = package_manifest_of_file(bytes, where + ": package.json");
    return manifest ? std::move(manifest).value() : std::optional<PackageManifest>();
  }
  return std::optional<PackageManifest>();
}

// What is installed as `m`: its local folder, or its archive from the package cache. The
// `package.json` it holds, when that is a package manifest, must name `m` itself, name and
// version, or the package would sit in `Packages/<name>` as another one.
Result<fs::path, VpmError> package_source(const PackageManifest& m, const ApplyContext& ctx) {
  fs::path source;
  std::optional<PackageManifest> held;
  if (m.local_folder) {
    source = *m.local_folder;
    if (auto read = read_package_manifest(source / "package.json")) held = std::move(read).value();
  } else {
    TELVO_TRY(source, cached_archive(m, ctx));
    TELVO_TRY(held, archive_manifest(source));
  }
  if (held && (held->name != m.name || held->version.to_string() != m.version.to_string()))
    return unexpected(VpmError{"package " + m.name + "@" + m.version.to_string() + ": its package.json names " +
                               held->name + "@" + held->version.to_string()});
  return source;
}

// Whether `folder` is a folder that an apply made and marked with the file `mark` in it.
Result<bool, VpmError> holds_mark(const fs::path& folder, std::string_view mark) {
  auto status = core::link_status_if_present(folder);
  if (!status) return unexpected(io_error("looking at " + core::path_utf8_lossy(folder), status.error()));
  if (!*status || (*status)->type != core::EntryType::Directory) return false;
  const fs::path mark_path = folder / core::path_from_utf8(mark);
  auto marked = core::link_status_if_present(mark_path);
  if (!marked) return unexpected(io_error("looking at " + core::path_utf8_lossy(mark_path), marked.error()));
  return *marked && (*marked)->type == core::EntryType::File;
}

Result<bool, VpmError> is_marked_staging(const fs::path& folder) { return holds_mark(folder, kStagingMarkName); }

// Marks an upgrade's old folder as moved aside by an apply (a user's folder of that name never is).
constexpr std::string_view kAsideMarkName = ".telvo-apply-aside";

bool is_marked_aside(const fs::path& folder) {
  auto marked = holds_mark(folder, kAsideMarkName);
  return marked && *marked;
}

// Moves the working folder of package `name` (if any) aside, marked; the aside path, or none when
// there was no folder.
Result<std::optional<fs::path>, VpmError> move_aside_for_upgrade(const fs::path& packages, const std::string& name) {
  const fs::path final_dir = packages / core::path_from_utf8(name);
  auto there = core::link_status_if_present(final_dir);
  if (!there) return unexpected(io_error("looking at " + core::path_utf8_lossy(final_dir), there.error()));
  if (!*there) return std::optional<fs::path>();
  const fs::path aside = package_aside_path(packages, name);
  if (auto status = core::link_status_if_present(aside); !status || *status) {
    if (!status || !is_marked_aside(aside)) {
      return unexpected(VpmError{"refusing to move " + name + " aside to " + core::path_utf8_lossy(aside) +
                                 ": something else is there"});
    }
    if (auto cleared = core::remove_tree_no_follow(aside); !cleared) {
      return unexpected(io_error("clearing " + core::path_utf8_lossy(aside), cleared.error()));
    }
  }
  const fs::path mark = final_dir / core::path_from_utf8(kAsideMarkName);
  if (auto cleared = core::remove_file_if_exists(mark); !cleared) {
    return unexpected(io_error("marking " + core::path_utf8_lossy(final_dir), cleared.error()));
  }
  if (auto marked = core::create_new_file(mark); !marked) {
    return unexpected(io_error("marking " + core::path_utf8_lossy(final_dir), marked.error()));
  }
  if (auto moved = core::rename_path(final_dir, aside); !moved) {
    (void)core::remove_file(mark);
    return unexpected(io_error("moving aside " + core::path_utf8_lossy(final_dir), moved.error()));
  }
  return std::optional<fs::path>(aside);
}

fs::path staging_folder(const UnityProject& project, const std::string& name) {
  return project.root / "Packages" / core::path_from_utf8("." + name + ".tmp");
}

// The staging name of a package is free, or a staging folder of ours; a user's folder of that name
// stops the apply.
Result<void, VpmError> check_staging_folder(const UnityProject& project, const std::string& name) {
  const fs::path staging = staging_folder(project, name);
  auto status = core::link_status_if_present(staging);
  if (!status) return unexpected(io_error("looking at " + core::path_utf8_lossy(staging), status.error()));
  if (!*status) return {};
  TELVO_TRY(const bool ours, is_marked_staging(staging));
  if (ours) return {};
  return unexpected(VpmError{"refusing to stage " + name + " in " + core::path_utf8_lossy(staging) +
                             ": it is not a staging folder of an apply"});
}

Result<void, VpmError> install_package(const PackageManifest& m, const fs::path& source, const UnityProject& project) {
  if (!is_safe_package_name(m.name)) return unexpected(VpmError{"refusing package name \"" + m.name + "\""});
  const fs::path packages = project.root / "Packages";
  const fs::path staging = staging_folder(project, m.name);
  const fs::path final_dir = packages / core::path_from_utf8(m.name);
  TELVO_TRY_VOID(check_staging_folder(project, m.name));
  if (auto cleared = core::remove_tree_no_follow(staging); !cleared) {
    return unexpected(io_error("clearing " + core::path_utf8_lossy(staging), cleared.error()));
  }
  if (m.local_folder) {
    if (auto made = core::create_new_directory(staging, 0777); !made)
      return unexpected(io_error("creating " + core::path_utf8_lossy(staging), made.error()));
    if (auto marked = core::create_new_file(staging / core::path_from_utf8(kStagingMarkName)); !marked)
      return unexpected(io_error("marking " + core::path_utf8_lossy(staging), marked.error()));
    TELVO_TRY_VOID(copy_tree(source, staging));
  } else {
    if (auto ok = extract_package_zip(source, staging, {}, kStagingMarkName); !ok) {
      (void)core::remove_tree_no_follow(staging);
      return unexpected(std::move(ok).error());
    }
  }
  // The staged files and folders are on the disk before the rename publishes them (on Windows
  // each file is flushed, and the move writes through).
  if (auto flushed = core::sync_file_system(staging); !flushed) {
    (void)core::remove_tree_no_follow(staging);
    return unexpected(io_error("flushing " + core::path_utf8_lossy(staging), flushed.error()));
  }
  // The working package is moved aside, never removed, until the new one has its name: a stop
  // between the two renames leaves it aside, and the next load of the project puts it back.
  TELVO_TRY(const std::optional<fs::path> aside, move_aside_for_upgrade(packages, m.name));
  if (auto installed = core::rename_path(staging, final_dir); !installed) {
    if (aside) (void)core::rename_path(*aside, final_dir);
    return unexpected(io_error("installing " + core::path_utf8_lossy(final_dir), installed.error()));
  }
  // The mark goes once the folder has its name: an apply cut short before leaves a dot file Unity
  // does not import, never an unmarked staging folder.
  const fs::path mark = final_dir / core::path_from_utf8(kStagingMarkName);
  if (auto unmarked = core::remove_file(mark); !unmarked)
    return unexpected(io_error("removing " + core::path_utf8_lossy(mark), unmarked.error()));
  // The new name is on the disk before the manifest that locks the new version.
  if (auto flushed = core::sync_directory(packages); !flushed) {
    return unexpected(io_error("flushing " + core::path_utf8_lossy(packages), flushed.error()));
  }
  if (aside) {
    if (auto removed = core::remove_tree_no_follow(*aside); !removed) {
      return unexpected(io_error("removing " + core::path_utf8_lossy(*aside), removed.error()));
    }
  }
  return {};
}

// What is at `Packages/<name>` may be replaced or removed only when it is that package's folder: a
// folder (not a link) whose `package.json` names the package, or, without a readable one, a
// folder the project's lock records as that package.
Result<void, VpmError> check_package_folder(const UnityProject& project, const std::string& name) {
  const fs::path folder = project.root / "Packages" / core::path_from_utf8(name);
  auto status = core::link_status_if_present(folder);
  if (!status) return unexpected(io_error("looking at " + core::path_utf8_lossy(folder), status.error()));
  if (!*status) return {};
  auto refused = [&](const std::string& why) {
    return unexpected(VpmError{"refusing to replace " + core::path_utf8_lossy(folder) + ": " + why});
  };
  if ((*status)->type != core::EntryType::Directory) return refused("it is not the package folder of " + name);
  // The folder the file system opens by that name must have it (not on Windows a trailing dot's).
  auto form = core::final_relative_path(project.root, "Packages/" + name);
  if (!form) return refused(form.error().to_string());
  if (!*form || !same_file_name(**form, "Packages/" + name)) return refused("it is " + form->value_or("another folder"));
  auto manifest = read_package_manifest(folder / "package.json");
  if (manifest && *manifest) {
    if ((*manifest)->name == name) return {};
    return refused("it holds the package " + (*manifest)->name);
  }
  if (project.locked_package(name) != nullptr) return {};
  return refused("it is not the package folder of " + name);
}

// The package name in a folder name ".<name><suffix>" an apply gives its staging (".tmp") and aside
// (".old") folders; none for any other name.
std::optional<std::string_view> dotted_package_name(std::string_view folder_name, std::string_view suffix) {
  if (folder_name.size() < suffix.size() + 2 || folder_name.front() != '.' || !folder_name.ends_with(suffix))
    return std::nullopt;
  const std::string_view name = folder_name.substr(1, folder_name.size() - suffix.size() - 1);
  if (!is_safe_package_name(name)) return std::nullopt;
  return name;
}

// A temporary an earlier, interrupted apply left in `Packages/`: a folder named ".<name>.tmp" for
// a package name, as install_package names them, holding the staging mark. Nothing else is taken
// for one.
bool is_leftover_temporary(const core::DirectoryEntry& entry) {
  if (entry.type && *entry.type != core::EntryType::Directory) return false;
  return dotted_package_name(entry.name, ".tmp").has_value();
}

// Best effort: a temporary that cannot be removed now is tried again by the next apply.
void remove_leftover_temporaries(const UnityProject& project) {
  const fs::path packages = project.root / "Packages";
  auto entries = core::list_directory(packages);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!is_leftover_temporary(entry)) continue;
    const fs::path path = packages / entry.file_name;
    auto marked = is_marked_staging(path);
    if (marked && *marked) (void)core::remove_tree_no_follow(path);
  }
}

// A listed legacy path still names, as the file system opens it, what the listing named: that
// very form, nothing within a package folder the change set installs or keeps; none when it is
// gone.
Result<std::optional<fs::path>, VpmError> recheck_legacy_path(const UnityProject& project, const ChangeSet& changes,
                                                             const std::string& path, const std::string& owner) {
  auto refused = [&](const std::string& why) {
    return unexpected(VpmError{"refusing legacy path \"" + path + "\" of " + owner + ": " + why});
  };
  auto form = resolve_legacy_path(project.root, path);
  if (!form) return refused(form.error());
  if (!*form) return std::optional<fs::path>();
  if (**form != path) return refused("it names " + **form);
  if (is_within_kept_package(project, changes, path)) return refused("it lies within a package folder that stays");
  auto joined = core::safe_join(project.root, path, core::LinkPolicy::Refuse);
  if (!joined) return refused(joined.error().to_string());
  return std::optional<fs::path>(std::move(joined).value());
}

Result<void, VpmError> remove_legacy_path(const UnityProject& project, const ChangeSet& changes,
                                          const std::string& path, const std::string& owner) {
  TELVO_TRY(const std::optional<fs::path> there, recheck_legacy_path(project, changes, path, owner));
  if (!there) return {};
  if (auto removed = core::remove_tree_no_follow(*there); !removed) {
    return unexpected(io_error("deleting " + core::path_utf8_lossy(*there), removed.error()));
  }
  return {};
}

Result<void, VpmError> remove_relative(const UnityProject& project, const std::string& relative) {
  auto path = core::safe_join(project.root, relative, core::LinkPolicy::Refuse);
  if (!path) return unexpected(VpmError{"refusing to delete \"" + relative + "\": " + path.error().to_string()});
  if (auto removed = core::remove_tree_flushed(*path); !removed) {
    return unexpected(io_error("deleting " + core::path_utf8_lossy(*path), removed.error()));
  }
  return {};
}

Result<void, VpmError> write_json(const fs::path& path, const json::Object& doc) {
  if (auto ok = core::write_file_atomic(path, json::to_pretty_string(doc) + "\n"); !ok)
    return unexpected(VpmError{"writing " + core::path_utf8_lossy(path) + ": " + ok.error().to_string()});
  return {};
}

Result<void, VpmError> save_manifests(const ChangeSet& changes, const UnityProject& project) {
  json::Object doc = project.vpm_manifest;
  json::Object deps = doc.find("dependencies") && doc.find("dependencies")->is_object()
                          ? doc.find("dependencies")->as_object()
                          : json::Object();
  json::Object locked = doc.find("locked") && doc.find("locked")->is_object() ? doc.find("locked")->as_object()
                                                                              : json::Object();
  for (const auto& n : changes.undeclare) deps.remove(n);
  for (const auto& [n, v] : changes.declare) {
    json::Object entry;
    entry.set("version", v);
    deps.set(n, std::move(entry));
  }
  for (const auto& [name, change] : changes.packages) {
    if (!change.install) {
      locked.remove(name);
      deps.remove(name);
      continue;
    }
    if (!change.package) continue;
    json::Object entry;
    entry.set("version", change.package->version.to_string());
    json::Object entry_deps;
    for (const auto& [d, r] : change.package->vpm_dependencies) entry_deps.set(d, r);
    entry.set("dependencies", std::move(entry_deps));
    locked.set(name, std::move(entry));
  }
  doc.set("dependencies", std::move(deps));
  doc.set("locked", std::move(locked));
  const fs::path packages = project.root / "Packages";
  if (auto made = core::ensure_directories(packages); !made)
    return unexpected(VpmError{"creating " + core::path_utf8_lossy(packages) + ": " + made.error().to_string()});
  TELVO_TRY_VOID(write_json(packages / "vpm-manifest.json", doc));

  const fs::path unity_manifest = packages / "manifest.json";
  auto bytes = core::read_file(unity_manifest, 16ull << 20);
  if (!bytes) {
    if (bytes.error().is_not_found()) return {};
    return unexpected(VpmError{"reading " + core::path_utf8_lossy(unity_manifest) + ": " + bytes.error().to_string()});
  }
  auto value = json::parse_published_json(*bytes);  // Unity's file
  if (!value || !value->is_object())
    return unexpected(VpmError{"parsing " + core::path_utf8_lossy(unity_manifest) + ": " +
                               (value ? std::string("not a JSON object") : value.error().to_string())});
  json::Object unity = std::move(value->as_object());
  json::Value* unity_deps = unity.find("dependencies");
  if (unity_deps == nullptr || !unity_deps->is_object()) return {};
  bool changed = false;
  for (const auto& [name, change] : changes.packages) changed |= unity_deps->as_object().remove(name);
  if (!changed) return {};
  return write_json(unity_manifest, unity);
}

}  // namespace

fs::path package_aside_path(const fs::path& packages, std::string_view name) {
  return packages / core::path_from_utf8("." + std::string(name) + ".old");
}

void recover_interrupted_upgrades(const fs::path& project_root) {
  const fs::path packages = project_root / "Packages";
  auto entries = core::list_directory(packages);
  if (!entries) return;
  bool changed = false;
  for (const core::DirectoryEntry& entry : *entries) {
    const std::optional<std::string_view> name = dotted_package_name(entry.name, ".old");
    if (!name) continue;
    const fs::path aside = packages / entry.file_name;
    if (!is_marked_aside(aside)) continue;
    const fs::path final_dir = packages / core::path_from_utf8(*name);
    auto there = core::link_status_if_present(final_dir);
    if (!there) continue;
    if (*there) {
      (void)core::remove_tree_no_follow(aside);  // the new one has its name: the old one goes
    } else if (core::rename_path(aside, final_dir)) {
      (void)core::remove_file(final_dir / core::path_from_utf8(kAsideMarkName));
      changed = true;
    }
  }
  if (changed) (void)core::sync_directory(packages);
}

std::optional<fs::path> package_cache_path(const fs::path& home, const PackageManifest& m) {
  const bool has_digest = m.zip_sha256 && !m.zip_sha256->empty();
  if (!has_digest && !m.zip_url) return std::nullopt;
  const std::string key = has_digest ? "sha256:" + lower_hex(*m.zip_sha256) : "url:" + *m.zip_url;
  return home / "PackageCache" / core::path_from_utf8(m.name) /
         core::path_from_utf8(m.version.to_string() + "-" + core::sha256_hex(key).substr(0, 32) + ".zip");
}

Result<void, VpmError> extract_package_zip(const fs::path& zip_path, const fs::path& target,
                                           const formats::ZipExtractionLimits& limits, std::string_view mark) {
  auto refused = [&](std::string_view code) {
    return unexpected(VpmError{"extracting " + core::path_utf8_lossy(zip_path) + ": " + extraction_failure_text(code) +
                               " (" + std::string(code) + ")"});
  };
  auto file = core::open_regular_file(zip_path);
  if (!file) return unexpected(VpmError{"opening " + core::path_utf8_lossy(zip_path) + ": " + file.error().to_string()});
  auto archive = formats::ZipArchive::open(std::move(file).value());
  if (!archive) return unexpected(VpmError{"opening " + core::path_utf8_lossy(zip_path) + ": " + archive.error().message});
  // Nothing is written before every entry has passed the planning pass.
  auto planned = formats::plan_zip_extraction(*archive, limits, nullptr);
  if (!planned) return refused(planned.error());

  if (auto made = core::create_new_directory(target, 0777); !made) {
    // An existing folder is told apart from an existing file, as the creation always answered.
    bool folder = false;
    if (made.error().os_code == EEXIST) {
      const auto there = core::file_status(target);
      folder = there && there->type == core::EntryType::Directory;
    }
    const std::string why = folder ? "it exists already" : made.error().message;
    return unexpected(VpmError{"creating " + core::path_utf8_lossy(target) + ": " + why});
  }
  // A refused or failed extraction leaves nothing behind.
  struct RemoveOnFailure {
    const fs::path& path;
    bool armed = true;
    ~RemoveOnFailure() {
      if (armed) (void)core::remove_tree_no_follow(path);
    }
  } cleanup{target};
  if (!mark.empty()) {
    if (auto marked = core::create_new_file(target / core::path_from_utf8(mark)); !marked)
      return unexpected(io_error("marking " + core::path_utf8_lossy(target), marked.error()));
  }

  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  std::uint64_t written = 0;
  for (const formats::PlannedZipEntry& entry : *planned) {
    const fs::path dest = target / core::path_from_utf8(entry.member_path);
    if (entry.is_directory) {
      if (auto made = core::ensure_directories(dest); !made) {
        return unexpected(io_error("creating " + core::path_utf8_lossy(dest), made.error()));
      }
      continue;
    }
    if (auto made = core::ensure_directories(dest.parent_path()); !made) {
      return unexpected(io_error("creating " + core::path_utf8_lossy(dest.parent_path()), made.error()));
    }
    auto out = core::open_new_file(dest);
    if (!out) return unexpected(VpmError{"writing " + core::path_utf8_lossy(dest) + ": " + out.error().to_string()});
    auto streamed = formats::stream_zip_entry(
        *archive, entry, limits, written, buffer, nullptr,
        [&](std::span<const std::uint8_t> piece) -> Result<void, std::string> {
          if (!out->write_all(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size())))
            return unexpected(std::string("write_failed"));
          return {};
        });
    if (!streamed) {
      if (streamed.error() == "write_failed") return unexpected(VpmError{"writing " + core::path_utf8_lossy(dest) + ": write error"});
      return refused(streamed.error());
    }
    if (auto closed = out->close(); !closed)
      return unexpected(VpmError{"writing " + core::path_utf8_lossy(dest) + ": " + closed.error().to_string()});
  }
  cleanup.armed = false;
  return {};
}

Result<void, VpmError> apply_change_set(const ChangeSet& changes, const UnityProject& project,
                                        const ApplyContext& context) {
  // Every path is checked before anything changes.
  for (const auto& [name, change] : changes.packages) {
    if (!is_safe_package_name(name)) return unexpected(VpmError{"refusing package name \"" + name + "\""});
    if (!change.install || change.package) TELVO_TRY_VOID(check_package_folder(project, name));
  }
  for (const auto* list : {&changes.legacy_files, &changes.legacy_folders})
    for (const auto& [path, owner] : *list) TELVO_TRY_VOID(recheck_legacy_path(project, changes, path, owner));

  // Every package's source is fetched and checked, and its staging name found free or ours, before
  // anything in the project changes.
  std::map<std::string, fs::path> sources;
  for (const auto& [name, change] : changes.packages) {
    if (!change.install || !change.package) continue;
    TELVO_TRY(fs::path source, package_source(*change.package, context));
    TELVO_TRY_VOID(check_staging_folder(project, name));
    sources.emplace(name, std::move(source));
  }

  recover_interrupted_upgrades(project.root);
  remove_leftover_temporaries(project);
  for (const auto& [name, change] : changes.packages)
    if (change.install && change.package) TELVO_TRY_VOID(install_package(*change.package, sources.at(name), project));
  for (const auto& [name, change] : changes.packages)
    if (!change.install) TELVO_TRY_VOID(remove_relative(project, "Packages/" + name));
  for (const auto* list : {&changes.legacy_files, &changes.legacy_folders})
    for (const auto& [path, owner] : *list) TELVO_TRY_VOID(remove_legacy_path(project, changes, path, owner));
  return save_manifests(changes, project);
}

}  // namespace telvo::project_manager::vpm
