using System;
using System.Collections.Generic;
using System.IO;
using System.Security.Cryptography;
using System.Text;
using System.Threading.Tasks;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // The SDK local test inside the interactive editor: builds and tests the avatar under a
    // temporary identity, keeps a journal while that identity is in place, and restores the
    // avatar's own identity afterwards (after a reload of Unity too).
    public static partial class KelmProductionEntryPoint
    {
        // A local test's identity could not be restored: no SDK job starts until Unity reloads.
        private static bool localTestRecoveryBlocked;
        private static double lastLocalTestCheck;

        [Serializable]
        public sealed class LocalTestRequest
        {
            public string schemaVersion = "";
            public string runId = "";
            public string testId = "";
            public string avatarGlobalObjectId = "";
        }

        [Serializable]
        public sealed class LocalTestJournal
        {
            public string schemaVersion = "0.1";
            public string runId = "";
            public string testId = "";
            public string avatarGlobalObjectId = "";
            public string blueprintId = "";
            public bool hadPipeline;
        }

        [Serializable]
        public sealed class LocalTestLine
        {
            public string schemaVersion = "0.1";
            public string runId = "";
            public string testId = "";
            public string stage = "";
            public string status = "";
        }

        [Serializable]
        public sealed class LocalTestReceipt
        {
            public string schemaVersion = "0.1";
            public string runId = "";
            public string testId = "";
            public string outcome = "failed";
            public string reason = "";
            public string detail = "";
            public List<string> errors = new List<string>();
            public bool canPublishAvatars;
            public bool canPublishAvatarsObserved;
            public string sdkSignIn = "panel";
            public SdkReview sdkReview = new SdkReview();
        }

        // The temporary VRChat id of a local test: "avtr_" and the GUID made from the first 16
        // bytes of the SHA-256 of "telvo-local-test/" and the run id.
        internal static string LocalTestBlueprintId(string runId)
        {
            byte[] digest;
            using (var sha = SHA256.Create())
            {
                digest = sha.ComputeHash(Encoding.UTF8.GetBytes("telvo-local-test/" + (runId ?? "")));
            }
            var bytes = new byte[16];
            Array.Copy(digest, bytes, 16);
            return "avtr_" + new Guid(bytes).ToString("D");
        }

        // A journal or request that belongs to this work project.
        private static bool LocalTestBound(string schemaVersion, string runId, string testId, string avatarGlobalObjectId)
        {
            return schemaVersion == "0.1" && PlainId(testId, 100, false) && !string.IsNullOrEmpty(avatarGlobalObjectId) &&
                   RunMarkerIs(runId);
        }

        [InitializeOnLoadMethod]
        private static void InstallLocalTestObserver()
        {
            if (Application.isBatchMode)
            {
                return;
            }
            EditorApplication.update += WatchLocalTest;
        }

        private static void WatchLocalTest()
        {
            if (uploadRunning || localTestRecoveryBlocked || EditorApplication.isCompiling || EditorApplication.isUpdating)
            {
                return;
            }
            var now = EditorApplication.timeSinceStartup;
            if (now - lastLocalTestCheck < 0.5)
            {
                return;
            }
            lastLocalTestCheck = now;
            var folder = BridgeFolder();
            var journal = File.Exists(Path.Combine(folder, "kelm-test.started"));
            var request = File.Exists(Path.Combine(folder, "kelm-test.json"));
            if ((!journal && !request) || File.Exists(Path.Combine(folder, "kelm-upload.started")))
            {
                return;
            }
            uploadRunning = true;
            RunLocalTest(folder);
        }

        private sealed class LocalTestState
        {
            public LocalTestRequest Request;
            public LocalTestJournal Journal;
        }

        public static async void RunLocalTest(string folder)
        {
            var journalPath = Path.Combine(folder, "kelm-test.started");
            var requestPath = Path.Combine(folder, "kelm-test.json");
            var receipt = new LocalTestReceipt();
            var state = new LocalTestState();
            try
            {
                if (File.Exists(journalPath))
                {
                    LocalTestJournal journal = null;
                    try
                    {
                        journal = JsonUtility.FromJson<LocalTestJournal>(File.ReadAllText(journalPath, Encoding.UTF8));
                    }
                    catch (Exception)
                    {
                        journal = null;
                    }
                    if (journal == null || !LocalTestBound(journal.schemaVersion, journal.runId, journal.testId, journal.avatarGlobalObjectId))
                    {
                        Debug.LogWarning("The local test recovery journal does not match this work project.");
                        localTestRecoveryBlocked = true;
                        return;
                    }
                    state.Journal = journal;
                    receipt.runId = journal.runId;
                    receipt.testId = journal.testId;
                    receipt.reason = "interrupted";
                    receipt.detail = "Unity reloaded during the local test. The original Avatar identity was restored; start a new test when ready.";
                }
                else
                {
                    LocalTestRequest request = null;
                    try
                    {
                        request = JsonUtility.FromJson<LocalTestRequest>(File.ReadAllText(requestPath, Encoding.UTF8));
                    }
                    catch (Exception)
                    {
                        request = null;
                    }
                    if (request == null || !LocalTestBound(request.schemaVersion, request.runId, request.testId, request.avatarGlobalObjectId))
                    {
                        TryDelete(requestPath);
                        return;
                    }
                    state.Request = request;
                    receipt.runId = request.runId;
                    receipt.testId = request.testId;
                    try
                    {
                        await LocalTest(state, receipt, folder);
                    }
                    catch (Exception exception)
                    {
                        var stop = exception as JobStop;
                        var reason = stop != null ? stop.Reason : Classify(exception, receipt.errors);
                        if (stop == null && reason != "validation" && reason != "build" && reason != "build_blocked" && reason != "cancelled")
                        {
                            reason = "unknown";
                        }
                        receipt.reason = reason;
                        receipt.outcome = reason == "cancelled" ? "cancelled" : "failed";
                        receipt.detail = Unwrap(exception).Message;
                    }
                }

                var restored = true;
                if (state.Journal != null)
                {
                    try
                    {
                        RestoreIdentity(state.Journal);
                    }
                    catch (Exception exception)
                    {
                        restored = false;
                        localTestRecoveryBlocked = true;
                        receipt.outcome = "failed";
                        receipt.reason = "scene_not_saved";
                        receipt.detail = "Local test recovery is pending. Save and reopen this work project in Unity: " + exception.Message;
                    }
                }

                var avatarId = state.Journal != null ? state.Journal.avatarGlobalObjectId : state.Request.avatarGlobalObjectId;
                var avatar = FindOwned(avatarId);
                if (avatar != null)
                {
                    try
                    {
                        receipt.sdkReview = ReviewWithSdk(avatar, null);
                    }
                    catch (Exception exception)
                    {
                        Debug.LogWarning("TELVO local test SDK check: " + exception.Message);
                    }
                }
                if (restored)
                {
                    TryDelete(journalPath);
                    TryDelete(requestPath);
                    TryDelete(Path.Combine(folder, "kelm-test.cancel"));
                }
                try
                {
                    AtomicWrite(Path.Combine(folder, "kelm-test.result.json"), JsonUtility.ToJson(receipt, true));
                }
                catch (Exception exception)
                {
                    Debug.LogWarning("TELVO local test receipt: " + exception.Message);
                }
            }
            catch (Exception exception)
            {
                // Without a known test id no receipt can answer: a journal holds every SDK job
                // back until Unity reloads; a request that never reached the SDK is dropped.
                Debug.LogWarning("TELVO local test: " + exception.Message);
                if (string.IsNullOrEmpty(receipt.testId))
                {
                    if (File.Exists(journalPath))
                    {
                        localTestRecoveryBlocked = true;
                    }
                    else
                    {
                        TryDelete(requestPath);
                    }
                }
            }
            finally
            {
                uploadRunning = false;
            }
        }

        private static bool LocalTestStopRequested(string folder, LocalTestRequest request)
        {
            try
            {
                var path = Path.Combine(folder, "kelm-test.cancel");
                if (!File.Exists(path))
                {
                    return false;
                }
                var cancel = JsonUtility.FromJson<LocalTestRequest>(File.ReadAllText(path, Encoding.UTF8));
                return cancel != null && cancel.schemaVersion == "0.1" && cancel.runId == request.runId && cancel.testId == request.testId;
            }
            catch (Exception)
            {
                return false;
            }
        }

        // A progress line; here a failed write is a failure of the test.
        private static void WriteLocalTestLine(string folder, LocalTestRequest request, string stage, string status)
        {
            var line = new LocalTestLine { runId = request.runId, testId = request.testId, stage = stage, status = status ?? "" };
            AtomicWrite(Path.Combine(folder, "kelm-test.progress.json"), JsonUtility.ToJson(line, true));
        }

        private static async Task LocalTest(LocalTestState state, LocalTestReceipt receipt, string folder)
        {
            var request = state.Request;
            Func<bool> stopRequested = () => LocalTestStopRequested(folder, request);
            WriteLocalTestLine(folder, request, "sdk_panel", "");
            if (stopRequested())
            {
                throw Stopped("The local test was cancelled in TELVO.");
            }
            if (!OpenLocalTestScene())
            {
                throw new JobStop("scene_not_saved", "Save the work scene before testing the Avatar.");
            }
            var avatar = FindOwned(request.avatarGlobalObjectId);
            if (avatar == null)
            {
                throw new JobStop("avatar_missing", "The finished Avatar is not in the work scene. Check the work project again.");
            }
            if (EditorUserBuildSettings.activeBuildTarget != BuildTarget.StandaloneWindows64)
            {
                throw new JobStop("platform_unsupported", "Local Avatar testing requires the Windows PC build target.");
            }
            var sdk = SdkBuilder.Load();
            var session = ReadSessionHandoff(folder);
            if (session != null)
            {
                try
                {
                    if (await sdk.ApplySession(session))
                    {
                        receipt.sdkSignIn = "telvo_session";
                    }
                }
                catch (Exception exception)
                {
                    Debug.LogWarning("TELVO local test sign-in: " + exception.Message);
                }
            }
            UnityEditor.Selection.activeGameObject = avatar;
            EditorApplication.ExecuteMenuItem(ShowControlPanel);
            var builder = await WaitForBuilder(sdk, stopRequested, stage => WriteLocalTestLine(folder, request, stage, ""));
            receipt.canPublishAvatars = sdk.CanPublishAvatars();
            receipt.canPublishAvatarsObserved = true;
            try
            {
                sdk.Select(builder, avatar);
            }
            catch (Exception exception)
            {
                Debug.LogWarning("TELVO local test: the SDK panel did not select the Avatar: " + Unwrap(exception).Message);
            }
            if (avatar.scene.isDirty)
            {
                throw new JobStop("scene_not_saved", "Save the work scene before testing the Avatar.");
            }
            if (stopRequested())
            {
                throw Stopped("The local test was cancelled in TELVO.");
            }

            // From here on no stop is honoured: the SDK's build-and-test cannot be interrupted.
            var existing = sdk.ExistingPipeline(avatar);
            var journal = new LocalTestJournal
            {
                runId = request.runId,
                testId = request.testId,
                avatarGlobalObjectId = request.avatarGlobalObjectId,
                blueprintId = existing == null ? "" : sdk.BlueprintId(existing),
                hadPipeline = existing != null,
            };
            AtomicWrite(Path.Combine(folder, "kelm-test.started"), JsonUtility.ToJson(journal, true));
            state.Journal = journal;
            var pipeline = sdk.Pipeline(avatar);
            if (journal.blueprintId.Length == 0)
            {
                sdk.SetBlueprintId(pipeline, LocalTestBlueprintId(request.runId));
            }
            WriteLocalTestLine(folder, request, "building", "");
            await sdk.BuildAndTest(builder, avatar);
            WriteLocalTestLine(folder, request, "finishing", "");
            receipt.outcome = "succeeded";
        }

        // Gives the avatar its own VRChat identity back and saves the work scene.
        private static void RestoreIdentity(LocalTestJournal journal)
        {
            if (!OpenLocalTestScene())
            {
                throw new InvalidOperationException("Open the saved work scene to restore the local test identity.");
            }
            var avatar = FindOwned(journal.avatarGlobalObjectId);
            if (avatar == null)
            {
                throw new InvalidOperationException("The Avatar is missing; its local test identity could not be restored.");
            }
            var sdk = SdkBuilder.Load();
            var pipeline = sdk.ExistingPipeline(avatar);
            if (journal.hadPipeline)
            {
                if (pipeline == null)
                {
                    throw new InvalidOperationException("The original Avatar pipeline is missing.");
                }
                if (sdk.BlueprintId(pipeline) != journal.blueprintId)
                {
                    sdk.SetBlueprintId(pipeline, journal.blueprintId);
                }
            }
            else if (pipeline != null)
            {
                UnityEngine.Object.DestroyImmediate(pipeline);
            }
            EditorSceneManager.MarkSceneDirty(avatar.scene);
            if (!EditorSceneManager.SaveScene(avatar.scene))
            {
                throw new InvalidOperationException("The restored Avatar identity could not be saved.");
            }
        }
    }
}
