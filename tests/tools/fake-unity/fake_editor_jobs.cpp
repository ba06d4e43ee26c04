// The interactive fake editor's bridge watcher: the save-and-close, open, SDK upload and SDK local
// test requests, answered with the documents the editor package writes (progress lines, the
// upload's started file, the local test's journal, receipts through ".pending").
//
// Knobs: `.fake-unity/scenario.json` {"interactive": {"watchMs": 100, "<job>": {...}}}, read afresh
// every round; <job> is "open", "close", "upload" or "localTest":
//   every job: "noAnswer": true         the request is left alone (never consumed)
//   open:      "keepOtherScene", "reason"
//   close:     "outcome", "reason", "detail" (a scripted refusal); "lockKeptMs" (the editor keeps
//              its lock that long after a "saved" receipt); "stayOpen" (it never exits)
//   upload:    "signInMs", "buildMs", "canPublish", "blueprintId", "outcome", "reason", "detail",
//              "errors" (a scripted receipt instead of the SDK work)
//   localTest: "signInMs", "buildMs", "platform", "outcome", "reason", "detail", "keepJournal"
#include <chrono>
#include <functional>

#include "core/sha256.hpp"
#include "core/time.hpp"
#include "fake_kelm.hpp"
#include "fake_scene_changes.hpp"

