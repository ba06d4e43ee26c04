#include "orchestrator/kelm_checks/light_limit_files.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

#include "core/ascii.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/path_compare.hpp"
#include "core/utf16.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One piece of the text between line feeds, without its final carriage return.
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;  // before the carriage return
  bool carriage_return = false;
};

// Where the value of a property line lies, when the piece is one.
struct ValueSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

template <typename Visit>
void for_each_piece(std::string_view text, Visit visit) {
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
    Piece piece{start, stop, false};
    if (stop > start && text[stop - 1] == '\r') {
      piece.end = stop - 1;
      piece.carriage_return = true;
    }
    visit(piece, start == 0);
    if (lf == std::string_view::npos) return;
    start = lf + 1;
  }
}

std::optional<ValueSpan> property_value(std::string_view text, const Piece& piece, std::string_view key) {
  std::size_t i = piece.begin;
  while (i < piece.end && is_blank(text[i])) ++i;
  if (text.substr(i, piece.end - i).substr(0, key.size()) != key) return std::nullopt;
  if (piece.end - i < key.size()) return std::nullopt;
  std::size_t begin = i + key.size();
  while (begin < piece.end && is_blank(text[begin])) ++begin;
  std::size_t end = piece.end;
  while (end > begin && is_blank(text[end - 1])) --end;
  return ValueSpan{begin, end};
}

std::string property_key(std::string_view property) { return "- " + std::string(property) + ":"; }

std::optional<double> decimal_value(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || !(core::is_digit(digits[0]) || digits[0] == '.')) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

core::AppErrorV1 unreadable(std::string_view material, const std::string& error) {
  return build_kelm_production_error(kelm_codes::material_unreadable, std::string(material) + ": " + error);
}

core::AppErrorV1 unwritable(std::string_view material, const std::string& error) {
  return build_kelm_production_error(kelm_codes::material_unwritable, std::string(material) + ": " + error);
}

// Writes the hidden pending file beside the material, flushed, and renames it over the material;
// the caller flushes the folder (once for all the materials renamed into it).
Result<void, core::IoError> replace_material_bytes(const std::filesystem::path& canonical, std::string_view bytes) {
  const std::filesystem::path pending = canonical.parent_path() / core::path_from_utf8("." + core::path_utf8_lossy(canonical.filename()) + ".pending");
  auto written = core::write_file_flushed(pending, bytes);
  if (written) written = core::rename_path(pending, canonical);
  if (!written) (void)core::remove_file_if_exists(pending);
  return written;
}

// The folders that materials were renamed into, each flushed once after its renames.
class RenamedFolders {
 public:
  void add(const std::filesystem::path& canonical, std::string_view material) {
    std::filesystem::path folder = canonical.parent_path();
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) folders_.push_back(std::move(folder));
    last_material_ = material;
  }
  // The first failure names the last material renamed.
  Result<void, core::AppErrorV1> flush() const {
    for (const std::filesystem::path& folder : folders_) {
      auto synced = core::sync_directory(folder);
      if (!synced) return unexpected(unwritable(last_material_, synced.error().to_string()));
    }
    return {};
  }

 private:
  std::vector<std::filesystem::path> folders_;
  std::string last_material_;
};

}  // namespace

bool light_limits_equal(std::string_view a, std::string_view b) {
  const auto x = decimal_value(a);
  const auto y = decimal_value(b);
  if (x && y) return *x == *y;
  return a == b;
}

std::optional<std::string> parse_light_limit_token(std::string_view text, std::string_view property) {
  const std::string key = property_key(property);
  std::optional<ValueSpan> found;
  int count = 0;
  for_each_piece(text, [&](const Piece& piece, bool) {
    if (auto value = property_value(text, piece, key)) {
      found = value;
      ++count;
    }
  });
  if (count != 1) return std::nullopt;
  return core::utf8_lossy(text.substr(found->begin, found->end - found->begin));
}

