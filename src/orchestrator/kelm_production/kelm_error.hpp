// The one error form of Kelm production: an AppErrorV1 with the code "telvo.kelm_production."
// + a code word, category validation, message key "errors.kelmProduction.failed", correlation id
// "kelm-production" and the text in the parameter "detail". "project_open" also gets the hint
// to save and close Unity. Also the mappers of failed store reads and writes to "store_failed",
// the store's folders checked for links, and the wrapping of a failed restore step. (The recipe
// store's failures are mapped in kelm_recipe/recipe_store_failure.hpp.)
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/io_error.hpp"
#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/kelm_error_codes.hpp"

namespace telvo::orchestrator {

inline constexpr std::string_view kKelmProductionCodePrefix = "telvo.kelm_production.";

// Whole codes that a release failure is classified by.
inline constexpr std::string_view kKelmEditorUnavailable = "telvo.kelm_production.editor_unavailable";
inline constexpr std::string_view kKelmOpenFailed = "telvo.kelm_production.open_failed";
inline constexpr std::string_view kKelmUploadTimeout = "telvo.kelm_production.upload_timeout";

// `code` is one of kelm_codes (kelm_error_codes.hpp); a code word carried in a value (a caller's
// own code parameter) goes through the second form. A string literal is refused at build time,
// so every code the system writes has one definition.
core::AppErrorV1 build_kelm_production_error(KelmCode code, std::string message);
core::AppErrorV1 build_kelm_production_error(std::string_view code, std::string message);
template <std::size_t N>
core::AppErrorV1 build_kelm_production_error(const char (&code)[N], std::string message) = delete;

// "store_failed" with the error's own text (a reader's message with its position).
core::AppErrorV1 build_kelm_store_failed_from_json_error(json::ReadError error);
core::AppErrorV1 build_kelm_store_failed_from_json_error(json::WriteError error);
core::AppErrorV1 build_kelm_store_failed_from_io_error(core::IoError error);

// The store's folder `name` ("runs", "projects", "releases", ...) under `store_root`; "store_failed"
// when it or the store root is a symbolic link (core::check_store_folder), so that nothing of the
// store is written, read or removed outside it. Nothing is created.
Result<std::filesystem::path, core::AppErrorV1> kelm_store_folder(const std::filesystem::path& store_root,
                                                                  std::string_view name);

// The error of a failed restore step: the code word of `error` (its code without the Kelm
// prefix) and the detail "The restore's <step> step failed: <detail>".
core::AppErrorV1 wrap_restore_step_error(std::string_view step, core::AppErrorV1 error);
// The same error, as the checks outside a restore give it for a restore step they refuse.
core::AppErrorV1 describe_kelm_error(std::string_view step, core::AppErrorV1 error);

// The "detail" text of a built error ("" when it has none).
std::string kelm_error_detail(const core::AppErrorV1& error);

}  // namespace telvo::orchestrator
