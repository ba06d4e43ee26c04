#include "project_manager/tree_fingerprint.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/utf16.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "project_manager/project_files.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
using core::IoErrc;
using core::IoError;
using orchestrator::FingerprintCacheEntry;

namespace {

constexpr std::size_t kChunk = 65536;

IoError invalid_scope() { return IoError::of(IoErrc::InvalidInput, "invalid snapshot scope"); }

void feed_u64(core::Sha256& hash, std::uint64_t n) {
  std::uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(n >> (8 * i));
  hash.update(std::span<const std::uint8_t>(le, 8));
}

// Opens a file that the walk saw as regular, without following a link or blocking on a FIFO
// that was put in its place since.
Result<core::File, IoError> open_regular(const fs::path& path, core::FileStatus& st) {
  auto file = core::open_regular_file(path, core::LinkPolicy::Refuse);
  if (!file) {
    if (file.error().kind == IoErrc::Os && file.error().os_code == ELOOP) {
      return unexpected(IoError::of(IoErrc::InvalidData, "project fingerprint refuses symbolic links"));
    }
    if (file.error().kind == IoErrc::NotRegular) {
      return unexpected(IoError::of(IoErrc::InvalidData, "project fingerprint refuses special files"));
    }
    return unexpected(std::move(file).error());
  }
  TELVO_TRY(st, file->status());
  file->advise_sequential();
  return std::move(file).value();
}

// Feeds the file's content in 64 KiB reads until a read returns nothing.
Result<void, IoError> feed_contents(core::File& file, core::Sha256& hash, std::vector<char>& buffer) {
  for (;;) {
    TELVO_TRY(const std::size_t n, file.read_some(buffer));
    if (n == 0) return {};
    hash.update(std::string_view(buffer.data(), n));
  }
}

// Every file of every scope, relative to the root; none when the root cannot be examined.
Result<std::optional<std::vector<fs::path>>, IoError> collect_scopes(
    const fs::path& root, const std::vector<std::string>& scopes) {
  if (!core::file_status(root)) return std::optional<std::vector<fs::path>>();
  std::vector<fs::path> files;
  for (const std::string& scope : scopes) {
    TELVO_TRY_VOID(validate_snapshot_scope(scope));
    const fs::path start = root / core::path_from_utf8(scope);
    if (!core::file_status(start)) continue;
    TELVO_TRY_VOID(collect_fingerprint_files(root, start, files));
  }
  return std::optional<std::vector<fs::path>>(std::move(files));
}

// A separator of this system's relative path texts: '/', and on Windows '\\' as well.
bool is_path_separator(char c) { return c == '/' || (c == '\\' && fs::path::preferred_separator == '\\'); }

// Component order: a separator ends a component, so it sorts before every byte of a name.
bool component_less(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned ca = is_path_separator(a[i]) ? 0u : static_cast<unsigned char>(a[i]);
    const unsigned cb = is_path_separator(b[i]) ? 0u : static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

// A last-write time as the cache keeps it: seconds and nanoseconds since 1970 (0 and 0 before),
// at the 100 ns resolution of the path entries' file times, so that a time read from an opened
// file equals the one the path entry gave for the same file.
std::pair<std::uint64_t, std::uint32_t> modified_time(const core::FileStatus& st) {
  if (st.modified.seconds < 0) return {0, 0};
  return {static_cast<std::uint64_t>(st.modified.seconds),
          static_cast<std::uint32_t>(st.modified.nanoseconds - st.modified.nanoseconds % 100)};
}

std::pair<std::uint64_t, std::uint32_t> modified_time(const orchestrator::FingerprintPathEntry& entry) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((std::uint64_t{entry.modified_high} << 32) | entry.modified_low) -
      orchestrator::kFileTimeEpochOffset;
  if (ticks < 0) return {0, 0};
  return {static_cast<std::uint64_t>(ticks / 10'000'000), static_cast<std::uint32_t>(ticks % 10'000'000 * 100)};
}

bool reusable_digest(const std::string& hex) { return hex.size() == 64 && core::is_lower_hex(hex); }

std::map<std::string, FingerprintCacheEntry> load_cache(const fs::path& path) {
  const auto st = core::file_status(path);
  if (!st) return {};
  if (st->size > kFingerprintCacheLimit) return {};
  if (st->type == core::EntryType::Directory) return {};
  const auto lst = core::link_status(path);
  if (!lst || lst->type == core::EntryType::Symlink) return {};
  auto text = core::read_file(path, kFingerprintCacheLimit);
  if (!text) return {};
  auto doc = orchestrator::parse_fingerprint_cache_document_json(*text);
  if (!doc || doc->version != 2) return {};
  return std::move(doc->files);
}

struct Pending {
  std::string text;  // file path text
  fs::path relative;
  std::uint64_t size = 0;
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  std::optional<FingerprintCacheEntry> entry;
  std::optional<IoError> error;
};

void hash_one(const fs::path& root, Pending& file, std::vector<char>& buffer) {
  core::FileStatus st;
  auto opened = open_regular(root / file.relative, st);
  if (!opened) {
    file.error = std::move(opened).error();
    return;
  }
  core::Sha256 hash;
  auto fed = feed_contents(*opened, hash, buffer);
  if (!fed) {
    file.error = std::move(fed).error();
    return;
  }
  const auto [secs, nanos] = modified_time(st);
  file.entry = FingerprintCacheEntry{st.size, secs, nanos, hash.finish_hex()};
}

// Hashes the files that have no reusable entry, on up to eight threads.
void hash_changed(const fs::path& root, std::vector<Pending*>& work) {
  if (work.empty()) return;
  const std::size_t threads =
      std::min<std::size_t>({work.size(), 8, std::max(1u, std::thread::hardware_concurrency())});
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    std::vector<char> buffer(kChunk);
    for (std::size_t i = next++; i < work.size(); i = next++) hash_one(root, *work[i], buffer);
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(run);
  run();
  for (std::thread& t : pool) t.join();
}

}  // namespace

