using System;
using System.Collections;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Telvo.Editor.Bridge
{
    // The release side inside the interactive editor: the SDK upload job, the reflection bridge
    // to the VRChat SDK's builder and the VRChat session hand-off.
    public static partial class KelmProductionEntryPoint
    {
        private const int MaxReceiptErrors = 32;
        private const string ShowControlPanel = "VRChat SDK/Show Control Panel";

        // One SDK job (upload or local test) at a time in this editor.
        private static bool uploadRunning;
        private static double lastUploadCheck;

        [Serializable]
        public sealed class TurntableFacts
        {
            public string folder = "";
            public int frames;
            public int size;
        }

        [Serializable]
        public sealed class UploadRequest
        {
            public string schemaVersion = "";
            public string runId = "";
            public string uploadId = "";
            public string avatarGlobalObjectId = "";
            public string avatarName = "";
            public string thumbnail = "";
            public bool rightsConfirmed;
        }

        [Serializable]
        public sealed class UploadLine
        {
            public string schemaVersion = "0.1";
            public string runId = "";
            public string uploadId = "";
            public string stage = "";
            public float progress = -1f;
            public string status = "";
        }

        [Serializable]
        public sealed class UploadReceipt
        {
            public string schemaVersion = "0.1";
            public string runId = "";
            public string uploadId = "";
            public string outcome = "failed";
            public string blueprintId = "";
            public string reason = "";
            public string detail = "";
            public List<string> errors = new List<string>();
            public bool firstUpload;
            public bool sceneSaved;
            public string sdkSignIn = "panel";
            public bool canPublishAvatars;
            public bool canPublishAvatarsObserved;
            public SdkReview sdkReview = new SdkReview();
        }

        [Serializable]
        public sealed class UploadCancel
        {
            public string schemaVersion = "";
            public string runId = "";
            public string uploadId = "";
        }

        // The VRChat session the desktop front end hands over; read once, deleted at once.
        [Serializable]
        public sealed class SessionHandoff
        {
            public string schemaVersion = "";
            public string createdAt = "";
            public string username = "";
            public string auth = "";
            public string twoFactorAuth = "";
        }

        // A job that ends with a reason word of its own.
        private sealed class JobStop : Exception
        {
            public readonly string Reason;

            public JobStop(string reason, string message) : base(message)
            {
                Reason = reason;
            }
        }

        // ---- Reasons of failed SDK jobs -----------------------------------------------------

        // The reason word of a failed SDK job by the innermost exception's simple type name; a
        // validation failure adds the SDK's messages to `errors`.
        internal static string Classify(Exception exception, List<string> errors)
        {
            var inner = Unwrap(exception);
            var message = inner.Message ?? "";
            switch (inner.GetType().Name)
            {
                case "ValidationException":
                    var listed = MemberValue(inner, "Errors") as IEnumerable;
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

        // Deletes a file when it exists; a failure is only logged.
        public static void TryDelete(string path)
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

        private static bool RunMarkerIs(string runId)
        {
            var marker = ReadRunMarker(ProjectRoot());
            return marker != null && marker == runId;
        }

        // ---- Session hand-off ---------------------------------------------------------------

        // The handed-over session, or null. The file is deleted as soon as it is read, and one
        // older than 15 minutes is deleted unread; its content is never logged or written.
        public static SessionHandoff ReadSessionHandoff(string bridgeFolder)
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

        // ---- The upload job -----------------------------------------------------------------

        [InitializeOnLoadMethod]
        private static void InstallUploadObserver()
        {
            if (Application.isBatchMode)
            {
                return;
            }
            EditorApplication.update += WatchUpload;
        }

        private static void WatchUpload()
        {
            if (uploadRunning || EditorApplication.isCompiling || EditorApplication.isUpdating)
            {
                return;
            }
            var now = EditorApplication.timeSinceStartup;
            if (now - lastUploadCheck < 0.5)
            {
                return;
            }
            lastUploadCheck = now;
            var folder = BridgeFolder();
            var request = Path.Combine(folder, "kelm-upload.json");
            if (File.Exists(Path.Combine(folder, "kelm-test.started")) || !File.Exists(request))
            {
                return;
            }
            uploadRunning = true;
            RunUpload(request);
        }

        public static async void RunUpload(string requestPath)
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
                    var stop = exception as JobStop;
                    receipt.reason = stop != null ? stop.Reason : Classify(exception, receipt.errors);
                    receipt.outcome = receipt.reason == "cancelled" ? "cancelled" : "failed";
                    receipt.detail = Unwrap(exception).Message;
                }

                var avatar = FindOwned(request.avatarGlobalObjectId);
                if (avatar != null)
                {
                    try
                    {
                        receipt.sdkReview = ReviewWithSdk(avatar, null);
                    }
                    catch (Exception exception)
                    {
                        Debug.LogWarning("TELVO upload SDK check: " + exception.Message);
                    }
                }
                try
                {
                    AtomicWrite(Path.Combine(folder, "kelm-upload.result.json"), JsonUtility.ToJson(receipt, true));
                }
                catch (Exception exception)
                {
                    Debug.LogWarning("TELVO upload receipt: " + exception.Message);
                }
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
                uploadRunning = false;
            }
        }

        private static bool UploadStopRequested(string folder, string uploadId)
        {
            try
            {
                var path = Path.Combine(folder, "kelm-upload.cancel");
                if (!File.Exists(path))
                {
                    return false;
                }
                var cancel = JsonUtility.FromJson<UploadCancel>(File.ReadAllText(path, Encoding.UTF8));
                return cancel != null && cancel.uploadId == uploadId;
            }
            catch (Exception)
            {
                return false;
            }
        }

        private static void WriteUploadLine(string folder, UploadRequest request, string stage, float progress, string status)
        {
            try
            {
                var line = new UploadLine
                {
                    runId = request.runId, uploadId = request.uploadId, stage = stage, progress = progress, status = status ?? "",
                };
                AtomicWrite(Path.Combine(folder, "kelm-upload.progress.json"), JsonUtility.ToJson(line, true));
            }
            catch (Exception exception)
            {
                Debug.LogWarning("TELVO upload progress: " + exception.Message);
            }
        }

        private static JobStop Stopped(string message)
        {
            return new JobStop("cancelled", message);
        }

        // Opens the work scene alone after Unity's own save prompt; false when the user declines.
        // The upload opens it the same way.
        private static bool OpenLocalTestScene()
        {
            if (SceneManager.GetActiveScene().path == ScenePath)
            {
                return true;
            }
            if (!EditorSceneManager.SaveCurrentModifiedScenesIfUserWantsTo())
            {
                return false;
            }
            EditorSceneManager.OpenScene(ScenePath, OpenSceneMode.Single);
            return true;
        }

        // Waits, once a second, for the SDK panel's builder and a signed-in user; writes the
        // waiting stage meanwhile. No time limit here: the adapter's limits apply.
        private static async Task<object> WaitForBuilder(SdkBuilder sdk, Func<bool> stopRequested, Action<string> line)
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

        private static async Task Upload(UploadRequest request, UploadReceipt receipt, string folder)
        {
            Func<bool> stopRequested = () => UploadStopRequested(folder, request.uploadId);
            WriteUploadLine(folder, request, "sdk_panel", -1f, "");
            if (!OpenLocalTestScene())
            {
                throw Stopped("The scene open in Unity was kept.");
            }
            var avatar = FindOwned(request.avatarGlobalObjectId);
            if (avatar == null)
            {
                throw new JobStop("avatar_missing", "The finished Avatar is not in the work scene. Check the work project again.");
            }
            UnityEditor.Selection.activeGameObject = avatar;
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
                    Debug.LogWarning("TELVO upload session: " + exception.Message);
                }
            }
            EditorApplication.ExecuteMenuItem(ShowControlPanel);
            var builder = await WaitForBuilder(sdk, stopRequested, stage => WriteUploadLine(folder, request, stage, -1f, ""));

            receipt.canPublishAvatars = sdk.CanPublishAvatars();
            receipt.canPublishAvatarsObserved = true;
            if (!receipt.canPublishAvatars)
            {
                throw new JobStop("no_publish_permission", "This VRChat account cannot upload Avatars yet.");
            }
            try
            {
                sdk.Select(builder, avatar);
            }
            catch (Exception exception)
            {
                Debug.LogWarning("TELVO upload: the SDK panel did not select the Avatar: " + Unwrap(exception).Message);
            }
            var pipeline = sdk.Pipeline(avatar);
            var blueprintBefore = sdk.BlueprintId(pipeline);
            receipt.firstUpload = string.IsNullOrEmpty(blueprintBefore);
            string thumbnail = null;
            if (receipt.firstUpload)
            {
                thumbnail = ThumbnailFile(ProjectRoot(), request.thumbnail);
                if (thumbnail == null)
                {
                    throw new JobStop("thumbnail_missing",
                        "VRChat needs a picture for a new Avatar. Check the work project again to render its previews.");
                }
            }

            WriteUploadLine(folder, request, "checking", -1f, "");
            var record = receipt.firstUpload ? sdk.NewAvatar(request.avatarName) : await sdk.RemoteAvatar(blueprintBefore);
            AtomicWrite(Path.Combine(folder, "kelm-upload.started"), request.uploadId);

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
                throw Stopped(Unwrap(exception).Message);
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
            return (MemberValue(argument, "Item1") ?? MemberValue(argument, "status")) as string ?? "";
        }

        private static float FractionOf(object argument)
        {
            if (argument is float)
            {
                return (float)argument;
            }
            var value = MemberValue(argument, "Item2") ?? MemberValue(argument, "percentage");
            return value is float ? (float)value : 0f;
        }

        // ---- The VRChat SDK by reflection ---------------------------------------------------

        private sealed class SdkBuilder
        {
            private Type panel;
            private Type avatarBuilderApi;
            private Type avatarRecord;
            private Type api;
            private Type apiUser;
            private Type pipelineType;
            private Type credentials;

            public static SdkBuilder Load()
            {
                var sdk = new SdkBuilder
                {
                    panel = BridgeCommandProcessor.FindType("VRCSdkControlPanel"),
                    avatarBuilderApi = BridgeCommandProcessor.FindType("VRC.SDK3A.Editor.IVRCSdkAvatarBuilderApi"),
                    avatarRecord = BridgeCommandProcessor.FindType("VRC.SDKBase.Editor.Api.VRCAvatar"),
                    api = BridgeCommandProcessor.FindType("VRC.SDKBase.Editor.Api.VRCApi"),
                    apiUser = BridgeCommandProcessor.FindType("VRC.Core.APIUser"),
                    pipelineType = BridgeCommandProcessor.FindType("VRC.Core.PipelineManager"),
                    credentials = BridgeCommandProcessor.FindType("VRC.Core.ApiCredentials"),
                };
                var builderApi = BridgeCommandProcessor.FindType("VRC.SDKBase.Editor.IVRCSdkBuilderApi");
                if (sdk.panel == null || builderApi == null || sdk.avatarBuilderApi == null || sdk.avatarRecord == null ||
                    sdk.api == null || sdk.apiUser == null || sdk.pipelineType == null)
                {
                    throw new InvalidOperationException("The VRChat SDK's builder is not available in this project.");
                }
                return sdk;
            }

            private static object StaticValue(Type type, string name)
            {
                var field = type.GetField(name, AnyStatic);
                if (field != null)
                {
                    return field.GetValue(null);
                }
                var property = type.GetProperty(name, AnyStatic);
                return property == null ? null : property.GetValue(null, null);
            }

            // The panel's avatar builder; none while the panel is closed.
            public object Builder()
            {
                var window = StaticValue(panel, "window") as UnityEngine.Object;
                if (window == null)
                {
                    return null;
                }
                var tryGet = panel.GetMethods(AnyStatic).FirstOrDefault(m => m.Name == "TryGetBuilder" && m.GetParameters().Length == 1);
                if (tryGet == null)
                {
                    return null;
                }
                if (tryGet.IsGenericMethodDefinition)
                {
                    tryGet = tryGet.MakeGenericMethod(avatarBuilderApi);
                }
                var arguments = new object[1];
                var found = tryGet.Invoke(null, arguments);
                return found is bool && (bool)found ? arguments[0] : null;
            }

            public bool SignedIn()
            {
                var answer = StaticValue(apiUser, "IsLoggedIn");
                return answer is bool && (bool)answer;
            }

            public bool CanPublishAvatars()
            {
                var user = StaticValue(apiUser, "CurrentUser");
                var answer = MemberValue(user, "canPublishAvatars");
                return answer is bool && (bool)answer;
            }

            // Signs the SDK in with a handed-over session and waits up to 30 seconds for the
            // user's record; on failure the credentials are cleared again.
            public async Task<bool> ApplySession(SessionHandoff session)
            {
                var set4 = credentials == null ? null : credentials.GetMethod("Set", AnyStatic, null,
                    new[] { typeof(string), typeof(string), typeof(string), typeof(string) }, null);
                var set5 = credentials == null ? null : credentials.GetMethod("Set", AnyStatic, null,
                    new[] { typeof(string), typeof(string), typeof(string), typeof(string), typeof(string) }, null);
                if (set4 == null && set5 == null)
                {
                    throw new InvalidOperationException("The VRChat SDK cannot take over this sign-in.");
                }
                var fetch = apiUser.GetMethods(AnyStatic).FirstOrDefault(m => m.Name == "InitialFetchCurrentUser");
                if (fetch == null)
                {
                    throw new InvalidOperationException("The VRChat SDK cannot confirm this sign-in.");
                }
                var twoFactor = session.twoFactorAuth ?? "";
                var five = new object[] { session.username, session.username, "vrchat", session.auth, twoFactor };
                var four = new object[] { session.username, session.username, "vrchat", session.auth };
                if (twoFactor.Length > 0 ? set5 != null : set4 == null)
                {
                    set5.Invoke(null, five);
                }
                else
                {
                    set4.Invoke(null, four);
                }

                var fetched = 0;
                var arguments = fetch.GetParameters().Select(parameter =>
                {
                    if (!typeof(Delegate).IsAssignableFrom(parameter.ParameterType))
                    {
                        return parameter.ParameterType.IsValueType ? Activator.CreateInstance(parameter.ParameterType) : null;
                    }
                    var succeeded = parameter.Position == 0;
                    return (object)Callback(parameter.ParameterType, value => fetched = succeeded && value != null ? 1 : 2);
                }).ToArray();
                fetch.Invoke(null, arguments);
                var deadline = DateTime.UtcNow.AddSeconds(30);
                while (fetched == 0 && DateTime.UtcNow < deadline)
                {
                    await Task.Delay(250);
                }
                if (fetched == 1)
                {
                    return true;
                }
                var clear = credentials.GetMethod("Clear", AnyStatic, null, Type.EmptyTypes, null);
                if (clear != null)
                {
                    clear.Invoke(null, null);
                }
                return false;
            }

            public void Select(object builder, GameObject avatar)
            {
                var select = builder.GetType().GetMethods(AnyInstance)
                    .FirstOrDefault(m => m.Name == "SelectAvatar" && m.GetParameters().Length == 1);
                if (select == null)
                {
                    throw new MissingMethodException("SelectAvatar");
                }
                select.Invoke(builder, new object[] { avatar });
            }

            public Component ExistingPipeline(GameObject avatar)
            {
                return avatar.GetComponent(pipelineType);
            }

            public Component Pipeline(GameObject avatar)
            {
                var pipeline = ExistingPipeline(avatar);
                return pipeline != null ? pipeline : Undo.AddComponent(avatar, pipelineType);
            }

            public string BlueprintId(Component pipeline)
            {
                return MemberValue(pipeline, "blueprintId") as string ?? "";
            }

            public void SetBlueprintId(Component pipeline, string id)
            {
                var type = pipeline.GetType();
                var field = type.GetField("blueprintId", AnyInstance);
                var property = field == null ? type.GetProperty("blueprintId", AnyInstance) : null;
                if (field != null)
                {
                    field.SetValue(pipeline, id);
                }
                else if (property != null && property.CanWrite)
                {
                    property.SetValue(pipeline, id, null);
                }
                else
                {
                    throw new InvalidOperationException("The SDK pipeline identity cannot be restored.");
                }
                EditorUtility.SetDirty(pipeline);
            }

            // A new avatar record: the name, no description, no tags, private.
            public object NewAvatar(string name)
            {
                object record;
                try
                {
                    record = Activator.CreateInstance(avatarRecord);
                }
                catch (Exception)
                {
                    throw new InvalidOperationException("The VRChat SDK cannot read Avatars.");
                }
                SetMember(record, "Name", name ?? "");
                SetMember(record, "Description", "");
                SetMember(record, "Tags", new List<string>());
                SetMember(record, "ReleaseStatus", "private");
                return record;
            }

            private static void SetMember(object target, string name, object value)
            {
                var field = target.GetType().GetField(name, AnyInstance);
                if (field != null && field.FieldType.IsInstanceOfType(value))
                {
                    field.SetValue(target, value);
                    return;
                }
                var property = target.GetType().GetProperty(name, AnyInstance);
                if (property != null && property.CanWrite && property.PropertyType.IsInstanceOfType(value))
                {
                    property.SetValue(target, value, null);
                }
            }

            // The avatar's record as VRChat has it.
            public async Task<object> RemoteAvatar(string id)
            {
                var get = api.GetMethods(AnyStatic).FirstOrDefault(m => m.Name == "GetAvatar" && m.GetParameters().Length == 3);
                if (get == null)
                {
                    throw new InvalidOperationException("The VRChat SDK cannot read Avatars.");
                }
                var task = get.Invoke(null, new object[] { id, true, CancellationToken.None }) as Task;
                if (task == null)
                {
                    throw new InvalidOperationException("The VRChat SDK cannot read Avatars.");
                }
                await task;
                var record = MemberValue(task, "Result");
                if (record == null)
                {
                    throw new InvalidOperationException("VRChat returned no Avatar for " + id + ".");
                }
                return record;
            }

            // Subscribes the handlers to the builder's events whose handler type this package
            // knows (EventHandler or EventHandler<T>); answers the unsubscribe action.
            public Action Listen(object builder, Dictionary<string, Action<object>> handlers)
            {
                var added = new List<KeyValuePair<EventInfo, Delegate>>();
                var types = new[] { builder.GetType() }.Concat(builder.GetType().GetInterfaces()).ToList();
                foreach (var pair in handlers)
                {
                    var info = types.Select(type => type.GetEvent(pair.Key, AnyInstance)).FirstOrDefault(found => found != null);
                    var handlerType = info == null ? null : info.EventHandlerType;
                    if (handlerType == null ||
                        !(handlerType == typeof(EventHandler) ||
                          (handlerType.IsGenericType && handlerType.GetGenericTypeDefinition() == typeof(EventHandler<>))))
                    {
                        continue;
                    }
                    var handler = pair.Value;
                    var callback = EventCallback(handlerType, handler);
                    info.AddEventHandler(builder, callback);
                    added.Add(new KeyValuePair<EventInfo, Delegate>(info, callback));
                }
                return () =>
                {
                    foreach (var pair in added)
                    {
                        try
                        {
                            pair.Key.RemoveEventHandler(builder, pair.Value);
                        }
                        catch (Exception)
                        {
                            // A handler that cannot be removed dies with the builder.
                        }
                    }
                };
            }

            public Task BuildAndUpload(object builder, GameObject avatar, object record, string thumbnail, CancellationToken token)
            {
                var method = builder.GetType().GetMethods(AnyInstance)
                    .FirstOrDefault(m => m.Name == "BuildAndUpload" && m.GetParameters().Length == 4);
                if (method == null)
                {
                    throw new InvalidOperationException("The VRChat SDK has no Avatar build-and-upload method.");
                }
                return method.Invoke(builder, new object[] { avatar, record, thumbnail, token }) as Task ?? Task.FromResult(0);
            }

            public Task BuildAndTest(object builder, GameObject avatar)
            {
                var method = builder.GetType().GetMethods(AnyInstance)
                    .FirstOrDefault(m => m.Name == "BuildAndTest" && m.GetParameters().Length == 1);
                if (method == null)
                {
                    throw new InvalidOperationException("The VRChat SDK has no Avatar build-and-test method.");
                }
                return method.Invoke(builder, new object[] { avatar }) as Task ?? Task.FromResult(0);
            }
        }

        // A delegate of a one-argument delegate type that hands its argument to `handler`.
        private static Delegate Callback(Type delegateType, Action<object> handler)
        {
            var parameters = delegateType.GetMethod("Invoke").GetParameters();
            if (parameters.Length == 0)
            {
                var sink = new CallbackSink { Handler = handler };
                return Delegate.CreateDelegate(delegateType, sink, typeof(CallbackSink).GetMethod("Invoke"));
            }
            var sinkType = typeof(CallbackSink<>).MakeGenericType(parameters[0].ParameterType);
            var typed = Activator.CreateInstance(sinkType);
            sinkType.GetField("Handler").SetValue(typed, handler);
            return Delegate.CreateDelegate(delegateType, typed, sinkType.GetMethod("Invoke"));
        }

        // A delegate of EventHandler or EventHandler<T> that hands the event's argument on.
        private static Delegate EventCallback(Type handlerType, Action<object> handler)
        {
            var argument = handlerType.IsGenericType ? handlerType.GetGenericArguments()[0] : typeof(EventArgs);
            var sinkType = typeof(EventSink<>).MakeGenericType(argument);
            var sink = Activator.CreateInstance(sinkType);
            sinkType.GetField("Handler").SetValue(sink, handler);
            return Delegate.CreateDelegate(handlerType, sink, sinkType.GetMethod("Invoke"));
        }

        private sealed class CallbackSink
        {
            public Action<object> Handler;

            public void Invoke()
            {
                Handler(null);
            }
        }

        private sealed class CallbackSink<T>
        {
            public Action<object> Handler;

            public void Invoke(T value)
            {
                Handler(value);
            }
        }

        private sealed class EventSink<T>
        {
            public Action<object> Handler;

            public void Invoke(object sender, T argument)
            {
                Handler(argument);
            }
        }
    }
}
