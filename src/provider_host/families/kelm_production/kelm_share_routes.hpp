// The operations of the two share image methods of the kelm.production. family: the export turns
// a run's turntable into a share image (a PNG of one frame or a GIF of all of them) carrying an
// optional share code, and the read reads the code out of a picture that the front end placed in
// the share images directory (<store>/share-images). Both answer at once; the pictures travel as
// files in that directory, and the reply names the file written.
//
// The operations are functions of the services handed in. Every error raised here is a Kelm route
// error with the detail "The shared image could not be processed."; errors of the release state
// and of reading turntable frames pass through. Runs on the caller's thread and takes no locks:
// artifacts get fresh time-ordered names and are created new, so concurrent calls never share a
// file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/io_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "kelm/share_image/share_failure.hpp"

namespace telvo::provider_host {

inline constexpr std::string_view kExportShareImageMethod = "kelm.production.exportShareImage";
inline constexpr std::string_view kReadShareImageMethod = "kelm.production.readShareImage";
inline constexpr std::uint64_t kMaxSharePreviewBytes = 1048576;  // 1 MiB

struct ShareRouteServices {
  std::filesystem::path store_dir;  // the Kelm production store
  // Whether the run has Unity work running or waiting.
  std::function<bool(std::string_view run_id)> is_run_busy;
  // The run's ReleaseState object.
  std::function<Result<json::Value, core::AppErrorV1>(std::string_view run_id)> build_release_state;
  // The PNG bytes of a frame of the run's turntable.
  std::function<Result<std::string, core::AppErrorV1>(std::string_view run_id, std::uint32_t index)>
      read_turntable_frame;
  // A new UUID version 7 text; new_share_artifact_uuid unless a test sets another.
  std::function<std::string()> new_uuid_v7_text;
};

using ShareRouteResult = Result<json::Value, core::AppErrorV1>;

// One export: the run, its turntable frame (0 to 59), "png" or "gif", and the share code the
// picture carries, if any.
struct ShareExport {
  std::string run_id;
  std::uint32_t index = 0;
  std::string format;
  std::optional<std::string> code;
};

// The picture of the export written as a new artifact; the reply names it.
ShareRouteResult export_share_image(const ShareRouteServices& services, const ShareExport& share);
// The code read out of the input file `input_id` (check_share_input_id) and a preview written as
// a new artifact; the reply names both.
ShareRouteResult read_share_image(const ShareRouteServices& services, std::string_view input_id);
// "params_invalid" with the detail of every share image error: the answer of a request whose
// kind or params the methods refuse.
core::AppErrorV1 share_params_error();

// "png" or "gif", exactly.
std::optional<std::string> check_share_image_format(std::string_view text);
// "input-", 36 hex digits (either case) or hyphens in any arrangement, ".bin": 46 bytes.
std::optional<std::string> check_share_input_id(std::string_view text);

// <store>/share-images, created with its missing parents and canonical. share_image_invalid when
// it or the store is a symbolic link (core::check_store_folder) or cannot be created.
Result<std::filesystem::path, core::AppErrorV1> resolve_share_images_dir(const std::filesystem::path& store_dir);

// Writes the bytes to a new file "share-<uuid>.<format>" in the share images directory and
// flushes it; a failed write leaves no file (share_image_encode).
Result<std::string, core::AppErrorV1> write_share_artifact(const ShareRouteServices& services,
                                                           std::string_view bytes, std::string_view format);

core::AppErrorV1 share_image_error(kelm::ShareFailure failure);
core::AppErrorV1 share_image_io_error(const core::IoError& error);

// A UUID version 7 text from the clock, the process id and a process-wide counter.
std::string new_share_artifact_uuid();

}  // namespace telvo::provider_host
