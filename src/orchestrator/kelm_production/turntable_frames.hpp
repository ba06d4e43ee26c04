// Reading single frames of a run's turntable: frame NN is
// <work project>/.telvo/turntables/<folder>/frame-NN.png, the folder being the bake's command id.
// check_turntable_frame confirms that a frame is a bounded regular file inside the work project;
// read_turntable_frame hands out the bytes of a frame of the run's recorded turntable, at most
// 655,360 and beginning with the PNG signature.
//
// The checked frame is opened once, without following a link at its name, and read at most one
// byte past the bound, so a file swapped for a link or grown after the check is never read whole.
//
// Any thread; nothing is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_access.hpp"

namespace telvo::orchestrator {

inline constexpr std::uint32_t kTurntableFrameCount = 60;
inline constexpr std::uint64_t kMaxTurntableFrameBytes = 655360;

// 1 to 160 characters: an ASCII letter or digit, then letters, digits, "_" and "-".
bool is_valid_turntable_folder(std::string_view folder);

// The canonical path of the frame file; turntable_invalid, project_missing, turntable_missing or
// turntable_unusable otherwise.
Result<std::filesystem::path, core::AppErrorV1> check_turntable_frame(const std::filesystem::path& project_root,
                                                                      std::string_view folder, std::uint32_t index);

// The PNG bytes of frame `index` of the run's turntable. Errors of loading the run or its
// release record pass through.
Result<std::string, core::AppErrorV1> read_turntable_frame(KelmProductionAccess& access, std::string_view run_id,
                                                           std::uint32_t index);

}  // namespace telvo::orchestrator
