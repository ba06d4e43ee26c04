using System;
using System.IO;
using System.Linq;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Telvo.Editor.Bridge
{
    // "kelm_ft_patch", the creator patch session: runs one creator's face-tracking menu, chosen
    // and confirmed by the user as trusted code, in a dedicated interactive editor, and lets the
    // user finish or cancel in FtSessionWindow. The session survives a script reload but not the
    // end of the editor; finishing it writes the result and ends the editor.
    internal sealed class KelmFaceTrackingPatch : KelmOperation
    {
        internal const string FtSessionKey = "TELVO.KELM.FaceTracking.Session.v1";

        public override string Name => "kelm_ft_patch";

        public override bool InteractiveOnly => true;

        public override bool FingerprintBound => true;

        public override bool RendersPreviews => false;

        public override bool ContinuesInEditor(KelmBatch batch, string resultPath)
        {
            StartFtSession(batch.Request, batch.Result, resultPath);
            return true;
        }

        internal static FtSession LoadFtSession()
        {
            var text = SessionState.GetString(FtSessionKey, "");
            return string.IsNullOrEmpty(text) ? null : JsonUtility.FromJson<FtSession>(text);
        }

        // Starts a confirmed patch: the session is stored before any creator code runs, so that
        // a script reload reopens the window and never runs the menu again.
        private static void StartFtSession(KelmProductionRequest request, KelmProductionResult result, string output)
        {
            var patch = request.faceTrackingPatch;
            var data = result.data;
            if (patch == null || !patch.confirmTrustedCode || string.IsNullOrEmpty(patch.avatarGlobalObjectId) ||
                patch.avatarGlobalObjectId != data.avatarGlobalObjectId || data.observedSelection == null)
            {
                throw new InvalidOperationException("The confirmed active Avatar and its assembled relationships are required.");
            }
            var menus = KelmFaceTracking.DiscoverFtMenus(request).Where(menu => menu.id == patch.menuId).ToList();
            if (menus.Count != 1)
            {
                throw new InvalidOperationException("Reinspect and select a unique imported creator menu.");
            }
            if (LoadFtSession() != null)
            {
                throw new InvalidOperationException("A patch session has already been dispatched.");
            }
            var session = new FtSession
            {
                request = request,
                result = result,
                output = output,
                avatarId = data.avatarGlobalObjectId,
                selectionJson = JsonUtility.ToJson(data.observedSelection),
                menu = menus[0],
            };
            SessionState.SetString(FtSessionKey, JsonUtility.ToJson(session));

            var avatar = KelmHelpers.FindOwned(session.avatarId);
            if (avatar != null)
            {
                UnityEditor.Selection.activeGameObject = avatar;
            }
            FtSessionWindow.Open();
            KelmHelpers.LogStage("face_tracking");
            if (!EditorApplication.ExecuteMenuItem(session.menu.menuPath))
            {
                SessionState.EraseString(FtSessionKey);
                throw new InvalidOperationException("The selected creator menu could not be dispatched.");
            }
        }

        [InitializeOnLoadMethod]
        private static void ResumeFtWindow()
        {
            if (Application.isBatchMode)
            {
                return;
            }
            EditorApplication.delayCall += () =>
            {
                if (LoadFtSession() != null)
                {
                    FtSessionWindow.Open();
                }
            };
        }

        // Finishes the patch: saves, checks that the avatar and its relationships are intact,
        // writes the marker and the result, and ends the editor with exit code 0.
        internal static void CompleteFtSession()
        {
            var session = LoadFtSession();
            if (session == null)
            {
                throw new InvalidOperationException("No active TELVO patch session.");
            }
            var active = SceneManager.GetActiveScene();
            if (SceneManager.sceneCount != 1 || active.path != KelmHelpers.ScenePath)
            {
                throw new InvalidOperationException("Return to the single TELVO Production scene before finishing.");
            }
            if (KelmHelpers.FindOwned(session.avatarId) == null)
            {
                throw new InvalidOperationException("The original owned Avatar is missing. Cancel and restore if the patch replaced its root.");
            }
            AssetDatabase.SaveAssets();
            if (!EditorSceneManager.SaveScene(active))
            {
                throw new InvalidOperationException("The TELVO scene could not be saved.");
            }

            var request = session.request;
            var result = session.result;
            var data = result.data;
            // The warnings of the first observation are replaced by those of this one.
            result.diagnostics.RemoveAll(diagnostic => ObservationCodes.Contains(diagnostic.code));
            KelmSceneObservation.ObserveScene(request, result, null);
            if (data.avatarGlobalObjectId != session.avatarId || data.observedSelection == null ||
                JsonUtility.ToJson(data.observedSelection) != session.selectionJson)
            {
                throw new InvalidOperationException("The original Avatar/outfit relationships changed. Correct them or cancel and restore.");
            }

            var marker = new FtMarker
            {
                runId = request.runId,
                commandId = result.commandId,
                menuId = session.menu.id,
                sourceId = session.menu.sourceId,
                scriptPath = session.menu.scriptPath,
                menuPath = session.menu.menuPath,
                appliedAt = KelmHelpers.UtcNowText(),
            };
            KelmHelpers.AtomicWrite(Path.Combine(KelmHelpers.ProjectRoot(), KelmFaceTracking.FaceTrackingMarkerPath), JsonUtility.ToJson(marker, true));
            data.faceTracking = KelmFaceTracking.Observe(request, data.avatarGlobalObjectId);
            data.projectFingerprint = ProjectFingerprint.Compute();
            result.changedPaths.Add(KelmHelpers.ScenePath);
            result.changedPaths.Add(KelmFaceTracking.FaceTrackingMarkerPath);
            result.status = "succeeded";
            KelmHelpers.AtomicWrite(BridgeEntryPoint.SafeBridgePath(session.output), JsonUtility.ToJson(result, true));
            SessionState.EraseString(FtSessionKey);
            EditorApplication.Exit(0);
        }

        private static readonly string[] ObservationCodes =
        {
            "kelm.avatar.missing", "kelm.scene.relationships_changed", "kelm.references.missing", "kelm.material_use.truncated",
        };

        // Cancels the patch without a result; the production engine restores its snapshot.
        internal static void CancelFtSession()
        {
            SessionState.EraseString(FtSessionKey);
            EditorApplication.Exit(1);
        }

        internal static void SelectFtAvatar()
        {
            var session = LoadFtSession();
            var avatar = session == null ? null : KelmHelpers.FindOwned(session.avatarId);
            if (avatar != null)
            {
                UnityEditor.Selection.activeGameObject = avatar;
                EditorGUIUtility.PingObject(avatar);
            }
        }
    }
}