namespace fake {
namespace {

constexpr const char* kScenePath = "Assets/TELVO/Production.unity";

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Bridge {
  fs::path project;
  fs::path folder;
  fs::path file(const std::string& name) const { return folder / name; }
  bool has(const std::string& name) const { return exists_entry(file(name)); }
};

// The avatar of the work scene with that identity, or null.
Value find_owned(const fs::path& project, const std::string& id) {
  auto scene = read_json(project / kScenePath);
  if (!scene) return Value();
  const Value* avatar = member(*scene, "avatar");
  if (avatar == nullptr || id.empty() || text_of(*avatar, "globalObjectId") != id) return Value();
  return *avatar;
}

void set_blueprint_id(const fs::path& project, const std::string& blueprint) {
  auto scene = read_json(project / kScenePath);
  if (!scene) return;
  Value* avatar = scene->as_object().find("avatar");
  if (avatar == nullptr || !avatar->is_object()) return;
  if (blueprint.empty()) {
    avatar->as_object().remove("blueprintId");
  } else {
    avatar->as_object().set("blueprintId", blueprint);
  }
  write_atomic(project / kScenePath, telvo::json::to_pretty_string(*scene));
}

Value review_checked() {
  Object r;
  r.set("state", "checked");
  r.set("platform", "pc");
  r.set("overall", "Good");
  r.set("issues", Value(Array()));
  r.set("stats", Value(Array()));
  r.set("detail", "");
  return Value(std::move(r));
}

bool plain_id(const std::string& s) {
  if (s.empty() || s.size() > 100) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// ---- Save and close ------------------------------------------------------------------------

// Whether a close request was there; `exit_now` when the editor is to leave.
bool handle_close(const Bridge& b, const Value& knobs, bool upload_running, bool& exit_now) {
  const fs::path path = b.file("kelm-close.json");
  if (!exists_entry(path)) return false;
  if (flag_of(knobs, "noAnswer")) return true;
  std::error_code ec;
  if (fs::file_size(path, ec) > 8192) {
    remove_file(path);
    return true;
  }
  // A request or run marker that cannot be read now (a busy machine, a file another process
  // holds) is tried again next round rather than lost: the close would wait out its time.
  auto request = read_json(path);
  const std::optional<std::string> marker = run_marker(b.project);
  if (!request || !marker) return true;
  remove_file(path);
  const std::string run_id = text_of(*request, "runId");
  const std::string close_id = text_of(*request, "closeId");
  if (text_of(*request, "schemaVersion") != "0.1" || !flag_of(*request, "confirmed") || !plain_id(run_id) ||
      !plain_id(close_id) || *marker != run_id) {
    return true;
  }
  Object receipt;
  receipt.set("schemaVersion", "0.1");
  receipt.set("runId", run_id);
  receipt.set("closeId", close_id);
  std::string outcome = "failed";
  std::string reason = "save_failed";
  std::string detail;
  bool scenes = false;
  bool assets = false;
  auto expires = telvo::core::parse_utc_timestamp_ms(text_of(*request, "expiresAt"));
  const std::int64_t now = now_ms();
  if (!expires || *expires <= now || *expires > now + 180000) {
    reason = "expired";
    detail = "The save and close request expired. Request it again in TELVO.";
  } else if (upload_running || b.has("kelm-upload.json") || b.has("kelm-open.json") || b.has("kelm-test.json") ||
             b.has("kelm-test.started")) {
    reason = "editor_busy";
    detail = "Finish Play mode, prefab editing or the SDK handoff in Unity, then try again.";
  } else if (has_text(knobs, "outcome")) {
    reason = text_of(knobs, "reason");
    detail = text_of(knobs, "detail");
  } else {
    scenes = true;
    assets = true;
    save_user_fit_edits(b.project, knobs);
    const fs::path cancel = b.file("kelm-close.cancel");
    if (exists_entry(cancel) && trim(read_all(cancel)) == close_id) {
      reason = "cancelled";
      detail = "Unity saved, but closing was cancelled in TELVO.";
    } else {
      outcome = "saved";
      reason.clear();
    }
  }
  receipt.set("outcome", outcome);
  receipt.set("scenesSaved", scenes);
  receipt.set("assetsSaved", assets);
  receipt.set("editorClosed", false);
  receipt.set("reason", reason);
  receipt.set("detail", detail);
  editor_write(b.file("kelm-close.result.json"), Value(std::move(receipt)));
  if (outcome == "saved") {
    if (flag_of(knobs, "stayOpen")) return true;
    sleep_ms(number_of(knobs, "lockKeptMs", 0));
    exit_now = true;
  }
  return true;
}

// ---- Open ----------------------------------------------------------------------------------

void handle_open(const Bridge& b, const Value& knobs) {
  const fs::path path = b.file("kelm-open.json");
  if (!exists_entry(path) || flag_of(knobs, "noAnswer")) return;
  auto request = read_json(path);
  if (!request) return;  // tried again next round
  remove_file(path);
  const std::string run_id = text_of(*request, "runId");
  if (text_of(*request, "schemaVersion") != "0.1" || run_marker(b.project) != std::optional<std::string>(run_id)) {
    return;
  }
  Object receipt;
  receipt.set("schemaVersion", "0.1");
  receipt.set("runId", run_id);
  const bool found = !flag_of(knobs, "keepOtherScene") &&
                     !find_owned(b.project, text_of(*request, "avatarGlobalObjectId")).is_null();
  receipt.set("avatarSelected", found);
  receipt.set("sdkPanelRequested", !flag_of(knobs, "keepOtherScene"));
  if (has_text(knobs, "reason")) receipt.set("reason", text_of(knobs, "reason"));
  editor_write(b.file("kelm-open.result.json"), Value(std::move(receipt)));
}

// ---- Upload --------------------------------------------------------------------------------

struct Stopped {};

void upload_line(const Bridge& b, const Value& request, const std::string& stage, double progress,
                 const std::string& status) {
  Object line;
  line.set("schemaVersion", "0.1");
  line.set("runId", text_of(request, "runId"));
  line.set("uploadId", text_of(request, "uploadId"));
  line.set("stage", stage);
  line.set("progress", progress);
  line.set("status", status);
  editor_write(b.file("kelm-upload.progress.json"), Value(std::move(line)));
}

bool upload_stop_requested(const Bridge& b, const Value& request) {
  auto cancel = read_json(b.file("kelm-upload.cancel"));
  return cancel && text_of(*cancel, "uploadId") == text_of(request, "uploadId");
}

// Waits `ms`, looking for a stop every 50 ms.
void wait_watching(std::int64_t ms, const std::function<bool()>& stop) {
  for (std::int64_t waited = 0;; waited += 50) {
    if (stop && stop()) throw Stopped{};
    if (waited >= ms) return;
    sleep_ms(50);
  }
}

void upload(const Bridge& b, const Value& request, const Value& knobs, Object& receipt) {
  auto stop = [&] { return upload_stop_requested(b, request); };
  upload_line(b, request, "sdk_panel", -1.0, "");
  const Value avatar = find_owned(b.project, text_of(request, "avatarGlobalObjectId"));
  if (avatar.is_null()) {
    receipt.set("reason", "avatar_missing");
    receipt.set("detail", "The finished Avatar is not in the work scene. Check the work project again.");
    return;
  }
  upload_line(b, request, "sign_in", -1.0, "");
  wait_watching(number_of(knobs, "signInMs", 0), stop);
  const bool can_publish = flag_of(knobs, "canPublish", true);
  receipt.set("canPublishAvatars", can_publish);
  receipt.set("canPublishAvatarsObserved", true);
  if (!can_publish) {
    receipt.set("reason", "no_publish_permission");
    receipt.set("detail", "This VRChat account cannot upload Avatars yet.");
    return;
  }
  const bool first = text_of(avatar, "blueprintId").empty();
  receipt.set("firstUpload", first);
  if (first) {
    const std::string thumbnail = text_of(request, "thumbnail");
    if (thumbnail.rfind(".telvo/previews/", 0) != 0 || thumbnail.find("..") != std::string::npos ||
        !fs::is_regular_file(b.project / thumbnail)) {
      receipt.set("reason", "thumbnail_missing");
      receipt.set("detail", "VRChat needs a picture for a new Avatar. Check the work project again to render its previews.");
      return;
    }
  }
  upload_line(b, request, "checking", -1.0, "");
  write_atomic(b.file("kelm-upload.started"), text_of(request, "uploadId"));
  upload_line(b, request, "building", -1.0, "Building");
  const std::int64_t build_ms = number_of(knobs, "buildMs", 0);
  wait_watching(build_ms / 2, stop);
  upload_line(b, request, "uploading", 0.5, "Uploading");
  wait_watching(build_ms - build_ms / 2, stop);
  std::string blueprint = text_of(avatar, "blueprintId");
  if (blueprint.empty()) {
    blueprint = has_text(knobs, "blueprintId")
                    ? text_of(knobs, "blueprintId")
                    : "avtr_" + telvo::core::sha256_hex(text_of(request, "runId")).substr(0, 32);
  }
  receipt.set("blueprintId", blueprint);
  receipt.set("outcome", "succeeded");
  upload_line(b, request, "finishing", 1.0, "");
  if (first) {
    set_blueprint_id(b.project, blueprint);
    receipt.set("sceneSaved", true);
  }
}

void run_upload(const Bridge& b, const Value& knobs) {
  const fs::path path = b.file("kelm-upload.json");
  auto request = read_json(path);
  if (!request) return;  // not JSON: no receipt, the file stays
  const std::string run_id = text_of(*request, "runId");
  if (text_of(*request, "schemaVersion") != "0.1" || text_of(*request, "uploadId").empty() ||
      run_marker(b.project) != std::optional<std::string>(run_id)) {
    remove_file(path);
    return;
  }
  Object receipt;
  receipt.set("schemaVersion", "0.1");
  receipt.set("runId", run_id);
  receipt.set("uploadId", text_of(*request, "uploadId"));
  receipt.set("outcome", "failed");
  receipt.set("blueprintId", "");
  receipt.set("reason", "");
  receipt.set("detail", "");
  receipt.set("errors", Value(Array()));
  receipt.set("firstUpload", false);
  receipt.set("sceneSaved", false);
  receipt.set("sdkSignIn", "panel");
  receipt.set("canPublishAvatars", false);
  receipt.set("canPublishAvatarsObserved", false);
  if (!flag_of(*request, "rightsConfirmed")) {
    receipt.set("reason", "unknown");
    receipt.set("detail", "The content rights for this upload were not confirmed in TELVO.");
  } else if (exists_entry(b.file("kelm-upload.started")) &&
             trim(read_all(b.file("kelm-upload.started"))) == text_of(*request, "uploadId")) {
    receipt.set("reason", "interrupted");
    receipt.set("detail", "Unity reloaded while this upload ran. Check the Avatar on VRChat, then upload again.");
  } else if (has_text(knobs, "outcome")) {
    upload_line(b, *request, "sdk_panel", -1.0, "");
    for (const char* key : {"outcome", "reason", "detail"}) receipt.set(key, text_of(knobs, key));
    if (const Value* errors = member(knobs, "errors")) receipt.set("errors", *errors);
  } else {
    try {
      upload(b, *request, knobs, receipt);
    } catch (const Stopped&) {
      receipt.set("outcome", "cancelled");
      receipt.set("reason", "cancelled");
      receipt.set("detail", "The upload was cancelled.");
    }
  }
  if (!find_owned(b.project, text_of(*request, "avatarGlobalObjectId")).is_null()) {
    receipt.set("sdkReview", review_checked());
  }
  editor_write(b.file("kelm-upload.result.json"), Value(std::move(receipt)));
  remove_file(path);
  remove_file(b.file("kelm-upload.started"));
  remove_file(b.file("kelm-upload.cancel"));
}

// ---- Local test ----------------------------------------------------------------------------

bool local_test_bound(const Bridge& b, const Value& doc) {
  return text_of(doc, "schemaVersion") == "0.1" && plain_id(text_of(doc, "testId")) &&
         !text_of(doc, "avatarGlobalObjectId").empty() &&
         run_marker(b.project) == std::optional<std::string>(text_of(doc, "runId"));
}

void test_line(const Bridge& b, const Value& request, const std::string& stage) {
  Object line;
  line.set("schemaVersion", "0.1");
  line.set("runId", text_of(request, "runId"));
  line.set("testId", text_of(request, "testId"));
  line.set("stage", stage);
  line.set("status", "");
  editor_write(b.file("kelm-test.progress.json"), Value(std::move(line)));
}

// Returns false when the editor is now blocked (a journal that does not bind, or a kept journal).
bool run_local_test(const Bridge& b, const Value& knobs) {
  Object receipt;
  receipt.set("schemaVersion", "0.1");
  Value journal;
  Value request;
  if (auto started = read_json(b.file("kelm-test.started"))) {
    if (!local_test_bound(b, *started)) return false;
    journal = *started;
    request = journal;
    receipt.set("runId", text_of(journal, "runId"));
    receipt.set("testId", text_of(journal, "testId"));
    receipt.set("outcome", "failed");
    receipt.set("reason", "interrupted");
    receipt.set("detail",
                "Unity reloaded during the local test. The original Avatar identity was restored; start a new test "
                "when ready.");
  } else {
    auto read = read_json(b.file("kelm-test.json"));
    if (!read || !local_test_bound(b, *read)) {
      remove_file(b.file("kelm-test.json"));
      return true;
    }
    request = std::move(*read);
    receipt.set("runId", text_of(request, "runId"));
    receipt.set("testId", text_of(request, "testId"));
    receipt.set("outcome", "failed");
    receipt.set("reason", "");
    receipt.set("detail", "");
    auto stop = [&] {
      auto cancel = read_json(b.file("kelm-test.cancel"));
      return cancel && text_of(*cancel, "schemaVersion") == "0.1" &&
             text_of(*cancel, "runId") == text_of(request, "runId") &&
             text_of(*cancel, "testId") == text_of(request, "testId");
    };
    try {
      test_line(b, request, "sdk_panel");
      const Value avatar = find_owned(b.project, text_of(request, "avatarGlobalObjectId"));
      if (has_text(knobs, "outcome")) {
        for (const char* key : {"outcome", "reason", "detail"}) receipt.set(key, text_of(knobs, key));
      } else if (avatar.is_null()) {
        receipt.set("reason", "avatar_missing");
        receipt.set("detail", "The finished Avatar is not in the work scene. Check the work project again.");
      } else if (text_of(knobs, "platform") == "android") {
        receipt.set("reason", "platform_unsupported");
        receipt.set("detail", "Local Avatar testing requires the Windows PC build target.");
      } else {
        test_line(b, request, "sign_in");
        wait_watching(number_of(knobs, "signInMs", 0), stop);
        receipt.set("canPublishAvatars", true);
        receipt.set("canPublishAvatarsObserved", true);
        if (stop()) throw Stopped{};
        Object j;
        j.set("schemaVersion", "0.1");
        j.set("runId", text_of(request, "runId"));
        j.set("testId", text_of(request, "testId"));
        j.set("avatarGlobalObjectId", text_of(request, "avatarGlobalObjectId"));
        j.set("blueprintId", text_of(avatar, "blueprintId"));
        j.set("hadPipeline", !text_of(avatar, "blueprintId").empty());
        journal = Value(std::move(j));
        editor_write(b.file("kelm-test.started"), journal);
        if (text_of(avatar, "blueprintId").empty()) {
          set_blueprint_id(b.project, "avtr_" + telvo::core::sha256_hex("telvo-local-test/" + text_of(request, "runId")).substr(0, 32));
        }
        test_line(b, request, "building");
        sleep_ms(number_of(knobs, "buildMs", 0));
        test_line(b, request, "finishing");
        receipt.set("outcome", "succeeded");
      }
    } catch (const Stopped&) {
      receipt.set("outcome", "cancelled");
      receipt.set("reason", "cancelled");
      receipt.set("detail", "The local test was cancelled.");
    }
  }
  bool restored = true;
  if (!journal.is_null()) {
    if (flag_of(knobs, "keepJournal")) {
      restored = false;
      receipt.set("outcome", "failed");
      receipt.set("reason", "scene_not_saved");
      receipt.set("detail", "Local test recovery is pending. Save and reopen this work project in Unity: scripted.");
    } else {
      set_blueprint_id(b.project, text_of(journal, "blueprintId"));
    }
  }
  if (!find_owned(b.project, text_of(request, "avatarGlobalObjectId")).is_null()) {
    receipt.set("sdkReview", review_checked());
  }
  if (restored) {
    remove_file(b.file("kelm-test.started"));
    remove_file(b.file("kelm-test.json"));
    remove_file(b.file("kelm-test.cancel"));
  }
  receipt.set("errors", Value(Array()));
  receipt.set("sdkSignIn", "panel");
  editor_write(b.file("kelm-test.result.json"), Value(std::move(receipt)));
  return restored;
}

}  // namespace

int watch_bridge_folder(const fs::path& project) {
  const Bridge b{project, project / ".telvo" / "bridge"};
  bool blocked = false;
  for (;;) {
    const Value interactive = member(scenario_of(project), "interactive") != nullptr
                                  ? *member(scenario_of(project), "interactive")
                                  : Value();
    auto knobs = [&](const char* job) {
      const Value* k = member(interactive, job);
      return k != nullptr ? *k : Value();
    };
    bool exit_now = false;
    if (!handle_close(b, knobs("close"), false, exit_now)) {
      handle_open(b, knobs("open"));
    }
    if (exit_now) return 0;
    const Value upload_knobs = knobs("upload");
    if (!blocked && !b.has("kelm-test.started") && b.has("kelm-upload.json") && !flag_of(upload_knobs, "noAnswer")) {
      run_upload(b, upload_knobs);
    }
    const Value test_knobs = knobs("localTest");
    if (!blocked && (b.has("kelm-test.started") || b.has("kelm-test.json")) && !b.has("kelm-upload.started") &&
        !flag_of(test_knobs, "noAnswer")) {
      blocked = !run_local_test(b, test_knobs);
    }
    sleep_ms(number_of(interactive, "watchMs", 100));
  }
}

}  // namespace fake
