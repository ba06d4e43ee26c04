// FtSession and FtSessionWindow; the file keeps the name it ships under.
using System;
using UnityEditor;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // The creator patch session's record, kept in the editor's session state while the user
    // completes the patch (KelmFaceTrackingPatch runs the session).
    [Serializable]
    public sealed class FtSession
    {
        public KelmProductionRequest request;
        public KelmProductionResult result;
        public string output = "";
        public string avatarId = "";
        public string selectionJson = "";
        public FtMenu menu;
    }

    // The window in which the user completes or cancels a creator patch.
    public sealed class FtSessionWindow : EditorWindow
    {
        private string lastFailure = "";

        public static void Open()
        {
            var window = GetWindow<FtSessionWindow>(false, "TELVO Face Tracking", true);
            window.minSize = new Vector2(420, 280);
            window.Show();
        }

        private void OnGUI()
        {
            var session = KelmFaceTrackingPatch.LoadFtSession();
            if (session == null)
            {
                EditorGUILayout.LabelField("No active TELVO patch session.");
                return;
            }
            EditorGUILayout.LabelField("Complete the creator's patch", EditorStyles.boldLabel);
            EditorGUILayout.LabelField(session.menu == null ? "" : session.menu.menuPath);
            EditorGUILayout.HelpBox(
                "Follow the creator's steps on the selected TELVO Avatar. Add required prefabs to that same Avatar. Finish saves this scene, " +
                "closes this dedicated Editor and checks the result in TELVO. Opaque patch changes need manual replay; Recipe export is " +
                "unavailable afterwards.", MessageType.Info);
            EditorGUILayout.HelpBox(
                "This is your copied work project. Use only trusted creator code. TELVO's restore point cannot undo writes outside this project.",
                MessageType.Warning);
            if (lastFailure.Length > 0)
            {
                EditorGUILayout.HelpBox(lastFailure, MessageType.Error);
            }
            using (new EditorGUI.DisabledScope(EditorApplication.isCompiling || EditorApplication.isUpdating))
            {
                if (GUILayout.Button("Select the TELVO Avatar"))
                {
                    KelmFaceTrackingPatch.SelectFtAvatar();
                }
                if (GUILayout.Button("Finish and check"))
                {
                    Complete();
                }
                if (GUILayout.Button("Cancel and restore"))
                {
                    Cancel();
                }
            }
        }

        // A failure is shown here and the session stays, so the user can correct the scene and
        // finish again, or cancel.
        private void Complete()
        {
            try
            {
                KelmFaceTrackingPatch.CompleteFtSession();
            }
            catch (Exception exception)
            {
                lastFailure = exception.Message;
            }
        }

        private void Cancel()
        {
            KelmFaceTrackingPatch.CancelFtSession();
        }
    }
}
