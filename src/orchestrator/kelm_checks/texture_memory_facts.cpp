#include "orchestrator/kelm_checks/texture_memory_facts.hpp"

#include <map>
#include <string>
#include <unordered_set>

#include "core/json_codec.hpp"
#include "core/json_value_eq.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_checks/project_asset_paths.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace {

struct BlockFormat {
  std::string_view name;
  std::uint8_t block;
  std::uint8_t bytes;
};

// Unity's texture formats: square blocks of `block` pixels of `bytes` bytes each.
constexpr BlockFormat kFormats[] = {
    {"Alpha8", 1, 1},        {"R8", 1, 1},
    {"R16", 1, 2},           {"RG16", 1, 2},          {"RGB16", 1, 2},           {"RHalf", 1, 2},
    {"RGBA16", 1, 2},        {"ARGB16", 1, 2},
    {"RGB24", 1, 3},
    {"RGBA32", 1, 4},        {"ARGB32", 1, 4},        {"BGRA32", 1, 4},          {"RFloat", 1, 4},
    {"RGHalf", 1, 4},
    {"RGFloat", 1, 8},       {"RGBAHalf", 1, 8},
    {"RGBAFloat", 1, 16},
    {"DXT1", 4, 8},          {"DXT1Crunched", 4, 8},  {"BC4", 4, 8},             {"ETC_RGB4", 4, 8},
    {"ETC_RGB4Crunched", 4, 8}, {"ETC2_RGB", 4, 8},   {"ETC2_RGBA1", 4, 8},      {"EAC_R", 4, 8},
    {"EAC_R_SIGNED", 4, 8},
    {"DXT5", 4, 16},         {"DXT5Crunched", 4, 16}, {"BC5", 4, 16},            {"BC6H", 4, 16},
    {"BC7", 4, 16},          {"ETC2_RGBA8", 4, 16},   {"ETC2_RGBA8Crunched", 4, 16}, {"EAC_RG", 4, 16},
    {"EAC_RG_SIGNED", 4, 16}, {"ASTC_4x4", 4, 16},    {"ASTC_RGB_4x4", 4, 16},   {"ASTC_RGBA_4x4", 4, 16},
    {"ASTC_5x5", 5, 16},     {"ASTC_6x6", 6, 16},     {"ASTC_8x8", 8, 16},       {"ASTC_10x10", 10, 16},
    {"ASTC_12x12", 12, 16},
};

const BlockFormat* find_format(std::string_view name) {
  for (const BlockFormat& f : kFormats) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool is_power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

core::AppErrorV1 malformed() {
  return build_kelm_production_error(kelm_codes::result_invalid, "Texture memory facts are malformed.");
}

bool texture_consistent(const TextureInfo& t) {
  if (t.id.empty() || t.id.size() > 256 || t.path.size() > 4096 || t.reason.size() > 128 || t.format.size() > 64) {
    return false;
  }
  if (t.width > kMaxTextureSide || t.height > kMaxTextureSide || t.max_size > kMaxTextureSide) return false;
  if (t.faces != 1 && t.faces != 6) return false;
  if (t.known) {
    const auto estimate = estimate_texture_bytes(t.width, t.height, t.mipmap, t.format, t.faces);
    if (!estimate || *estimate != t.estimated_bytes) return false;
  } else if (t.estimated_bytes != 0) {
    return false;
  }
  if (t.editable) {
    if (!is_project_texture_path(t.path) || t.faces != 1 || !t.known || !is_power_of_two(t.width) ||
        !is_power_of_two(t.height) || !is_power_of_two(t.max_size) || t.max_size < 32) {
      return false;
    }
  }
  return true;
}

bool report_consistent(const TextureMemoryReport& report) {
  if (report.textures.size() > kMaxReportTextures) return false;
  std::unordered_set<std::string_view> ids;
  std::unordered_set<std::string_view> editable_paths;
  bool complete = true;
  std::uint64_t total = 0;
  for (const TextureInfo& t : report.textures) {
    if (!texture_consistent(t) || !ids.insert(t.id).second) return false;
    if (t.editable && !editable_paths.insert(t.path).second) return false;
    complete = complete && t.known;
    // Each estimate is below 2^36 and there are at most 2048: the sum cannot overflow.
    total += t.estimated_bytes;
  }
  if (report.complete != complete || report.total_bytes != total) return false;
  const TextureRank rank =
      complete ? rank_texture_memory_bytes(total, report.platform == TexturePlatform::android) : TextureRank::unknown;
  return report.rank == rank;
}

json::Value member_or_null(const json::Value& object, std::string_view key) {
  const json::Value* v = object.get(key);
  return v != nullptr ? *v : json::Value();
}

}  // namespace

