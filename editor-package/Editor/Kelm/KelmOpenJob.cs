using System;
using System.IO;
using System.Text;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    using static KelmEditorJob;

    // The open job inside the interactive editor: takes "kelm-open.json" from the bridge folder,
    // opens the work scene, selects the avatar, asks for the SDK control panel and writes the
    // receipt. Its watcher serves a save-and-close request first, and the same hook-up adds the
    // fit change report after each save of the work scene.
    internal static class KelmOpenJob
    {
        private static double lastHandoffCheck;

        [InitializeOnLoadMethod]
        private static void InstallHandoffObserver()
        {
            if (Application.isBatchMode)
            {
                return;
            }
            EditorSceneManager.sceneSaved += KelmFits.OnWorkSceneSaved;
            EditorApplication.update += WatchHandoff;
        }

        private static void WatchHandoff()
        {
            if (!Due(ref lastHandoffCheck))
            {
                return;
            }
            var folder = KelmHelpers.BridgeFolder();
            if (KelmCloseJob.HandleCloseRequest(folder))
            {
                return;
            }
            var file = Path.Combine(folder, "kelm-open.json");
            if (!File.Exists(file))
            {
                return;
            }
            try
            {
                var request = JsonUtility.FromJson<OpenRequest>(File.ReadAllText(file, Encoding.UTF8));
                File.Delete(file);
                if (request == null || request.schemaVersion != "0.1" || KelmHelpers.ReadRunMarker(KelmHelpers.ProjectRoot()) != request.runId)
                {
                    return;
                }
                var receipt = new OpenReceipt { runId = request.runId };
                var receiptPath = Path.Combine(folder, "kelm-open.result.json");
                if (!OpenWorkScene())
                {
                    KelmHelpers.AtomicWrite(receiptPath, JsonUtility.ToJson(receipt, true));
                    return;
                }
                var avatar = KelmHelpers.FindOwned(request.avatarGlobalObjectId);
                if (avatar != null)
                {
                    UnityEditor.Selection.activeGameObject = avatar;
                    EditorGUIUtility.PingObject(avatar);
                }
                receipt.sdkPanelRequested = EditorApplication.ExecuteMenuItem(ShowControlPanel);
                receipt.avatarSelected = avatar != null;
                KelmHelpers.AtomicWrite(receiptPath, JsonUtility.ToJson(receipt, true));
            }
            catch (Exception exception)
            {
                Debug.LogWarning("TELVO SDK handoff: " + exception.Message);
            }
        }
    }

    // The interactive open job's request and receipt (KelmOpenJob).
    [Serializable]
    public sealed class OpenRequest
    {
        public string schemaVersion = "";
        public string runId = "";
        public string avatarGlobalObjectId = "";
    }

    [Serializable]
    public sealed class OpenReceipt
    {
        public string schemaVersion = "0.1";
        public string runId = "";
        public bool avatarSelected;
        public bool sdkPanelRequested;
    }
}
