// Long because both share image operations handle their pictures here: the export renders a
// turntable into a PNG or GIF with its share code, the read finds and checks the picture first.
#include "provider_host/families/kelm_production/kelm_share_routes.hpp"

#include <algorithm>
#include <chrono>

#include "core/ascii.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/path_compare.hpp"
#include "core/utf16.hpp"
#include "formats/images/image_scale.hpp"
#include "kelm/share_image/share_code.hpp"
#include "kelm/share_image/share_composition.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "kelm/share_image/share_gif.hpp"
#include "kelm/share_image/share_reading.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/project_draft_records.hpp"
#include "platform/process_info.hpp"

namespace telvo::provider_host {

namespace {

constexpr std::string_view kShareDetail = "The shared image could not be processed.";
constexpr std::string_view kSchemaVersion = "0.1";
constexpr std::uint32_t kPreviewSize = 480;

core::AppErrorV1 route_error(orchestrator::KelmCode code) {
  return orchestrator::build_kelm_production_error(code, std::string(kShareDetail));
}
core::AppErrorV1 params_invalid() { return route_error(orchestrator::kelm_codes::params_invalid); }

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool turntable_is_current(const json::Value& state) {
  const json::Value* turntable = state.get("turntable");
  const json::Value* current = turntable != nullptr ? turntable->get("current") : nullptr;
  return current != nullptr && current->is_bool() && current->as_bool();
}

json::Value export_result(const std::string& artifact, std::uint64_t length, std::string_view format,
                          std::uint32_t size, std::uint32_t frames) {
  json::Object out;
  out.insert("schemaVersion", json::Value(kSchemaVersion));
  out.insert("artifactId", json::Value(artifact));
  out.insert("byteLength", json::Value(length));
  out.insert("mediaType", json::Value("image/" + std::string(format)));
  out.insert("width", json::Value(size));
  out.insert("height", json::Value(size));
  out.insert("frames", json::Value(frames));
  return json::Value(std::move(out));
}

// The input file, opened once without following a link and without blocking, and read at most
// a little past the limit through that one descriptor: a FIFO, a folder, a link or a file that
// grows is never read whole.
Result<std::string, core::AppErrorV1> read_share_input(const std::filesystem::path& path) {
  auto bytes = core::read_file(path, kelm::kMaxShareInputBytes, core::LinkPolicy::Refuse);
  if (bytes) return std::move(*bytes);
  const core::IoError& error = bytes.error();
  const bool not_a_bounded_file = error.kind == core::IoErrc::NotRegular || error.kind == core::IoErrc::TooLarge ||
                                  (error.kind == core::IoErrc::Os && error.os_code == ELOOP);
  if (not_a_bounded_file) return unexpected(route_error(orchestrator::kelm_codes::share_image_too_large));
  return unexpected(share_image_io_error(error));
}

bool is_hex_or_hyphen(char c) { return core::is_hex_digit(c) || c == '-'; }

}  // namespace

ShareRouteResult export_share_image(const ShareRouteServices& services, const ShareExport& p) {
  if (services.is_run_busy && services.is_run_busy(p.run_id))
    return unexpected(route_error(orchestrator::kelm_codes::busy));
  TELVO_TRY(json::Value state, services.build_release_state(p.run_id));
  if (!turntable_is_current(state)) return unexpected(route_error(orchestrator::kelm_codes::turntable_missing));

  std::string bytes;
  std::uint32_t size = kelm::kShareStillSize;
  std::uint32_t frames = 1;
  if (p.format == "png") {
    TELVO_TRY(std::string frame, services.read_turntable_frame(p.run_id, p.index));
    TELVO_TRY_MAP(bytes, kelm::export_share_still(bytes_of(frame), p.code), share_image_error);
  } else {
    const kelm::TurntableFrameSource source = [&](std::uint32_t index) {
      return services.read_turntable_frame(p.run_id, index);
    };
    TELVO_TRY_MAP(kelm::ShareGif gif, kelm::build_share_gif(source, p.code), share_image_error);
    bytes = std::move(gif.bytes);
    size = gif.size;
    frames = gif.frames;
  }
  if (bytes.size() > kelm::kMaxShareGifBytes)
    return unexpected(route_error(orchestrator::kelm_codes::share_image_too_large));
  TELVO_TRY(std::string artifact, write_share_artifact(services, bytes, p.format));
  return export_result(artifact, bytes.size(), p.format, size, frames);
}

ShareRouteResult read_share_image(const ShareRouteServices& services, std::string_view input_id) {
  std::optional<std::string> name = check_share_input_id(input_id);
  if (!name) return unexpected(params_invalid());
  TELVO_TRY(std::filesystem::path dir, resolve_share_images_dir(services.store_dir));
  TELVO_TRY(std::string input, read_share_input(dir / core::path_from_utf8(*name)));
  TELVO_TRY_MAP(kelm::ShareCodeFound found, kelm::read_share_code(bytes_of(input)), share_image_error);

  auto preview = formats::scale_image(found.picture, kPreviewSize, kPreviewSize, formats::ScaleFilter::area_average);
  if (!preview) return unexpected(share_image_error(kelm::ShareFailure::encode));
  TELVO_TRY_MAP(std::string png, kelm::encode_share_png(*preview), share_image_error);
  if (png.size() > kMaxSharePreviewBytes)
    return unexpected(route_error(orchestrator::kelm_codes::share_image_too_large));
  TELVO_TRY(std::string artifact, write_share_artifact(services, png, "png"));

  json::Object out;
  out.insert("schemaVersion", json::Value(kSchemaVersion));
  out.insert("code", json::Value(found.code));
  out.insert("artifactId", json::Value(artifact));
  out.insert("byteLength", json::Value(static_cast<std::uint64_t>(png.size())));
  out.insert("mediaType", json::Value("image/png"));
  return json::Value(std::move(out));
}

core::AppErrorV1 share_params_error() { return params_invalid(); }

std::optional<std::string> check_share_image_format(std::string_view text) {
  if (text == "png" || text == "gif") return std::string(text);
  return std::nullopt;
}

std::optional<std::string> check_share_input_id(std::string_view text) {
  constexpr std::string_view kPrefix = "input-";
  constexpr std::string_view kSuffix = ".bin";
  if (text.size() != 46 || !text.starts_with(kPrefix) || !text.ends_with(kSuffix)) return std::nullopt;
  const std::string_view middle = text.substr(kPrefix.size(), 36);
  if (!std::all_of(middle.begin(), middle.end(), is_hex_or_hyphen)) return std::nullopt;
  return std::string(text);
}

Result<std::filesystem::path, core::AppErrorV1> resolve_share_images_dir(const std::filesystem::path& store_dir) {
  const std::filesystem::path dir = orchestrator::share_images_dir(store_dir);
  // The rule of every store folder: neither it nor the store may be a link, so that it lies in
  // the store.
  if (!core::check_store_folder(dir) || !core::ensure_directories(dir)) {
    return unexpected(route_error(orchestrator::kelm_codes::share_image_invalid));
  }
  // And in the canonical forms, the folder lies below the store's parent.
  const std::filesystem::path parent = orchestrator::parent_or_self_path(store_dir);
  auto canonical = core::canonical_path(dir);
  const auto canonical_parent = core::canonical_path(parent);
  if (!canonical || !canonical_parent || !core::path_within_by_components(*canonical, *canonical_parent)) {
    return unexpected(route_error(orchestrator::kelm_codes::share_image_invalid));
  }
  return std::move(*canonical);
}

Result<std::string, core::AppErrorV1> write_share_artifact(const ShareRouteServices& services,
                                                           std::string_view bytes, std::string_view format) {
  const std::string uuid = services.new_uuid_v7_text ? services.new_uuid_v7_text() : new_share_artifact_uuid();
  std::string name = "share-" + uuid + "." + std::string(format);
  TELVO_TRY(std::filesystem::path dir, resolve_share_images_dir(services.store_dir));
  if (!core::write_new_file_flushed(dir / core::path_from_utf8(name), bytes))
    return unexpected(route_error(orchestrator::kelm_codes::share_image_encode));
  return name;
}

core::AppErrorV1 share_image_error(kelm::ShareFailure failure) {
  return route_error(orchestrator::KelmCode{kelm::share_failure_code(failure)});
}

core::AppErrorV1 share_image_io_error(const core::IoError&) {
  return route_error(orchestrator::kelm_codes::share_image_invalid);
}

std::string new_share_artifact_uuid() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return orchestrator::format_draft_id(millis < 0 ? 0 : static_cast<std::uint64_t>(millis),
                                       orchestrator::next_draft_counter(),
                                       static_cast<std::uint32_t>(platform::current_process_id()));
}

}  // namespace telvo::provider_host
