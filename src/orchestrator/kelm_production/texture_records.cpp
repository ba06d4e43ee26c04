#include "orchestrator/kelm_production/texture_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(TexturePlatform, "pc", "android")
TELVO_JSON_ENUM(TextureRank, "excellent", "good", "medium", "poor", "very_poor", "unknown")

TELVO_JSON_RECORD(TextureInfo, "TextureInfo", refuse_unknown,
                  field<&R::id>("id"),
                  field<&R::path>("path"),
                  field<&R::width>("width"),
                  field<&R::height>("height"),
                  field<&R::format>("format"),
                  field<&R::mipmap>("mipmap"),
                  field<&R::faces>("faces"),
                  field<&R::estimated_bytes>("estimatedBytes"),
                  field<&R::known>("known"),
                  field<&R::max_size>("maxSize"),
                  field<&R::editable>("editable"),
                  field<&R::reason>("reason"))

TELVO_JSON_RECORD(TextureMemoryReport, "TextureMemoryReport", refuse_unknown,
                  field<&R::platform>("platform"),
                  field<&R::textures>("textures"),
                  field<&R::total_bytes>("totalBytes"),
                  field<&R::complete>("complete"),
                  field<&R::rank>("rank"))

TextureRank rank_texture_memory_bytes(std::uint64_t total_bytes, bool android) {
  const auto& limits = android ? kAndroidTextureRankLimits : kPcTextureRankLimits;
  for (std::size_t i = 0; i < 4; ++i) {
    if (total_bytes <= limits[i]) return static_cast<TextureRank>(i);
  }
  return TextureRank::very_poor;
}

}  // namespace telvo::orchestrator
