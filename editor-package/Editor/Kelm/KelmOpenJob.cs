using System;
using System.IO;
using System.Text;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    using static KelmEditorJob;
    using static KelmProductionEntryPoint;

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
            EditorSceneManager.sceneSaved += OnWorkSceneSaved;
            EditorApplication.update += WatchHandoff;
        }

        private static void WatchHandoff()
        {
            if (!Due(ref lastHandoffCheck))
            {
                return;
            }
            var folder = BridgeFolder();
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
                if (request == null || request.schemaVersion != "0.1" || ReadRunMarker(ProjectRoot()) != request.runId)
                {
                    return;
                }
                var receipt = new OpenReceipt { runId = request.runId };
                var receiptPath = Path.Combine(folder, "kelm-open.result.json");
                if (!OpenWorkScene())
                {
                    AtomicWrite(receiptPath, JsonUtility.ToJson(receipt, true));
                    return;
                }
                var avatar = FindOwned(request.avatarGlobalObjectId);
                if (avatar != null)
                {
                    UnityEditor.Selection.activeGameObject = avatar;
                    EditorGUIUtility.PingObject(avatar);
                }
                receipt.sdkPanelRequested = EditorApplication.ExecuteMenuItem(ShowControlPanel);
                receipt.avatarSelected = avatar != null;
                AtomicWrite(receiptPath, JsonUtility.ToJson(receipt, true));
            }
            catch (Exception exception)
            {
                Debug.LogWarning("TELVO SDK handoff: " + exception.Message);
            }
        }
    }
}
