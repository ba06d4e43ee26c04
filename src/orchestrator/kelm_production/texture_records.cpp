#include "orchestrator/kelm_production/texture_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(TexturePlatform, "pc", "android")
TELVO_JSON_ENUM(TextureRank, "excellent", "good", "medium", "poor", "very_poor", "unknown")

json::Value serialize_texture_rank(TextureRank rank) {
  return core::cant_fail(json::to_value(rank), "an enumeration always writes");
}

Result<json::Value, json::WriteError> TextureRankMember::write(const TextureRank& rank) {
  return serialize_texture_rank(rank);
}
Result<void, json::ReadError> TextureRankMember::read(json::Value& value, TextureRank& out) {
  return json::Codec<TextureRank>::read(value, out);
}
Result<void, json::ReadError> TextureRankMember::read_text(json::TextIn& in, TextureRank& out) {
  return json::Codec<TextureRank>::read_text(in, out);
}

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
                  field<&R::rank>("rank").with<TextureRankMember>())

TextureRank rank_texture_memory_bytes(std::uint64_t total_bytes, bool android) {
  const auto& limits = android ? kAndroidTextureRankLimits : kPcTextureRankLimits;
  for (std::size_t i = 0; i < 4; ++i) {
    if (total_bytes <= limits[i]) return static_cast<TextureRank>(i);
  }
  return TextureRank::very_poor;
}

}  // namespace telvo::orchestrator