Result<void, IoError> validate_snapshot_scope(std::string_view scope) {
  if (scope.empty() || scope.front() == '/' || scope.front() == '\\' || scope.back() == '/' ||
      scope.find('\\') != std::string_view::npos || scope.find(':') != std::string_view::npos ||
      scope.find("..") != std::string_view::npos) {
    return unexpected(invalid_scope());
  }
  // The first component that is neither empty nor ".".
  std::string_view rest = scope;
  while (!rest.empty()) {
    const std::size_t cut = rest.find('/');
    const std::string_view part = rest.substr(0, cut);
    if (!part.empty() && part != ".") {
      if (part == ".telvo") return unexpected(invalid_scope());
      return {};
    }
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  return unexpected(invalid_scope());  // the project root itself
}

Result<void, IoError> collect_fingerprint_files(const fs::path& root, const fs::path& start,
                                                std::vector<fs::path>& files) {
  TELVO_TRY(const core::FileStatus st, core::link_status(start));
  if (st.type == core::EntryType::Symlink) {
    return unexpected(IoError::of(IoErrc::InvalidData, "project fingerprint refuses symbolic links"));
  }
  if (st.type == core::EntryType::Directory) {
    TELVO_TRY(const std::vector<core::DirectoryEntry> entries, core::list_directory(start));
    for (const core::DirectoryEntry& entry : entries) {
      TELVO_TRY_VOID(collect_fingerprint_files(root, start / entry.file_name, files));
    }
    return {};
  }
  if (st.type != core::EntryType::File) {
    // FIFOs, sockets and devices: opening a FIFO would block for ever.
    return unexpected(IoError::of(IoErrc::InvalidData, "project fingerprint refuses special files"));
  }
  const fs::path::string_type& full = start.native();
  const fs::path::string_type& base = root.native();
  if (full.size() <= base.size() || full.compare(0, base.size(), base) != 0) {
    return unexpected(IoError::of(IoErrc::InvalidInput, "file outside project"));
  }
  std::size_t cut = base.size();
  while (cut < full.size() && (full[cut] == '/' || full[cut] == fs::path::preferred_separator)) ++cut;
  files.emplace_back(full.substr(cut));
  return {};
}

TreeFingerprint compute_project_tree_fingerprint(const fs::path& root,
                                                 const std::vector<std::string>& scopes) {
  TELVO_TRY(auto collected, collect_scopes(root, scopes));
  if (!collected) return std::optional<std::string>();
  std::vector<std::pair<std::string, const fs::path*>> order;
  order.reserve(collected->size());
  for (const fs::path& p : *collected) order.emplace_back(path_text(p), &p);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return component_less(a.first, b.first); });

  core::Sha256 tree;
  tree.update(std::string_view("telvo-project-tree-v1\0", 22));
  std::vector<char> buffer(kChunk);
  for (const auto& [text, relative] : order) {
    core::FileStatus st;
    TELVO_TRY(core::File file, open_regular(root / *relative, st));
    feed_u64(tree, text.size());
    tree.update(text);
    feed_u64(tree, st.size);
    TELVO_TRY_VOID(feed_contents(file, tree, buffer));
  }
  return std::optional<std::string>("sha256:" + tree.finish_hex());
}

