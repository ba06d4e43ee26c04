// The arithmetic and rules under the texture-memory check: the memory estimate of one texture
// from its Unity format, size, mip chain and faces; the byte limit of a target rank; the
// validation of the measurements the editor reports under the facts' "textureMemory"; and the
// texture import settings snapshot that a line's versions keep, with its comparison.
//
// `parse_texture_memory_facts` is also the Unity adapter's check of a receipt before the run takes
// it in. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/texture_records.hpp"

namespace telvo::orchestrator {

inline constexpr std::uint32_t kMaxTextureSide = 16384;
inline constexpr std::size_t kMaxReportTextures = 2048;

// Nothing for a side of 0 or above 16384, faces other than 1 or 6, or a format it does not know.
std::optional<std::uint64_t> estimate_texture_bytes(std::uint32_t width, std::uint32_t height, bool mipmap,
                                                    std::string_view format, std::uint32_t faces);

// The largest total of rank `target` (excellent to poor) on the platform.
std::uint64_t texture_rank_limit(TexturePlatform platform, TextureRank target);

// No report, or exactly "pc" then "android", each consistent; anything else is "result_invalid"
// "Texture memory facts are malformed.".
Result<std::vector<TextureMemoryReport>, core::AppErrorV1> parse_texture_memory_facts(const json::Value& value);

// {"<platform as compact JSON>:<path>": {width, height, format, maxSize, mipmap}} over the project
// textures of the run's facts, keys in byte order; null when there is none. Never fails.
json::Value texture_settings_snapshot(const ProductionRun& run);
// Whether a key of the recorded snapshot holds another value in the current one; false unless
// both are objects.
bool texture_settings_changed(const json::Value& recorded, const json::Value& current);

}  // namespace telvo::orchestrator
