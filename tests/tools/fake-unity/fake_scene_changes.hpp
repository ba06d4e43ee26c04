// The fake editor's scene changes beyond assembly: garment transforms with the fit baseline and
// the change report, the owned-object inventories of outfit removal and the removal itself, and
// the creator face-tracking patch with its marker. All of it lives in the JSON work scene and the
// files the editor package writes beside it; nothing from a package is ever run (a creator menu
// is found by reading its script's `[MenuItem("...")]` text).
//
// Knobs (in `.fake-unity/scenario.json`):
//   {"kelm": {"kelm_ft_patch": {"skipMarker": true}}}   the patch writes the scene but not its
//       marker, so the editor reports no manual-replay boundary
//   {"interactive": {"close": {"fitEdits": [{"sourceId", "path", "localPosition"?, "localRotation"?,
//       "localScale"?}]}}}   the user's moves, applied when the editor saves and closes; the change
//       report is written then, as the editor does on a saved work scene
#pragma once

#include <filesystem>
#include <string>

#include "fake_support.hpp"

namespace fake {

// The editor's global object id of a scene object, derived from a stable seed.
std::string scene_object_id(const std::string& seed);

// The scene change of an operation, before the scene is saved: after an assembly, fresh garment
// transforms for the written outfits (others keep theirs), the request's fits applied
// ("fitSkipped" for paths that do not resolve), the baseline written and the change report
// dropped; an outfit removal deletes the reviewed outfit when a fresh inventory equals it
// ("outfitRemovalApplied" names what went); a face-tracking patch runs the confirmed creator
// menu on the owned avatar and writes ProjectSettings/TELVO.FaceTracking.json. The editor's
// failure message, or empty.
std::string carry_out_scene_change(const std::string& op, const Value& command, const Value& request,
                                   const Value& knobs, const std::filesystem::path& project, const Value& scene_before,
                                   Value& scene, Object& data);

// What every observation adds: "fitChanges" against the baseline, "outfitRemoval" inventories of
// the worn outfits and "faceTracking" facts with the sources' creator menus.
void observe_scene_changes(const Value& request, const std::filesystem::path& project, const Value& scene,
                           Object& data);

// On a saved work scene in the interactive editor: the scripted user moves, then the report.
void save_user_fit_edits(const std::filesystem::path& project, const Value& close_knobs);

}  // namespace fake