Result<std::filesystem::path, core::AppErrorV1> resolve_project_material_path(const std::filesystem::path& project_root,
                                                                              std::string_view material) {
  const auto root = core::canonical_path(project_root);
  if (!root) return unexpected(build_kelm_production_error(kelm_codes::project_missing, root.error().message));
  std::filesystem::path joined = project_root;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = material.find('/', start);
    joined /= core::path_from_utf8(std::string(material.substr(start, slash == std::string_view::npos ? slash : slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  auto canonical = core::canonical_path(joined);
  if (!canonical) return unexpected(unreadable(material, canonical.error().message));
  if (!core::path_within_by_components(*canonical, *root) || core::paths_equal_by_components(*canonical, *root)) {
    return unexpected(build_kelm_production_error(kelm_codes::result_invalid,
                                                  "A material path leaves the work project: " + std::string(material)));
  }
  return std::move(*canonical);
}

Result<std::string, core::AppErrorV1> read_material_file(const std::filesystem::path& canonical,
                                                         std::string_view material) {
  auto bytes = core::read_file(canonical, kMaxMaterialFileBytes);
  if (!bytes) return unexpected(unreadable(material, bytes.error().to_string()));
  return std::move(*bytes);
}

Result<MaterialLimitsMap, core::AppErrorV1> read_material_light_limits(const std::filesystem::path& project_root,
                                                                       std::span<const MaterialUseFact> uses) {
  MaterialLimitsMap limits;
  for (const MaterialUseFact& use : uses) {
    if (limits.contains(use.material)) continue;
    TELVO_TRY(std::filesystem::path canonical, resolve_project_material_path(project_root, use.material));
    TELVO_TRY(std::string bytes, read_material_file(canonical, use.material));
    MaterialLightLimits entry;
    entry.liltoon = bytes.find("_lilToonVersion") != std::string::npos;
    entry.min = parse_light_limit_token(bytes, kLightMinLimit);
    entry.max = parse_light_limit_token(bytes, kLightMaxLimit);
    limits.emplace(use.material, std::move(entry));
  }
  return limits;
}

Result<std::string, core::AppErrorV1> replace_light_limit_values(std::string_view text, std::string_view property,
                                                                 std::string_view expected, std::string_view value) {
  const std::string key = property_key(property);
  std::string out;
  out.reserve(text.size() + value.size());
  std::size_t count = 0;
  bool changed_since_review = false;
  for_each_piece(text, [&](const Piece& piece, bool first) {
    if (!first) out.push_back('\n');
    const auto span = property_value(text, piece, key);
    if (!span) {
      out.append(text.substr(piece.begin, piece.end - piece.begin));
      if (piece.carriage_return) out.push_back('\r');
      return;
    }
    if (text.substr(span->begin, span->end - span->begin) != expected) changed_since_review = true;
    out.append(text.substr(piece.begin, span->begin - piece.begin));
    out.append(value);
    out.append(text.substr(span->end, piece.end - span->end));
    if (piece.carriage_return) out.push_back('\r');
    ++count;
  });
  if (changed_since_review) {
    return unexpected(build_kelm_production_error(
        kelm_codes::material_changed, "The " + std::string(property) + " value changed since the review. Plan the lighting again."));
  }
  if (count != 1) {
    return unexpected(build_kelm_production_error(kelm_codes::material_invalid, "A material must carry exactly one " +
                                                                          std::string(property) + " line; found " +
                                                                          std::to_string(count) + "."));
  }
  return out;
}

namespace {

Result<void, core::AppErrorV1> rewrite_material_light_limits(const std::filesystem::path& project_root,
                                                             std::span<const LightingEntry> entries,
                                                             RenamedFolders& renamed) {
  for (const LightingEntry& entry : entries) {
    TELVO_TRY(std::filesystem::path canonical, resolve_project_material_path(project_root, entry.material));
    TELVO_TRY(const std::string bytes, read_material_file(canonical, entry.material));
    std::string updated = bytes;
    if (!light_limits_equal(entry.current.min, entry.proposed.min)) {
      TELVO_TRY(updated, replace_light_limit_values(updated, kLightMinLimit, entry.current.min, entry.proposed.min));
    }
    if (!light_limits_equal(entry.current.max, entry.proposed.max)) {
      TELVO_TRY(updated, replace_light_limit_values(updated, kLightMaxLimit, entry.current.max, entry.proposed.max));
    }
    if (updated == bytes) continue;
    auto replaced = replace_material_bytes(canonical, updated);
    if (!replaced) return unexpected(unwritable(entry.material, replaced.error().to_string()));
    renamed.add(canonical, entry.material);
  }
  return {};
}

}  // namespace

Result<void, core::AppErrorV1> write_material_light_limits(const std::filesystem::path& project_root,
                                                           std::span<const LightingEntry> entries) {
  // Each material is flushed before its rename, and each folder once after its renames, also
  // when a later material fails: what was renamed is on the disk before any answer.
  RenamedFolders renamed;
  auto written = rewrite_material_light_limits(project_root, entries, renamed);
  auto flushed = renamed.flush();
  if (!written) return written;
  return flushed;
}

Result<void, core::AppErrorV1> verify_material_light_limits(const std::filesystem::path& project_root,
                                                            std::span<const LightingEntry> entries) {
  for (const LightingEntry& entry : entries) {
    TELVO_TRY(std::filesystem::path canonical, resolve_project_material_path(project_root, entry.material));
    TELVO_TRY(std::string bytes, read_material_file(canonical, entry.material));
    const auto min = parse_light_limit_token(bytes, kLightMinLimit);
    const auto max = parse_light_limit_token(bytes, kLightMaxLimit);
    if (!min || !max || !light_limits_equal(*min, entry.proposed.min) || !light_limits_equal(*max, entry.proposed.max)) {
      return unexpected(build_kelm_production_error(kelm_codes::lighting_unverified,
                                                    entry.material + " does not hold the reviewed lighting limits."));
    }
  }
  return {};
}

}  // namespace telvo::orchestrator