TreeFingerprint compute_cached_tree_fingerprint(const fs::path& root,
                                                const std::vector<std::string>& scopes) {
  TELVO_TRY(auto collected, collect_scopes(root, scopes));
  if (!collected) return std::optional<std::string>();
  TELVO_TRY(std::vector<orchestrator::FingerprintPathEntry> entries,
            orchestrator::collect_normalized_path_texts(root, *collected));
  std::vector<Pending> files;
  files.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Pending p;
    p.text = std::move(entries[i].path);
    p.relative = std::move((*collected)[i]);
    p.size = entries[i].size;
    std::tie(p.secs, p.nanos) = modified_time(entries[i]);
    files.push_back(std::move(p));
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const Pending& a, const Pending& b) { return a.text < b.text; });

  const fs::path cache_path = root / ".telvo" / "fingerprint-cache.json";
  const auto old = load_cache(cache_path);
  std::vector<Pending*> work;
  for (Pending& file : files) {
    auto it = old.find(file.text);
    if (it != old.end() && reusable_digest(it->second.sha256) && it->second.size == file.size &&
        it->second.modified_secs == file.secs && it->second.modified_nanos == file.nanos) {
      file.entry = FingerprintCacheEntry{file.size, file.secs, file.nanos, it->second.sha256};
    } else {
      work.push_back(&file);
    }
  }
  hash_changed(root, work);

  core::Sha256 tree;
  tree.update(std::string_view("telvo-project-tree-v2\0", 22));
  std::map<std::string, FingerprintCacheEntry> cache;
  for (Pending& file : files) {
    if (file.error) return unexpected(std::move(*file.error));  // the first in sorted order
    auto digest = core::hex_decode(file.entry->sha256);
    if (!digest || digest->size() != 32) {
      return unexpected(IoError::of(IoErrc::InvalidData, "fingerprint cache hash is not hex"));
    }
    feed_u64(tree, file.text.size());
    tree.update(file.text);
    feed_u64(tree, file.entry->size);
    tree.update(std::span<const std::uint8_t>(digest->data(), digest->size()));
    cache.insert_or_assign(file.text, std::move(*file.entry));
  }
  (void)write_fingerprint_cache(cache_path, cache);
  return std::optional<std::string>("telvo-project-tree-v2:" + tree.finish_hex());
}

Result<void, IoError> write_fingerprint_cache(
    const fs::path& cache_path, const std::map<std::string, FingerprintCacheEntry>& files) {
  // Written by hand: the value tree of a large cache would cost more than the text.
  std::string text = "{\n  \"version\": 2,\n  \"files\": ";
  if (files.empty()) {
    text += "{}";
  } else {
    text += "{\n";
    bool first = true;
    for (const auto& [path, entry] : files) {
      if (!first) text += ",\n";
      first = false;
      text += "    ";
      json::write_json_string(path, text);
      text += ": {\n      \"size\": ";
      json::write_json_u64(entry.size, text);
      text += ",\n      \"modifiedSecs\": ";
      json::write_json_u64(entry.modified_secs, text);
      text += ",\n      \"modifiedNanos\": ";
      json::write_json_u64(entry.modified_nanos, text);
      text += ",\n      \"sha256\": ";
      json::write_json_string(entry.sha256, text);
      text += "\n    }";
      if (text.size() > kFingerprintCacheLimit) return {};
    }
    text += "\n  }";
  }
  text += "\n}";
  if (text.size() > kFingerprintCacheLimit) return {};
  TELVO_TRY_VOID(core::ensure_directories(cache_path.parent_path()));
  fs::path pending = cache_path;
  pending.replace_extension("pending");
  // A new file (a leftover or a planted name goes first), on the disk before the rename publishes
  // it: a power loss never leaves a torn cache under the published name.
  TELVO_TRY_VOID(core::write_file_flushed(pending, text));
  return core::replace_file(pending, cache_path);
}

}  // namespace telvo::project_manager