std::optional<std::uint64_t> estimate_texture_bytes(std::uint32_t width, std::uint32_t height, bool mipmap,
                                                    std::string_view format, std::uint32_t faces) {
  if (width == 0 || height == 0 || width > kMaxTextureSide || height > kMaxTextureSide) return std::nullopt;
  if (faces != 1 && faces != 6) return std::nullopt;
  const BlockFormat* f = find_format(format);
  if (f == nullptr) return std::nullopt;
  const auto level = [&](std::uint64_t w, std::uint64_t h) {
    return ((w + f->block - 1) / f->block) * ((h + f->block - 1) / f->block) * f->bytes * faces;
  };
  std::uint64_t w = width;
  std::uint64_t h = height;
  std::uint64_t total = level(w, h);
  if (!mipmap) return total;
  while (w > 1 || h > 1) {
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
    total += level(w, h);
  }
  return total;
}

std::uint64_t texture_rank_limit(TexturePlatform platform, TextureRank target) {
  const auto& limits = platform == TexturePlatform::android ? kAndroidTextureRankLimits : kPcTextureRankLimits;
  return limits[static_cast<std::size_t>(target) < 4 ? static_cast<std::size_t>(target) : 3];
}

Result<std::vector<TextureMemoryReport>, core::AppErrorV1> parse_texture_memory_facts(const json::Value& value) {
  auto reports = json::from_value<std::vector<TextureMemoryReport>>(value);
  if (!reports) return unexpected(malformed());
  if (reports->empty()) return std::move(*reports);
  if (reports->size() != 2 || (*reports)[0].platform != TexturePlatform::pc ||
      (*reports)[1].platform != TexturePlatform::android) {
    return unexpected(malformed());
  }
  for (const TextureMemoryReport& report : *reports) {
    if (!report_consistent(report)) return unexpected(malformed());
  }
  return std::move(*reports);
}

json::Value texture_settings_snapshot(const ProductionRun& run) {
  const json::Value* facts = run.result.get("facts");
  const json::Value* measured = facts != nullptr ? facts->get("textureMemory") : nullptr;
  if (measured == nullptr || !measured->is_array()) return json::Value();
  std::map<std::string, json::Value> entries;
  for (const json::Value& report : measured->as_array()) {
    const json::Value* textures = report.get("textures");
    if (textures == nullptr || !textures->is_array()) continue;
    const std::string platform = json::to_compact_string(member_or_null(report, "platform"));
    for (const json::Value& texture : textures->as_array()) {
      const json::Value* path = texture.get("path");
      if (path == nullptr || !path->is_string() || !is_project_texture_path(path->as_string())) continue;
      json::Object settings;
      settings.reserve(5);
      for (std::string_view key : {"width", "height", "format", "maxSize", "mipmap"}) {
        settings.insert(std::string(key), member_or_null(texture, key));
      }
      entries[platform + ":" + path->as_string()] = json::Value(std::move(settings));
    }
  }
  if (entries.empty()) return json::Value();
  json::Object snapshot;
  snapshot.reserve(entries.size());
  for (auto& entry : entries) snapshot.insert(entry.first, std::move(entry.second));
  return json::Value(std::move(snapshot));
}

bool texture_settings_changed(const json::Value& recorded, const json::Value& current) {
  if (!recorded.is_object() || !current.is_object()) return false;
  const json::Object& now = current.as_object();
  for (const json::Member& member : recorded.as_object()) {
    const json::Value* other = now.find(member.key);
    if (other != nullptr && !json::json_value_eq(member.value, *other)) return true;
  }
  return false;
}

}  // namespace telvo::orchestrator
