using System;
using System.Collections.Generic;
using System.IO;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    using static KelmEditorJob;

    // The SDK upload job inside the interactive editor: takes "kelm-upload.json" from the bridge
    // folder, builds and uploads the avatar through the VRChat SDK's own builder, writes progress
    // lines while it runs and one receipt at the end.
    internal static class KelmUploadJob
    {
        private static double lastUploadCheck;

        [InitializeOnLoadMethod]
        private static void InstallUploadObserver()
        {
            Watch(WatchUpload);
        }

        private static void WatchUpload()
        {
            if (SdkJobRunning || !Due(ref lastUploadCheck))
            {
                return;
            }
            var folder = KelmHelpers.BridgeFolder();
            var request = Path.Combine(folder, "kelm-upload.json");
            if (File.Exists(Path.Combine(folder, "kelm-test.started")) || !File.Exists(request))
            {
                return;
            }
            SdkJobRunning = true;
            RunUpload(request);
        }

        private static async void RunUpload(string requestPath)
        {
            var folder = Path.GetDirectoryName(requestPath);
            try
            {
                UploadRequest request;
                try
                {
                    request = JsonUtility.FromJson<UploadRequest>(File.ReadAllText(requestPath, Encoding.UTF8));
                }
                catch (Exception exception)
                {
                    // An unreadable request is dropped, as the local test drops one: the adapter
                    // writes requests whole, so it never becomes readable later.
                    Debug.LogWarning("TELVO upload: " + exception.Message);
                    TryDelete(requestPath);
                    return;
                }
                if (request == null || request.schemaVersion != "0.1" || string.IsNullOrEmpty(request.uploadId) ||
                    !RunMarkerIs(request.runId))
                {
                    TryDelete(requestPath);
                    return;
                }

                var receipt = new UploadReceipt { runId = request.runId, uploadId = request.uploadId };
                var started = Path.Combine(folder, "kelm-upload.started");
                try
                {
                    if (!request.rightsConfirmed)
                    {
                        receipt.reason = "unknown";
                        receipt.detail = "The content rights for this upload were not confirmed in TELVO.";
                    }
                    else if (File.Exists(started) && File.ReadAllText(started, Encoding.UTF8).Trim() == request.uploadId)
                    {
                        receipt.reason = "interrupted";
                        receipt.detail = "Unity reloaded while this upload ran. Check the Avatar on VRChat, then upload again.";
                    }
                    else
                    {
                        await Upload(request, receipt, folder);
                    }
                }
                catch (Exception exception)
                {
                    receipt.reason = FailureReason(exception, receipt.errors);
                    receipt.outcome = receipt.reason == "cancelled" ? "cancelled" : "failed";
                    receipt.detail = KelmSdkReview.Unwrap(exception).Message;
                }

                receipt.sdkReview = ReviewForReceipt(request.avatarGlobalObjectId, receipt.sdkReview, "TELVO upload SDK check: ");
                WriteReceipt(Path.Combine(folder, "kelm-upload.result.json"), receipt, "TELVO upload receipt: ");
                TryDelete(requestPath);
                TryDelete(started);
                TryDelete(Path.Combine(folder, "kelm-upload.cancel"));
            }
            catch (Exception exception)
            {
                Debug.LogWarning("TELVO upload: " + exception.Message);
            }
            finally
            {
                SdkJobRunning = false;
            }
        }

        private static bool UploadStopRequested(string folder, string uploadId)
        {
            return StopRequested<UploadCancel>(Path.Combine(folder, "kelm-upload.cancel"), cancel => cancel.uploadId == uploadId);
        }

        private static void WriteUploadLine(string folder, UploadRequest request, string stage, float progress, string status)
        {
            try
            {
                var line = new UploadLine
                {
                    runId = request.runId, uploadId = request.uploadId, stage = stage, progress = progress, status = status ?? "",
                };
                KelmHelpers.AtomicWrite(Path.Combine(folder, "kelm-upload.progress.json"), JsonUtility.ToJson(line, true));
            }
            catch (Exception exception)
            {
                Debug.LogWarning("TELVO upload progress: " + exception.Message);
            }
        }

        private static async Task Upload(UploadRequest request, UploadReceipt receipt, string folder)
        {
            Func<bool> stopRequested = () => UploadStopRequested(folder, request.uploadId);
            WriteUploadLine(folder, request, "sdk_panel", -1f, "");
            if (!OpenWorkScene())
            {
                throw Stopped("The scene open in Unity was kept.");
            }
            var avatar = KelmHelpers.FindOwned(request.avatarGlobalObjectId);
            if (avatar == null)
            {
                throw new JobStop("avatar_missing", "The finished Avatar is not in the work scene. Check the work project again.");
            }
            UnityEditor.Selection.activeGameObject = avatar;
            var sdk = KelmSdkBuilder.Load();
            if (await SignInWithHandoff(sdk, folder, "TELVO upload session: "))
            {
                receipt.sdkSignIn = "telvo_session";
            }
            EditorApplication.ExecuteMenuItem(ShowControlPanel);
            var builder = await WaitForBuilder(sdk, stopRequested, stage => WriteUploadLine(folder, request, stage, -1f, ""));

            receipt.canPublishAvatars = sdk.CanPublishAvatars();
            receipt.canPublishAvatarsObserved = true;
            if (!receipt.canPublishAvatars)
            {
                throw new JobStop("no_publish_permission", "This VRChat account cannot upload Avatars yet.");
            }
            SelectInPanel(sdk, builder, avatar, "TELVO upload: the SDK panel did not select the Avatar: ");
            var pipeline = sdk.Pipeline(avatar);
            var blueprintBefore = sdk.BlueprintId(pipeline);
            receipt.firstUpload = string.IsNullOrEmpty(blueprintBefore);
            string thumbnail = null;
            if (receipt.firstUpload)
            {
                thumbnail = ThumbnailFile(KelmHelpers.ProjectRoot(), request.thumbnail);
                if (thumbnail == null)
                {
                    throw new JobStop("thumbnail_missing",
                        "VRChat needs a picture for a new Avatar. Check the work project again to render its previews.");
                }
            }

            WriteUploadLine(folder, request, "checking", -1f, "");
            var record = receipt.firstUpload ? sdk.NewAvatar(request.avatarName) : await sdk.RemoteAvatar(blueprintBefore);
            KelmHelpers.AtomicWrite(Path.Combine(folder, "kelm-upload.started"), request.uploadId);

            var cancellation = new CancellationTokenSource();
            EditorApplication.CallbackFunction watchStop = () =>
            {
                if (!cancellation.IsCancellationRequested && stopRequested())
                {
                    cancellation.Cancel();
                }
            };
            var blueprintId = "";
            var handlers = new Dictionary<string, Action<object>>
            {
                { "OnSdkBuildStart", arg => WriteUploadLine(folder, request, "building", -1f, "") },
                { "OnSdkBuildProgress", arg => WriteUploadLine(folder, request, "building", -1f, StatusOf(arg)) },
                { "OnSdkUploadStart", arg => WriteUploadLine(folder, request, "uploading", 0f, "") },
                { "OnSdkUploadProgress", arg => WriteUploadLine(folder, request, "uploading", Mathf.Clamp01(FractionOf(arg)), StatusOf(arg)) },
                { "OnSdkUploadSuccess", arg => blueprintId = arg as string ?? "" },
            };
            EditorApplication.update += watchStop;
            var unsubscribe = sdk.Listen(builder, handlers);
            try
            {
                await sdk.BuildAndUpload(builder, avatar, record, thumbnail, cancellation.Token);
            }
            catch (Exception exception) when (cancellation.IsCancellationRequested || stopRequested())
            {
                throw Stopped(KelmSdkReview.Unwrap(exception).Message);
            }
            finally
            {
                unsubscribe();
                EditorApplication.update -= watchStop;
                cancellation.Dispose();
            }

            if (string.IsNullOrEmpty(blueprintId))
            {
                blueprintId = sdk.BlueprintId(pipeline) ?? "";
            }
            receipt.blueprintId = blueprintId;
            receipt.outcome = "succeeded";
            WriteUploadLine(folder, request, "finishing", 1f, "");
            if (receipt.firstUpload && blueprintId.Length > 0)
            {
                EditorSceneManager.MarkSceneDirty(avatar.scene);
                receipt.sceneSaved = EditorSceneManager.SaveScene(avatar.scene);
                if (!receipt.sceneSaved)
                {
                    receipt.detail = "Save the scene in Unity so the next upload updates this Avatar.";
                }
            }
        }

        // The full path of a first upload's picture: a project file under .telvo/previews/.
        internal static string ThumbnailFile(string root, string thumbnail)
        {
            if (string.IsNullOrEmpty(thumbnail) || !thumbnail.StartsWith(".telvo/previews/", StringComparison.Ordinal) ||
                thumbnail.Contains(".."))
            {
                return null;
            }
            var project = Path.GetFullPath(root);
            var full = Path.GetFullPath(Path.Combine(project, thumbnail));
            return BridgeEntryPoint.IsBelow(project, full) && File.Exists(full) ? full : null;
        }

        // The status text and the fraction that the SDK's progress events carry (a text, a
        // number, or a pair of both).
        private static string StatusOf(object argument)
        {
            var text = argument as string;
            if (text != null)
            {
                return text;
            }
            return (KelmSdkReview.MemberValue(argument, "Item1") ?? KelmSdkReview.MemberValue(argument, "status")) as string ?? "";
        }

        private static float FractionOf(object argument)
        {
            if (argument is float)
            {
                return (float)argument;
            }
            var value = KelmSdkReview.MemberValue(argument, "Item2") ?? KelmSdkReview.MemberValue(argument, "percentage");
            return value is float ? (float)value : 0f;
        }
    }
}
