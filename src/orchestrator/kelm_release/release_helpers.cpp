#include "orchestrator/kelm_release/release_helpers.hpp"

#include "core/utf8.hpp"
#include "orchestrator/kelm_engine/run_text.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "core/unicode_text.hpp"
#include "orchestrator/kelm_release/release_record_store.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::size_t kMaxAvatarNameChars = 64;
constexpr std::size_t kMaxReleaseIdChars = 80;

}  // namespace

Result<void, core::AppErrorV1> validate_avatar_name(std::string_view name) {
  auto invalid = [] {
    return unexpected(build_kelm_production_error(kelm_codes::avatar_name_invalid, "Give the Avatar a name of 1 to 64 characters."));
  };
  if (!core::is_valid_utf8(name) || name.empty()) return invalid();
  std::size_t count = 0;
  char32_t first = 0;
  char32_t last = 0;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = core::next_code_point(name, i);
    if (count == 0) first = c;
    last = c;
    if (++count > kMaxAvatarNameChars) return invalid();
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return invalid();
  }
  if (core::is_unicode_white_space(first) || core::is_unicode_white_space(last)) return invalid();
  return {};
}

std::string upload_id_from_task_id(std::string_view task_id) {
  return "upload-" + keep_identifier_chars(task_id, kMaxReleaseIdChars);
}

std::string local_test_id_from_task_id(std::string_view task_id) {
  return "test-" + keep_identifier_chars(task_id, kMaxReleaseIdChars);
}

void close_release_step(std::vector<ProductionStep>& steps, std::string_view state, std::string_view detail) {
  if (steps.empty() || steps.back().state != "running") return;
  steps.back().state = std::string(state);
  steps.back().detail = std::string(detail);
}

std::string error_detail_or_code(const core::AppErrorV1& error) {
  if (error.params) {
    auto found = error.params->find("detail");
    if (found != error.params->end()) {
      if (const auto* text = std::get_if<std::string>(&found->second.value)) return *text;
    }
  }
  return error.code;
}

std::string failed_release_step_detail(const core::AppErrorV1& error) {
  return error.code + " \u2014 " + error_detail_or_code(error);
}

}  // namespace telvo::orchestrator
