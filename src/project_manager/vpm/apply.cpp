#include "project_manager/vpm/apply.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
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

// Marks an upgrade's old folder as moved aside by an apply (a user's folder of that name never is).
constexpr std::string_view kAsideMarkName = ".telvo-apply-aside";

bool is_marked_aside(const fs::path& folder) {
  auto marked = holds_mark(folder, kAsideMarkName);
  return marked && *marked;
}

fs::path staging_folder(const UnityProject& project, const std::string& name) {
  return project.root / "Packages" / core::path_from_utf8("." + name + ".tmp");
}

// Makes the staging folder of `m` (marked first), fills it from `source` and flushes it, so that
// the rename that publishes it publishes whole files; a failure leaves no staging folder.
Result<void, VpmError> stage_package(const PackageManifest& m, const fs::path& source, const UnityProject& project) {
  const fs::path staging = staging_folder(project, m.name);
  auto staged = [&]() -> Result<void, VpmError> {
    if (m.local_folder) {
      if (auto made = core::create_new_directory(staging, 0777); !made)
        return unexpected(io_error("creating " + core::path_utf8_lossy(staging), made.error()));
      if (auto marked = core::create_new_file(staging / core::path_from_utf8(kStagingMarkName)); !marked)
        return unexpected(io_error("marking " + core::path_utf8_lossy(staging), marked.error()));
      TELVO_TRY_VOID(copy_tree(source, staging));
    } else {
      TELVO_TRY_VOID(extract_package_zip(source, staging, {}, kStagingMarkName));
    }
    // The staged files and folders are on the disk before the rename publishes them (on Windows
    // each file is flushed, and the move writes through).
    if (auto flushed = core::sync_file_system(staging); !flushed)
      return unexpected(io_error("flushing " + core::path_utf8_lossy(staging), flushed.error()));
    return {};
  }();
  if (!staged) (void)core::remove_tree_no_follow(staging);
  return staged;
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
  // A folder named in another letter case (where the file system ignores it) is the package's
  // only by its package.json: the lock records the name, not that folder.
  if (!(*form)->ends_with("/" + name)) return refused("it is " + **form + ", whose package.json does not name " + name);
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

// The bytes of a project file, none when it is missing.
Result<std::optional<std::string>, VpmError> read_project_file(const fs::path& path) {
  auto bytes = core::read_file(path, 16ull << 20);
  if (bytes) return std::optional<std::string>(std::move(bytes).value());
  if (bytes.error().is_not_found()) return std::optional<std::string>();
  return unexpected(VpmError{"reading " + core::path_utf8_lossy(path) + ": " + bytes.error().to_string()});
}

// The two manifests an apply writes, as they are and as the change set leaves them; an `after`
// equal to `before` is not written. Unity's `Packages/manifest.json` keeps every member; only
// `dependencies` entries of touched packages go, as those packages now live in `Packages`.
struct ManifestTexts {
  std::optional<std::string> lock_before, lock_after, unity_before, unity_after;
};

Result<ManifestTexts, VpmError> planned_manifests(const ChangeSet& changes, const UnityProject& project) {
  const fs::path packages = project.root / "Packages";
  ManifestTexts out;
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
  TELVO_TRY(out.lock_before, read_project_file(packages / "vpm-manifest.json"));
  out.lock_after = json::to_pretty_string(json::Value(std::move(doc))) + "\n";

  const fs::path unity_manifest = packages / "manifest.json";
  TELVO_TRY(out.unity_before, read_project_file(unity_manifest));
  out.unity_after = out.unity_before;
  if (!out.unity_before) return out;
  auto value = json::parse_published_json(*out.unity_before);  // Unity's file
  if (!value || !value->is_object())
    return unexpected(VpmError{"parsing " + core::path_utf8_lossy(unity_manifest) + ": " +
                               (value ? std::string("not a JSON object") : value.error().to_string())});
  json::Object unity = std::move(value->as_object());
  json::Value* unity_deps = unity.find("dependencies");
  if (unity_deps == nullptr || !unity_deps->is_object()) return out;
  bool changed = false;
  for (const auto& [name, change] : changes.packages) changed |= unity_deps->as_object().remove(name);
  if (changed) out.unity_after = json::to_pretty_string(json::Value(std::move(unity))) + "\n";
  return out;
}

// ---- The apply as one transaction -----------------------------------------------------------
//
// Before its first change to `Packages/` an apply writes its intent, `Packages/.telvo-apply-intent.json`
// (flushed): the packages whose folders it replaces, installs or removes, the legacy paths it
// takes away (each moved, in list order, to `Packages/.telvo-apply-removed/<index>`), and both
// manifests as they are and as the apply leaves them. Its phase says which way a stop is finished:
//   "apply"  the folders are being moved: a stop is rolled back, every folder and path put back;
//   "commit" every move is made and flushed: a stop is rolled forward, the manifests written and
//            what was moved away removed.
// The intent goes last. The staging, aside and removal names it covers were found free before it
// was written, so what is found at them later is the apply's own. Every folder an apply moves away
// keeps its mark (`.telvo-apply-aside`) until its last other entry is gone, and a new package
// folder keeps its staging mark until the commit, so the roll-back tells the new folder that took
// a package's name from the one it replaced.

constexpr std::string_view kIntentName = ".telvo-apply-intent.json";
constexpr std::string_view kRemovedFolderName = ".telvo-apply-removed";
constexpr std::string_view kPhaseApply = "apply";
constexpr std::string_view kPhaseCommit = "commit";

struct IntentPackage {
  std::string name;
  bool install = true;  // a new folder comes in (else the folder only goes)
};

struct ApplyIntent {
  std::string phase;
  std::vector<IntentPackage> packages;
  std::vector<std::string> legacy;  // project-relative paths; the i-th moves to removed/<i>
  ManifestTexts manifests;
};

fs::path intent_path(const fs::path& packages) { return packages / core::path_from_utf8(std::string(kIntentName)); }
fs::path removed_folder(const fs::path& packages) {
  return packages / core::path_from_utf8(std::string(kRemovedFolderName));
}

json::Value optional_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

std::string intent_text(const ApplyIntent& intent) {
  json::Object doc;
  doc.set("phase", intent.phase);
  json::Array packages;
  for (const IntentPackage& p : intent.packages) {
    json::Object entry;
    entry.set("name", p.name);
    entry.set("install", p.install);
    packages.emplace_back(std::move(entry));
  }
  doc.set("packages", std::move(packages));
  json::Array legacy;
  for (const std::string& path : intent.legacy) legacy.emplace_back(path);
  doc.set("legacy", std::move(legacy));
  doc.set("lockBefore", optional_text(intent.manifests.lock_before));
  doc.set("lockAfter", optional_text(intent.manifests.lock_after));
  doc.set("unityBefore", optional_text(intent.manifests.unity_before));
  doc.set("unityAfter", optional_text(intent.manifests.unity_after));
  return json::to_compact_string(json::Value(std::move(doc))) + "\n";
}

// The intent read back; none when there is none; an error for one that is not an intent of ours.
Result<std::optional<ApplyIntent>, VpmError> read_intent(const fs::path& packages) {
  const fs::path path = intent_path(packages);
  TELVO_TRY(const std::optional<std::string> text, read_project_file(path));
  if (!text) return std::optional<ApplyIntent>();
  auto refused = [&] { return unexpected(VpmError{core::path_utf8_lossy(path) + " is not an apply's intent"}); };
  auto value = json::parse_published_json(*text);
  if (!value || !value->is_object()) return refused();
  const json::Object& doc = value->as_object();
  ApplyIntent intent;
  const json::Value* phase = doc.find("phase");
  if (phase == nullptr || !phase->is_string()) return refused();
  intent.phase = phase->as_string();
  if (intent.phase != kPhaseApply && intent.phase != kPhaseCommit) return refused();
  const json::Value* packages_value = doc.find("packages");
  const json::Value* legacy = doc.find("legacy");
  if (packages_value == nullptr || !packages_value->is_array() || legacy == nullptr || !legacy->is_array())
    return refused();
  for (const json::Value& entry : packages_value->as_array()) {
    const json::Value* name = entry.get("name");
    const json::Value* install = entry.get("install");
    if (name == nullptr || !name->is_string() || !is_safe_package_name(name->as_string()) || install == nullptr ||
        !install->is_bool())
      return refused();
    intent.packages.push_back(IntentPackage{name->as_string(), install->as_bool()});
  }
  for (const json::Value& path : legacy->as_array()) {
    if (!path.is_string() || legacy_project_path(path.as_string()) != path.as_string()) return refused();
    intent.legacy.push_back(path.as_string());
  }
  for (auto [key, slot] :
       {std::pair{"lockBefore", &intent.manifests.lock_before}, std::pair{"lockAfter", &intent.manifests.lock_after},
        std::pair{"unityBefore", &intent.manifests.unity_before},
        std::pair{"unityAfter", &intent.manifests.unity_after}}) {
    const json::Value* text_value = doc.find(key);
    if (text_value == nullptr || !(text_value->is_null() || text_value->is_string())) return refused();
    if (text_value->is_string()) *slot = text_value->as_string();
  }
  return std::optional<ApplyIntent>(std::move(intent));
}

Result<void, VpmError> write_intent(const fs::path& packages, const ApplyIntent& intent) {
  if (auto written = core::write_file_atomic(intent_path(packages), intent_text(intent)); !written)
    return unexpected(io_error("writing " + core::path_utf8_lossy(intent_path(packages)), written.error()));
  return {};
}

// Brings a project file from `from` to `text` (none: no file), flushed: nothing when it holds
// `text` already, nor when it holds anything but `from` (another program's change since, which
// stays; the listings then tell where lock and folders disagree).
Result<void, VpmError> put_project_file(const fs::path& path, const std::optional<std::string>& from,
                                        const std::optional<std::string>& text) {
  TELVO_TRY(const std::optional<std::string> now, read_project_file(path));
  if (now == text || now != from) return {};
  auto done = text ? core::write_file_atomic(path, *text) : core::remove_file_flushed(path);
  if (!done) return unexpected(io_error("writing " + core::path_utf8_lossy(path), done.error()));
  return {};
}

Result<void, VpmError> renamed(const fs::path& from, const fs::path& to) {
  if (auto moved = core::rename_path(from, to); !moved)
    return unexpected(
        io_error("moving " + core::path_utf8_lossy(from) + " to " + core::path_utf8_lossy(to), moved.error()));
  return {};
}

Result<void, VpmError> flushed(const fs::path& folder) {
  if (auto done = core::sync_directory(folder); !done)
    return unexpected(io_error("flushing " + core::path_utf8_lossy(folder), done.error()));
  return {};
}

Result<bool, VpmError> exists_here(const fs::path& path) {
  auto status = core::link_status_if_present(path);
  if (!status) return unexpected(io_error("looking at " + core::path_utf8_lossy(path), status.error()));
  return status->has_value();
}

// Removes a folder an apply moved away, its mark `mark` last, so that a stop part-way leaves a
// folder still marked as the apply's own.
Result<void, VpmError> remove_marked_tree(const fs::path& folder, std::string_view mark) {
  auto entries = core::list_directory(folder);
  if (!entries) {
    if (entries.error().is_not_found()) return {};
    return unexpected(io_error("listing " + core::path_utf8_lossy(folder), entries.error()));
  }
  for (const core::DirectoryEntry& entry : *entries) {
    if (entry.name == mark) continue;
    if (auto removed = core::remove_tree_no_follow(folder / entry.file_name); !removed)
      return unexpected(io_error("removing " + core::path_utf8_lossy(folder / entry.file_name), removed.error()));
  }
  if (auto removed = core::remove_file_if_exists(folder / core::path_from_utf8(mark)); !removed)
    return unexpected(io_error("removing " + core::path_utf8_lossy(folder), removed.error()));
  if (auto removed = core::remove_empty_directory(folder); !removed)
    return unexpected(io_error("removing " + core::path_utf8_lossy(folder), removed.error()));
  return {};
}

// Marks the folder at `from` as the apply's own and moves it to `to`; a failed move takes the mark
// out again.
Result<void, VpmError> move_marked(const fs::path& from, const fs::path& to) {
  const fs::path mark = from / core::path_from_utf8(kAsideMarkName);
  if (auto cleared = core::remove_file_if_exists(mark); !cleared)
    return unexpected(io_error("marking " + core::path_utf8_lossy(from), cleared.error()));
  if (auto marked = core::create_new_file(mark); !marked)
    return unexpected(io_error("marking " + core::path_utf8_lossy(from), marked.error()));
  if (auto moved = renamed(from, to); !moved) {
    (void)core::remove_file(mark);
    return moved;
  }
  return {};
}

// Whether the folder at `folder` may be taken for package `name`: its `package.json` names it, or,
// without a readable one, `locked` says the project records it.
bool folder_holds_package(const fs::path& folder, std::string_view name, bool locked) {
  auto manifest = read_package_manifest(folder / "package.json");
  if (manifest && *manifest) return (*manifest)->name == name;
  return locked;
}

bool lock_records(const fs::path& packages, std::string_view name) {
  auto text = read_project_file(packages / "vpm-manifest.json");
  if (!text || !*text) return false;
  auto value = json::parse_published_json(**text);
  if (!value || !value->is_object()) return false;
  const json::Value* locked = value->as_object().find("locked");
  return locked != nullptr && locked->is_object() && locked->as_object().find(name) != nullptr;
}

// Puts everything an intent in its "apply" phase moved back where it was and the manifests as they
// were; the intent goes last.
Result<void, VpmError> roll_back(const fs::path& root, const ApplyIntent& intent) {
  const fs::path packages = root / "Packages";
  TELVO_TRY_VOID(
      put_project_file(packages / "vpm-manifest.json", intent.manifests.lock_after, intent.manifests.lock_before));
  TELVO_TRY_VOID(
      put_project_file(packages / "manifest.json", intent.manifests.unity_after, intent.manifests.unity_before));
  for (const IntentPackage& p : intent.packages) {
    const fs::path final_dir = packages / core::path_from_utf8(p.name);
    const fs::path staging = packages / core::path_from_utf8("." + p.name + ".tmp");
    const fs::path aside = package_aside_path(packages, p.name);
    // The staging and aside names were free when the intent was written: what is there now is
    // the apply's own, marked or not (a stop may come between a folder's making and its mark).
    if (p.install) {
      // The new folder still holds its staging mark: it goes back to its staging name.
      TELVO_TRY(const bool ours, holds_mark(final_dir, kStagingMarkName));
      if (ours) {
        if (auto removed = core::remove_tree_no_follow(staging); !removed)
          return unexpected(io_error("removing " + core::path_utf8_lossy(staging), removed.error()));
        TELVO_TRY_VOID(renamed(final_dir, staging));
      }
    }
    TELVO_TRY(const bool set_aside, exists_here(aside));
    TELVO_TRY(const bool taken, exists_here(final_dir));
    if (set_aside && !taken) TELVO_TRY_VOID(renamed(aside, final_dir));
    // The working folder loses the mark it got for its move (moved or not).
    const fs::path mark = final_dir / core::path_from_utf8(kAsideMarkName);
    TELVO_TRY(const bool marked, exists_here(mark));
    if (marked) {
      if (auto unmarked = core::remove_file(mark); !unmarked)
        return unexpected(io_error("removing the mark of " + core::path_utf8_lossy(final_dir), unmarked.error()));
      TELVO_TRY_VOID(flushed(final_dir));
    }
  }
  const fs::path removed = removed_folder(packages);
  for (std::size_t i = 0; i < intent.legacy.size(); ++i) {
    const fs::path moved = removed / core::path_from_utf8(std::to_string(i));
    TELVO_TRY(const bool there, exists_here(moved));
    if (!there) continue;
    auto original = core::safe_join(root, intent.legacy[i], core::LinkPolicy::Refuse);
    if (!original)
      return unexpected(VpmError{"cannot put back " + intent.legacy[i] + ": " + original.error().to_string()});
    // Still there as well: a power loss kept the move in the folder it went to, not in the one it
    // left. The path is as it was; the moved name goes with the folder below.
    TELVO_TRY(const bool kept, exists_here(*original));
    if (kept) continue;
    TELVO_TRY_VOID(renamed(moved, *original));
    TELVO_TRY_VOID(flushed(original->parent_path()));
  }
  TELVO_TRY_VOID(flushed(packages));
  TELVO_TRY_VOID(remove_marked_tree(removed, kAsideMarkName));
  for (const IntentPackage& p : intent.packages) {
    if (!p.install) continue;
    const fs::path staging = packages / core::path_from_utf8("." + p.name + ".tmp");
    if (auto cleared = core::remove_tree_no_follow(staging); !cleared)
      return unexpected(io_error("removing " + core::path_utf8_lossy(staging), cleared.error()));
  }
  TELVO_TRY_VOID(flushed(packages));
  if (auto gone = core::remove_file_flushed(intent_path(packages)); !gone)
    return unexpected(io_error("removing " + core::path_utf8_lossy(intent_path(packages)), gone.error()));
  return {};
}

// Finishes an intent in its "commit" phase: the manifests as the apply leaves them, the new folders
// unmarked, what was moved away removed; the intent goes last.
Result<void, VpmError> roll_forward(const fs::path& root, const ApplyIntent& intent) {
  const fs::path packages = root / "Packages";
  TELVO_TRY_VOID(
      put_project_file(packages / "vpm-manifest.json", intent.manifests.lock_before, intent.manifests.lock_after));
  TELVO_TRY_VOID(
      put_project_file(packages / "manifest.json", intent.manifests.unity_before, intent.manifests.unity_after));
  for (const IntentPackage& p : intent.packages) {
    if (!p.install) continue;
    const fs::path final_dir = packages / core::path_from_utf8(p.name);
    TELVO_TRY(const bool marked, holds_mark(final_dir, kStagingMarkName));
    if (!marked) continue;
    // Flushed: after a power loss the mark is not back inside the package.
    if (auto unmarked = core::remove_file(final_dir / core::path_from_utf8(kStagingMarkName)); !unmarked)
      return unexpected(io_error("removing the mark of " + core::path_utf8_lossy(final_dir), unmarked.error()));
    TELVO_TRY_VOID(flushed(final_dir));
  }
  for (const IntentPackage& p : intent.packages)
    TELVO_TRY_VOID(remove_marked_tree(package_aside_path(packages, p.name), kAsideMarkName));
  TELVO_TRY_VOID(remove_marked_tree(removed_folder(packages), kAsideMarkName));
  TELVO_TRY_VOID(flushed(packages));
  if (auto gone = core::remove_file_flushed(intent_path(packages)); !gone)
    return unexpected(io_error("removing " + core::path_utf8_lossy(intent_path(packages)), gone.error()));
  return {};
}

// The temporary a write of one of the apply's files (core::write_file_atomic) leaves when it is cut
// short: ".<name>.tmp-<process>-<count>".
bool is_torn_write_of_ours(std::string_view file_name) {
  for (std::string_view own : {kIntentName, std::string_view("vpm-manifest.json"), std::string_view("manifest.json")}) {
    const std::string prefix = "." + std::string(own) + ".tmp-";
    if (!file_name.starts_with(prefix)) continue;
    const std::string_view rest = file_name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return false;
    const auto digits = [](std::string_view s) {
      return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
  }
  return false;
}

// What an apply cut short without an intent left, or an upgrade of an earlier version of the
// program: marked staging folders and torn writes go; a marked old folder aside goes beside its
// package's folder, and without one is put back when it holds that package (its `package.json`
// names it or, without one, the lock records it). Best effort.
void clear_leftovers(const fs::path& packages) {
  auto entries = core::list_directory(packages);
  if (!entries) return;
  bool changed = false;
  for (const core::DirectoryEntry& entry : *entries) {
    const fs::path path = packages / entry.file_name;
    if (entry.type == core::EntryType::File && is_torn_write_of_ours(entry.name)) {
      changed |= core::remove_file(path).has_value();
      continue;
    }
    if (is_leftover_temporary(entry)) {
      auto marked = holds_mark(path, kStagingMarkName);
      if (marked && *marked) changed |= core::remove_tree_no_follow(path).has_value();
      continue;
    }
    if (entry.name == kRemovedFolderName) {
      if (is_marked_aside(path)) changed |= remove_marked_tree(path, kAsideMarkName).has_value();
      continue;
    }
    const std::optional<std::string_view> name = dotted_package_name(entry.name, ".old");
    if (!name || !is_marked_aside(path)) continue;
    const fs::path final_dir = packages / core::path_from_utf8(*name);
    auto there = core::link_status_if_present(final_dir);
    if (!there) continue;
    if (*there) {
      changed |= remove_marked_tree(path, kAsideMarkName).has_value();  // the new one has its name
    } else if (folder_holds_package(path, *name, lock_records(packages, *name)) && core::rename_path(path, final_dir)) {
      (void)core::remove_file(final_dir / core::path_from_utf8(kAsideMarkName));
      (void)core::sync_directory(final_dir);
      changed = true;
    }
  }
  if (changed) (void)core::sync_directory(packages);
}

// Finishes what an earlier apply left; an error when an intent is there that could not be finished.
Result<void, VpmError> finish_earlier_apply(const fs::path& root) {
  const fs::path packages = root / "Packages";
  TELVO_TRY(const std::optional<ApplyIntent> intent, read_intent(packages));
  if (intent) {
    auto finished = intent->phase == kPhaseCommit ? roll_forward(root, *intent) : roll_back(root, *intent);
    if (!finished)
      return unexpected(VpmError{"an interrupted package change could not be finished: " + finished.error().message});
  }
  clear_leftovers(packages);
  return {};
}

std::shared_ptr<std::mutex> project_mutex(const fs::path& root) {
  static std::mutex registry_mutex;
  static std::map<fs::path::string_type, std::shared_ptr<std::mutex>> registry;
  std::lock_guard lock(registry_mutex);
  std::shared_ptr<std::mutex>& slot = registry[root.lexically_normal().native()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

}  // namespace

fs::path package_aside_path(const fs::path& packages, std::string_view name) {
  return packages / core::path_from_utf8("." + std::string(name) + ".old");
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

std::unique_lock<std::mutex> lock_project_packages(const fs::path& project_root) {
  return std::unique_lock<std::mutex>(*project_mutex(project_root));
}

Result<void, VpmError> finish_interrupted_apply(const fs::path& project_root) {
  return finish_earlier_apply(project_root);
}

Result<void, VpmError> apply_change_set(const ChangeSet& changes, const UnityProject& project,
                                        const ApplyContext& context) {
  const fs::path packages = project.root / "Packages";
  for (const auto& [name, change] : changes.packages)
    if (!is_safe_package_name(name)) return unexpected(VpmError{"refusing package name \"" + name + "\""});
  // Every package's source is fetched and checked before the project is looked at again; the
  // package cache lies outside it.
  std::map<std::string, fs::path> sources;
  for (const auto& [name, change] : changes.packages) {
    if (!change.install || !change.package) continue;
    TELVO_TRY(fs::path source, package_source(*change.package, context));
    sources.emplace(name, std::move(source));
  }

  // From here on no load of the project repairs it beside this apply.
  const auto held = lock_project_packages(project.root);
  TELVO_TRY_VOID(finish_earlier_apply(project.root));

  // Every check that can refuse the set, before its first change.
  std::vector<std::string> legacy;
  for (const auto* list : {&changes.legacy_files, &changes.legacy_folders})
    for (const auto& [path, owner] : *list) {
      TELVO_TRY_VOID(recheck_legacy_path(project, changes, path, owner));
      legacy.push_back(path);
    }
  ApplyIntent intent;
  intent.phase = std::string(kPhaseApply);
  for (const auto& [name, change] : changes.packages) {
    if (change.install && !change.package) continue;  // only the declared dependencies change
    TELVO_TRY_VOID(check_package_folder(project, name));
    const fs::path final_dir = packages / core::path_from_utf8(name);
    TELVO_TRY(const bool there, exists_here(final_dir));
    if (change.install) {
      const fs::path staging = staging_folder(project, name);
      TELVO_TRY(const bool staged, exists_here(staging));
      if (staged)
        return unexpected(VpmError{"refusing to stage " + name + " in " + core::path_utf8_lossy(staging) +
                                   ": it is not a staging folder of an apply"});
    }
    if (there) {
      const fs::path aside = package_aside_path(packages, name);
      TELVO_TRY(const bool taken, exists_here(aside));
      if (taken)
        return unexpected(VpmError{"refusing to move " + name + " aside to " + core::path_utf8_lossy(aside) +
                                   ": something else is there"});
    }
    if (there || change.install) intent.packages.push_back(IntentPackage{name, change.install});
  }
  if (!legacy.empty()) {
    TELVO_TRY(const bool taken, exists_here(removed_folder(packages)));
    if (taken)
      return unexpected(VpmError{"refusing to remove legacy paths: " + core::path_utf8_lossy(removed_folder(packages)) +
                                 " is there already"});
  }
  TELVO_TRY(intent.manifests, planned_manifests(changes, project));
  intent.legacy = legacy;

  if (auto made = core::ensure_directories_flushed(packages); !made)
    return unexpected(io_error("creating " + core::path_utf8_lossy(packages), made.error()));
  TELVO_TRY_VOID(write_intent(packages, intent));

  // The staging, the moves, then the commit; a failure before the commit is on the disk puts
  // everything back.
  auto moved = [&]() -> Result<void, VpmError> {
    for (const IntentPackage& p : intent.packages)
      if (p.install) TELVO_TRY_VOID(stage_package(*changes.packages.at(p.name).package, sources.at(p.name), project));
    for (const IntentPackage& p : intent.packages) {
      const fs::path final_dir = packages / core::path_from_utf8(p.name);
      TELVO_TRY(const bool there, exists_here(final_dir));
      if (there) TELVO_TRY_VOID(move_marked(final_dir, package_aside_path(packages, p.name)));
      if (p.install) TELVO_TRY_VOID(renamed(staging_folder(project, p.name), final_dir));
    }
    if (!legacy.empty()) {
      const fs::path removed = removed_folder(packages);
      if (auto made = core::create_new_directory(removed, 0777); !made)
        return unexpected(io_error("creating " + core::path_utf8_lossy(removed), made.error()));
      if (auto marked = core::create_new_file(removed / core::path_from_utf8(kAsideMarkName)); !marked)
        return unexpected(io_error("marking " + core::path_utf8_lossy(removed), marked.error()));
      // The folder is on the disk before anything moves into it: a power loss never keeps a path's
      // move out of its folder without the folder it went to.
      TELVO_TRY_VOID(flushed(removed));
      TELVO_TRY_VOID(flushed(packages));
      std::vector<fs::path> parents;
      for (std::size_t i = 0; i < legacy.size(); ++i) {
        const auto& [path, owner] = i < changes.legacy_files.size()
                                        ? changes.legacy_files[i]
                                        : changes.legacy_folders[i - changes.legacy_files.size()];
        TELVO_TRY(const std::optional<fs::path> there, recheck_legacy_path(project, changes, path, owner));
        if (!there) continue;
        TELVO_TRY_VOID(renamed(*there, removed / core::path_from_utf8(std::to_string(i))));
        if (std::find(parents.begin(), parents.end(), there->parent_path()) == parents.end())
          parents.push_back(there->parent_path());
      }
      TELVO_TRY_VOID(flushed(removed));
      for (const fs::path& parent : parents) TELVO_TRY_VOID(flushed(parent));
    }
    TELVO_TRY_VOID(flushed(packages));
    ApplyIntent committed = intent;
    committed.phase = std::string(kPhaseCommit);
    return write_intent(packages, committed);
  }();
  if (!moved) {
    if (auto undone = roll_back(project.root, intent); !undone)
      return unexpected(VpmError{moved.error().message + "; putting the project back failed: " +
                                 undone.error().message + " (the next load of the project tries again)"});
    return moved;
  }
  // Committed: what is left is finished now, or by the next load or apply.
  ApplyIntent committed = intent;
  committed.phase = std::string(kPhaseCommit);
  auto finished = roll_forward(project.root, committed);
  if (finished) return {};
  // Once the lock is written the change stands (the next load finishes the rest); before, it is
  // put back, so that the refusal leaves the project as it was.
  auto lock = read_project_file(packages / "vpm-manifest.json");
  if (lock && *lock == intent.manifests.lock_after) return {};
  if (write_intent(packages, intent) && roll_back(project.root, intent)) return unexpected(std::move(finished).error());
  if (roll_forward(project.root, committed)) return {};
  return unexpected(VpmError{finished.error().message + " (the next load of the project finishes the change)"});
}

}  // namespace telvo::project_manager::vpm
