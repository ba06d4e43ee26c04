// The texture memory report the editor measures per platform: one entry per texture and the
// total graded as a rank. Both records refuse unknown keys. The rank limits are shared with the
// editor package, which grades its reports with the same table, and with the planner that
// lowers a report to a target rank.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::orchestrator {

enum class TexturePlatform : std::uint8_t { pc, android };
TELVO_JSON_DECLARE_ENUM(TexturePlatform);

enum class TextureRank : std::uint8_t { excellent, good, medium, poor, very_poor, unknown };
TELVO_JSON_DECLARE_ENUM(TextureRank);
// The rank's name as a JSON text value.
json::Value serialize_texture_rank(TextureRank rank);
// The rank members of the texture report and plan: written with serialize_texture_rank, read
// as the enumeration.
struct TextureRankMember {
  static Result<json::Value, json::WriteError> write(const TextureRank& rank);
  static Result<void, json::ReadError> read(json::Value& value, TextureRank& out);
  static Result<void, json::ReadError> read_text(json::TextIn& in, TextureRank& out);
};

struct TextureInfo {
  std::string id;
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string format;
  bool mipmap = false;
  std::uint32_t faces = 1;
  std::uint64_t estimated_bytes = 0;
  bool known = false;
  std::uint32_t max_size = 0;
  bool editable = false;
  std::string reason;
  friend bool operator==(const TextureInfo&, const TextureInfo&) = default;
};
TELVO_JSON_DECLARE_RECORD(TextureInfo);

struct TextureMemoryReport {
  TexturePlatform platform = TexturePlatform::pc;
  std::vector<TextureInfo> textures;
  std::uint64_t total_bytes = 0;
  bool complete = false;
  TextureRank rank = TextureRank::unknown;
  friend bool operator==(const TextureMemoryReport&, const TextureMemoryReport&) = default;
};
TELVO_JSON_DECLARE_RECORD(TextureMemoryReport);

// The largest total (inclusive) that earns each rank from excellent to poor; above is very_poor.
inline constexpr std::uint64_t kAndroidTextureRankLimits[4] = {10485760, 18874368, 26214400, 41943040};
inline constexpr std::uint64_t kPcTextureRankLimits[4] = {41943040, 78643200, 115343360, 157286400};

// From excellent to very_poor; never unknown.
TextureRank rank_texture_memory_bytes(std::uint64_t total_bytes, bool android);

}  // namespace telvo::orchestrator
