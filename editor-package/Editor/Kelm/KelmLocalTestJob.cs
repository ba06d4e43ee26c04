using System;
using System.IO;
using System.Security.Cryptography;
using System.Text;
using System.Threading.Tasks;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    using static KelmEditorJob;

    // The SDK local test inside the interactive editor: builds and tests the avatar under a
    // temporary identity, keeps a journal while that identity is in place, and restores the
    // avatar's own identity afterwards (after a reload of Unity too).
    internal static class KelmLocalTestJob
    {
        // A local test's identity could not be restored: no SDK job starts until Unity reloads.
        private static bool localTestRecoveryBlocked;
        private static double lastLocalTestCheck;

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
            return schemaVersion == "0.1" && KelmHelpers.PlainId(testId, 100, false) && !string.IsNullOrEmpty(avatarGlobalObjectId) &&
                   RunMarkerIs(runId);
        }

        [InitializeOnLoadMethod]
        private static void InstallLocalTestObserver()
        {
            Watch(WatchLocalTest);
        }

        private static void WatchLocalTest()
        {
            if (SdkJobRunning || localTestRecoveryBlocked || !Due(ref lastLocalTestCheck))
            {
                return;
            }
            var folder = KelmHelpers.BridgeFolder();
            var journal = File.Exists(Path.Combine(folder, "kelm-test.started"));
            var request = File.Exists(Path.Combine(folder, "kelm-test.json"));
            if ((!journal && !request) || File.Exists(Path.Combine(folder, "kelm-upload.started")))
            {
                return;
            }
            SdkJobRunning = true;
            RunLocalTest(folder);
        }

        private sealed class LocalTestState
        {
            public LocalTestRequest Request;
            public LocalTestJournal Journal;
        }

        private static async void RunLocalTest(string folder)
        {
            var journalPath = Path.Combine(folder, "kelm-test.started");
            var requestPath = Path.Combine(folder, "kelm-test.json");
            var receipt = new LocalTestReceipt();
            var state = new LocalTestState();
            try
            {
                if (File.Exists(journalPath))
                {
                    var journal = ReadRecord<LocalTestJournal>(journalPath);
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
                    var request = ReadRecord<LocalTestRequest>(requestPath);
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
                        var reason = FailureReason(exception, receipt.errors);
                        if (!(exception is JobStop) && reason != "validation" && reason != "build" && reason != "build_blocked" && reason != "cancelled")
                        {
                            reason = "unknown";
                        }
                        receipt.reason = reason;
                        receipt.outcome = reason == "cancelled" ? "cancelled" : "failed";
                        receipt.detail = KelmSdkReview.Unwrap(exception).Message;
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
                receipt.sdkReview = ReviewForReceipt(avatarId, receipt.sdkReview, "TELVO local test SDK check: ");
                if (restored)
                {
                    TryDelete(journalPath);
                    TryDelete(requestPath);
                    TryDelete(Path.Combine(folder, "kelm-test.cancel"));
                }
                WriteReceipt(Path.Combine(folder, "kelm-test.result.json"), receipt, "TELVO local test receipt: ");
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
                SdkJobRunning = false;
            }
        }

        private static bool LocalTestStopRequested(string folder, LocalTestRequest request)
        {
            return StopRequested<LocalTestRequest>(Path.Combine(folder, "kelm-test.cancel"), cancel =>
                cancel.schemaVersion == "0.1" && cancel.runId == request.runId && cancel.testId == request.testId);
        }

        // A progress line; here a failed write is a failure of the test.
        private static void WriteLocalTestLine(string folder, LocalTestRequest request, string stage, string status)
        {
            var line = new LocalTestLine { runId = request.runId, testId = request.testId, stage = stage, status = status ?? "" };
            KelmHelpers.AtomicWrite(Path.Combine(folder, "kelm-test.progress.json"), JsonUtility.ToJson(line, true));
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
            if (!OpenWorkScene())
            {
                throw new JobStop("scene_not_saved", "Save the work scene before testing the Avatar.");
            }
            var avatar = KelmHelpers.FindOwned(request.avatarGlobalObjectId);
            if (avatar == null)
            {
                throw new JobStop("avatar_missing", "The finished Avatar is not in the work scene. Check the work project again.");
            }
            if (EditorUserBuildSettings.activeBuildTarget != BuildTarget.StandaloneWindows64)
            {
                throw new JobStop("platform_unsupported", "Local Avatar testing requires the Windows PC build target.");
            }
            var sdk = KelmSdkBuilder.Load();
            if (await SignInWithHandoff(sdk, folder, "TELVO local test sign-in: "))
            {
                receipt.sdkSignIn = "telvo_session";
            }
            UnityEditor.Selection.activeGameObject = avatar;
            EditorApplication.ExecuteMenuItem(ShowControlPanel);
            var builder = await WaitForBuilder(sdk, stopRequested, stage => WriteLocalTestLine(folder, request, stage, ""));
            receipt.canPublishAvatars = sdk.CanPublishAvatars();
            receipt.canPublishAvatarsObserved = true;
            SelectInPanel(sdk, builder, avatar, "TELVO local test: the SDK panel did not select the Avatar: ");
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
            KelmHelpers.AtomicWrite(Path.Combine(folder, "kelm-test.started"), JsonUtility.ToJson(journal, true));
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
            if (!OpenWorkScene())
            {
                throw new InvalidOperationException("Open the saved work scene to restore the local test identity.");
            }
            var avatar = KelmHelpers.FindOwned(journal.avatarGlobalObjectId);
            if (avatar == null)
            {
                throw new InvalidOperationException("The Avatar is missing; its local test identity could not be restored.");
            }
            var sdk = KelmSdkBuilder.Load();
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
