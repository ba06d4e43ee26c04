using System;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Telvo.Editor.Bridge
{
    using static KelmEditorJob;

    // The editor side of the save-and-close job: saves every scene and asset, writes the receipt
    // and only then leaves Unity. The program watches the lock file to see Unity gone.
    internal static class KelmCloseJob
    {
        private const int MaxCloseRequestBytes = 8192;
        private const int MaxCloseDetail = 1000;
        private static readonly TimeSpan LongestCloseExpiry = TimeSpan.FromMinutes(3);

        // 1 to 100 characters, each an ASCII letter, digit or "-".
        internal static bool PlainCloseId(string id)
        {
            return KelmHelpers.PlainId(id, 100, false);
        }

        // The expiry as UTC (a time without offset counts as UTC); false when it does not parse.
        private static bool ParseExpiry(string text, out DateTimeOffset expiry)
        {
            return DateTimeOffset.TryParse(text ?? "", CultureInfo.InvariantCulture,
                DateTimeStyles.AssumeUniversal | DateTimeStyles.AllowWhiteSpaces, out expiry);
        }

        // Whether the expiry has not passed and lies at most three minutes ahead of `now`.
        internal static bool CloseExpiryUsable(string expiresAt, DateTimeOffset now)
        {
            DateTimeOffset expiry;
            return ParseExpiry(expiresAt, out expiry) && expiry > now && expiry - now <= LongestCloseExpiry;
        }

        // Handles "kelm-close.json" when it exists; answers whether a close request was present.
        internal static bool HandleCloseRequest(string bridgeFolder)
        {
            var path = Path.Combine(bridgeFolder, "kelm-close.json");
            if (!File.Exists(path))
            {
                return false;
            }
            try
            {
                if (new FileInfo(path).Length > MaxCloseRequestBytes)
                {
                    File.Delete(path);
                    return true;
                }
                CloseRequest request;
                try
                {
                    request = JsonUtility.FromJson<CloseRequest>(File.ReadAllText(path, Encoding.UTF8));
                }
                finally
                {
                    // A consumed request never runs twice, also after a script reload.
                    File.Delete(path);
                }
                if (request == null || request.schemaVersion != "0.1" || !request.confirmed || !PlainCloseId(request.runId) ||
                    !PlainCloseId(request.closeId) || KelmHelpers.ReadRunMarker(Path.GetDirectoryName(Path.GetDirectoryName(bridgeFolder))) != request.runId)
                {
                    return true;
                }

                var receipt = new CloseReceipt { runId = request.runId, closeId = request.closeId };
                if (!CloseExpiryUsable(request.expiresAt, DateTimeOffset.UtcNow))
                {
                    receipt.reason = "expired";
                    receipt.detail = "The save and close request expired. Request it again in TELVO.";
                }
                else if (EditorBusyForClose(bridgeFolder))
                {
                    receipt.reason = "editor_busy";
                    receipt.detail = "Finish Play mode, prefab editing or the SDK handoff in Unity, then try again.";
                }
                else
                {
                    try
                    {
                        SaveForClose(receipt);
                    }
                    catch (Exception exception)
                    {
                        var message = exception.Message ?? "";
                        receipt.detail = message.Length > MaxCloseDetail ? message.Substring(0, MaxCloseDetail) : message;
                    }
                    if (receipt.scenesSaved && receipt.assetsSaved)
                    {
                        var cancel = Path.Combine(bridgeFolder, "kelm-close.cancel");
                        DateTimeOffset expiry;
                        if (File.Exists(cancel) && File.ReadAllText(cancel, Encoding.UTF8).Trim() == request.closeId)
                        {
                            receipt.reason = "cancelled";
                            receipt.detail = "Unity saved, but closing was cancelled in TELVO.";
                        }
                        else if (!ParseExpiry(request.expiresAt, out expiry) || expiry <= DateTimeOffset.UtcNow)
                        {
                            receipt.reason = "expired";
                            receipt.detail = "Unity saved, but the close request expired. Request closing again in TELVO.";
                        }
                        else
                        {
                            receipt.outcome = "saved";
                            receipt.reason = "";
                            receipt.detail = "";
                        }
                    }
                }

                KelmHelpers.AtomicWrite(Path.Combine(bridgeFolder, "kelm-close.result.json"), JsonUtility.ToJson(receipt, true));
                if (receipt.outcome == "saved")
                {
                    EditorApplication.Exit(0);
                }
            }
            catch (Exception exception)
            {
                Debug.LogWarning("TELVO save and close: " + exception.Message);
            }
            return true;
        }

        private static bool EditorBusyForClose(string bridgeFolder)
        {
            return !KelmHelpers.SupportedEditors.Contains(Application.unityVersion) || EditorApplication.isPlayingOrWillChangePlaymode ||
                   SdkJobRunning || PrefabStageUtility.GetCurrentPrefabStage() != null ||
                   new[] { "kelm-upload.json", "kelm-open.json", "kelm-test.json", "kelm-test.started" }
                       .Any(name => File.Exists(Path.Combine(bridgeFolder, name)));
        }

        // Saves every modified scene and every asset, or fails with the reason set.
        private static void SaveForClose(CloseReceipt receipt)
        {
            for (var i = 0; i < SceneManager.sceneCount; i++)
            {
                var scene = SceneManager.GetSceneAt(i);
                if (scene.isLoaded && scene.isDirty && string.IsNullOrEmpty(scene.path))
                {
                    receipt.reason = "untitled_scene";
                    throw new InvalidOperationException("Save the untitled scene in Unity first, then try again.");
                }
            }
            var errorLogged = false;
            Application.LogCallback listener = (message, stack, type) =>
            {
                if (type == LogType.Error || type == LogType.Exception || type == LogType.Assert)
                {
                    errorLogged = true;
                }
            };
            Application.logMessageReceived += listener;
            try
            {
                receipt.reason = "scene_save_failed";
                for (var i = 0; i < SceneManager.sceneCount; i++)
                {
                    var scene = SceneManager.GetSceneAt(i);
                    if (!scene.isLoaded || !scene.isDirty)
                    {
                        continue;
                    }
                    var saved = EditorSceneManager.SaveScene(scene);
                    if (!saved || SceneManager.GetSceneAt(i).isDirty || errorLogged)
                    {
                        throw new InvalidOperationException("Unity could not save an open scene. Check its save errors before closing.");
                    }
                }
                receipt.scenesSaved = true;
                receipt.reason = "asset_save_failed";
                AssetDatabase.SaveAssets();
                if (errorLogged || UnsavedProjectAsset())
                {
                    throw new InvalidOperationException("Unity could not save all assets. Check its save errors before closing.");
                }
                for (var i = 0; i < SceneManager.sceneCount; i++)
                {
                    var scene = SceneManager.GetSceneAt(i);
                    if (scene.isLoaded && scene.isDirty)
                    {
                        receipt.scenesSaved = false;
                        receipt.reason = "scene_save_failed";
                        throw new InvalidOperationException("A scene changed during saving. Save it in Unity before closing.");
                    }
                }
                receipt.assetsSaved = true;
            }
            finally
            {
                Application.logMessageReceived -= listener;
            }
        }

        // A loaded object of this project, stored on disk, that is still modified after saving.
        private static bool UnsavedProjectAsset()
        {
            return Resources.FindObjectsOfTypeAll<UnityEngine.Object>().Any(target =>
                target != null && !(target is MonoScript) && EditorUtility.IsPersistent(target) && EditorUtility.IsDirty(target) &&
                IsProjectAsset(AssetDatabase.GetAssetPath(target)));
        }

        // Paths under "Assets/", and paths of packages embedded in this project's Packages folder.
        private static bool IsProjectAsset(string assetPath)
        {
            return IsProjectAsset(assetPath, KelmHelpers.ProjectRoot(), path =>
            {
                var package = UnityEditor.PackageManager.PackageInfo.FindForAssetPath(path);
                return package == null ? null : package.resolvedPath;
            });
        }

        internal static bool IsProjectAsset(string assetPath, string projectRoot, Func<string, string> packageFolder)
        {
            if (string.IsNullOrEmpty(assetPath))
            {
                return false;
            }
            if (assetPath.StartsWith("Assets/", StringComparison.Ordinal))
            {
                return true;
            }
            if (!assetPath.StartsWith("Packages/", StringComparison.Ordinal))
            {
                return false;
            }
            var folder = packageFolder(assetPath);
            if (string.IsNullOrEmpty(folder))
            {
                return false;
            }
            var packages = Path.GetFullPath(Path.Combine(projectRoot, "Packages"));
            return BridgeEntryPoint.IsBelow(packages, Path.GetFullPath(folder));
        }
    }
}
