#include "orchestrator/kelm_recipe/recipe_still.hpp"

#include <string_view>

#include "core/file.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

core::AppErrorV1 image_invalid() {
  return build_kelm_production_error(kelm_codes::recipe_image_invalid, "The Recipe image is not a bounded PNG file.");
}

}  // namespace

Result<std::optional<std::string>, core::AppErrorV1> read_bounded_recipe_png(const std::filesystem::path& path) {
  auto status = core::link_status(path);
  if (!status) {
    if (status.error().is_not_found()) return std::optional<std::string>();
    return unexpected(build_kelm_store_failed_from_io_error(std::move(status).error()));
  }
  if (status->type != core::EntryType::File || status->size > kMaxRecipeStillBytes) return unexpected(image_invalid());
  auto file = core::open_regular_file(path, core::LinkPolicy::Refuse);
  if (!file) {
    // Replaced by something else since the check.
    if (file.error().kind == core::IoErrc::NotRegular) return unexpected(image_invalid());
    return unexpected(build_kelm_store_failed_from_io_error(std::move(file).error()));
  }
  auto bytes = core::read_up_to(*file, kMaxRecipeStillBytes + 1);
  if (!bytes) return unexpected(build_kelm_store_failed_from_io_error(std::move(bytes).error()));
  if (bytes->size() < kPngSignature.size() || bytes->size() > kMaxRecipeStillBytes ||
      !std::string_view(*bytes).starts_with(kPngSignature)) {
    return unexpected(image_invalid());
  }
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace telvo::orchestrator
