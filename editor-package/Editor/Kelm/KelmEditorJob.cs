using System;
using System.Collections;
using System.Collections.Generic;
using System.IO;
using System.Text;
using System.Threading.Tasks;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Telvo.Editor.Bridge
{
    // What the interactive editor's jobs (open, save and close, SDK upload, SDK local test)
    // share: the watchers' timing, the one-SDK-job-at-a-time flag, request and cancel files,
    // the work scene, the VRChat session hand-off, the SDK panel, the reason words of failures
    // and the receipts.
    internal static class KelmEditorJob
    {
        internal const string ShowControlPanel = "VRChat SDK/Show Control Panel";
        private const int MaxReceiptErrors = 32;

        // One SDK job (upload or local test) at a time in this editor.
        internal static bool SdkJobRunning;

        // A job that ends with a reason word of its own.
        internal sealed class JobStop : Exception
        {
            public readonly string Reason;

            public JobStop(string reason, string message) : base(message)
            {
                Reason = reason;
            }
        }

        internal static JobStop Stopped(string message)
        {
            return new JobStop("cancelled", message);
        }

        // Adds a watcher to the interactive editor's updates; batch editors run no jobs.
        internal static void Watch(EditorApplication.CallbackFunction watcher)
        {
            if (Application.isBatchMode)
            {
                return;
            }
            EditorApplication.update += watcher;
        }

        // Whether a watcher looks at its files now: not while Unity compiles or imports, and at
        // most every half second.
        internal static bool Due(ref double lastCheck)
        {
            if (EditorApplication.isCompiling || EditorApplication.isUpdating)
            {
                return false;
            }
            var now = EditorApplication.timeSinceStartup;
            if (now - lastCheck < 0.5)
            {
                return false;
            }
            lastCheck = now;
            return true;
        }

        internal static bool RunMarkerIs(string runId)
        {
            var marker = KelmHelpers.ReadRunMarker(KelmHelpers.ProjectRoot());
            return marker != null && marker == runId;
        }

        // The record in a job's file, or null when the file cannot be read or parsed.
        internal static T ReadRecord<T>(string path) where T : class
        {
            try
            {
                return JsonUtility.FromJson<T>(File.ReadAllText(path, Encoding.UTF8));
            }
            catch (Exception)
            {
                return null;
            }
        }

        // Whether the cancel file at `path` exists and names this job; an unreadable one does not.
        internal static bool StopRequested<T>(string path, Func<T, bool> namesThisJob) where T : class
        {
            if (!File.Exists(path))
            {
                return false;
            }
            var cancel = ReadRecord<T>(path);
            return cancel != null && namesThisJob(cancel);
        }

        // Deletes a file when it exists; a failure is only logged.
        internal static void TryDelete(string path)
        {
            try
            {
                if (File.Exists(path))
                {
                    File.Delete(path);
                }
            }
            catch (Exception exception)
            {
                Debug.LogWarning("TELVO upload: " + exception.Message);
            }
        }

        // Writes a receipt; a failure is only logged, with `label` before its message.
        internal static void WriteReceipt(string path, object receipt, string label)
        {
            try
            {
                KelmHelpers.AtomicWrite(path, JsonUtility.ToJson(receipt, true));
            }
            catch (Exception exception)
            {
                Debug.LogWarning(label + exception.Message);
            }
        }

        // The SDK's review of the avatar for a receipt; `kept` when the avatar is gone or the
        // review fails (logged with `label`).
        internal static SdkReview ReviewForReceipt(string avatarGlobalObjectId, SdkReview kept, string label)
        {
            var avatar = KelmHelpers.FindOwned(avatarGlobalObjectId);
            if (avatar == null)
            {
                return kept;
            }
            try
            {
                return KelmSdkReview.ReviewWithSdk(avatar, null);
            }
            catch (Exception exception)
            {
                Debug.LogWarning(label + exception.Message);
                return kept;
            }
        }

        // Opens the work scene alone after Unity's own save prompt; false when the user declines.
        internal static bool OpenWorkScene()
        {
            if (SceneManager.GetActiveScene().path == KelmHelpers.ScenePath)
            {
                return true;
            }
            if (!EditorSceneManager.SaveCurrentModifiedScenesIfUserWantsTo())
            {
                return false;
            }
            EditorSceneManager.OpenScene(KelmHelpers.ScenePath, OpenSceneMode.Single);
            return true;
        }

        // ---- Session hand-off ---------------------------------------------------------------

        // The handed-over session, or null. The file is deleted as soon as it is read, and one
        // older than 15 minutes is deleted unread; its content is never logged or written.
        private static SessionHandoff ReadSessionHandoff(string bridgeFolder)
        {
            var path = Path.Combine(bridgeFolder, "vrchat-session.json");
            if (!File.Exists(path))
            {
                return null;
            }
            try
            {
                if (DateTime.UtcNow - File.GetLastWriteTimeUtc(path) > TimeSpan.FromMinutes(15))
                {
                    File.Delete(path);
                    return null;
                }
                var text = File.ReadAllText(path, Encoding.UTF8);
                File.Delete(path);
                var session = JsonUtility.FromJson<SessionHandoff>(text);
                return session != null && session.schemaVersion == "0.1" && !string.IsNullOrEmpty(session.username) &&
                       !string.IsNullOrEmpty(session.auth)
                    ? session
                    : null;
            }
            catch (Exception exception)
            {
                try
                {
                    File.Delete(path);
                }
                catch (Exception)
                {
                    // Already gone or locked: nothing more to do.
                }
                Debug.LogWarning("TELVO upload session: " + exception.Message);
                return null;
            }
        }

        // Signs the SDK in with a handed-over session, when there is one; true when that
        // worked. A failure is only logged, with `label` before its message.
        internal static async Task<bool> SignInWithHandoff(KelmSdkBuilder sdk, string bridgeFolder, string label)
        {
            var session = ReadSessionHandoff(bridgeFolder);
            if (session == null)
            {
                return false;
            }
            try
            {
                return await sdk.ApplySession(session);
            }
            catch (Exception exception)
            {
                Debug.LogWarning(label + exception.Message);
                return false;
            }
        }

        // ---- The SDK panel ------------------------------------------------------------------

        // Waits, once a second, for the SDK panel's builder and a signed-in user; writes the
        // waiting stage meanwhile. No time limit here: the adapter's limits apply.
        internal static async Task<object> WaitForBuilder(KelmSdkBuilder sdk, Func<bool> stopRequested, Action<string> line)
        {
            while (true)
            {
                if (stopRequested())
                {
                    throw Stopped("The SDK job was cancelled in TELVO.");
                }
                var builder = sdk.Builder();
                if (builder != null && sdk.SignedIn())
                {
                    return builder;
                }
                line(builder == null ? "sdk_panel" : "sign_in");
                await Task.Delay(1000);
            }
        }

        // Selects the avatar in the SDK panel; a panel that does not take it is only logged.
        internal static void SelectInPanel(KelmSdkBuilder sdk, object builder, GameObject avatar, string label)
        {
            try
            {
                sdk.Select(builder, avatar);
            }
            catch (Exception exception)
            {
                Debug.LogWarning(label + KelmSdkReview.Unwrap(exception).Message);
            }
        }

        // ---- Reasons of failed SDK jobs -----------------------------------------------------

        // The reason word of a failed job: its own for a JobStop, else Classify's.
        internal static string FailureReason(Exception exception, List<string> errors)
        {
            var stop = exception as JobStop;
            return stop != null ? stop.Reason : Classify(exception, errors);
        }

        // The reason word of a failed SDK job by the innermost exception's simple type name; a
        // validation failure adds the SDK's messages to `errors`.
        internal static string Classify(Exception exception, List<string> errors)
        {
            var inner = KelmSdkReview.Unwrap(exception);
            var message = inner.Message ?? "";
            switch (inner.GetType().Name)
            {
                case "ValidationException":
                    var listed = KelmSdkReview.MemberValue(inner, "Errors") as IEnumerable;
                    if (listed != null && errors != null)
                    {
                        foreach (var entry in listed)
                        {
                            var text = entry as string;
                            if (!string.IsNullOrEmpty(text) && errors.Count < MaxReceiptErrors)
                            {
                                errors.Add(text);
                            }
                        }
                    }
                    return "validation";
                case "CopyrightOwnershipAgreementException":
                    return "agreement_declined";
                case "OwnershipException":
                    return Mentions(message, "agree") ? "agreement_declined" : "ownership";
                case "BuildBlockedException":
                    return Mentions(message, "permission") ? "no_publish_permission" : "build_blocked";
                case "BuilderException":
                    return "build";
                case "UploadException":
                case "BundleExistsException":
                case "ApiErrorException":
                case "ApiModeratedException":
                    return Mentions(message, "thumbnail") ? "thumbnail_missing" : "upload";
                case "TaskCanceledException":
                case "OperationCanceledException":
                    return "cancelled";
                default:
                    return "unknown";
            }
        }

        private static bool Mentions(string message, string word)
        {
            return message.IndexOf(word, StringComparison.OrdinalIgnoreCase) >= 0;
        }
    }
}
