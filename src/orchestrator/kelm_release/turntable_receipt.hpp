// The turntable a bake reports and the folders it leaves: the check of the editor's turntable
// facts ({folder: ".telvo/turntables/<name>", frames: 60, size: 512}, every frame a bounded file
// inside the work project) into the Turntable to record, and the removal of every other bake
// folder under .telvo/turntables.
//
// Any thread; the prune touches only its own project's turntable folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/release_records.hpp"

namespace telvo::orchestrator {

inline constexpr std::uint32_t kTurntableFrameSize = 512;

// `turntable` is the facts' turntable member (null when absent). Every refusal is receipt_invalid.
Result<Turntable, core::AppErrorV1> validate_turntable_receipt(const json::Value& turntable,
                                                               const std::filesystem::path& project_root,
                                                               const std::string& unity_fingerprint,
                                                               const std::string& baked_at);

// Removes every folder under <project>/.telvo/turntables but `keep` (all of them without one). A
// link there is removed itself, never followed; other files stay. Never fails.
void prune_turntable_folders(const std::filesystem::path& project_root, std::optional<std::string_view> keep);

}  // namespace telvo::orchestrator
