using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Security.Cryptography;
using System.Text;
using nadena.dev.modular_avatar.core;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Telvo.Editor.Bridge
{
    // The Unity side of every Kelm production operation: reads the bridge command and the
    // production request, checks that both belong to this work project, opens or creates the work
    // scene, does the one operation asked for, observes the scene afresh and writes one result.
    // This file also holds the request and result records, the source inspection and scene
    // observation, the avatar assembly and the watcher of the interactive open job.
    public static partial class KelmProductionEntryPoint
    {
        public const string ScenePath = "Assets/TELVO/Production.unity";
        public const string OwnershipPath = "Assets/TELVO/Ownership.json";
        private const string CompanyName = "TELVO";
        private const string ProductName = "TELVO Avatar Work";
        private const string AvatarDescriptorName = "VRC.SDK3.Avatars.Components.VRCAvatarDescriptor";
        private const string GroupParameterPrefix = "TELVO/Group/";
        private const int MaxSources = 64;
        private const int MaxMaterialPaths = 4096;
        private const int MaxCandidatePreviews = 128;
        private const int AvatarPreviewSize = 512;
        private const int CandidatePreviewSize = 256;
        private const int MaxObjectPaths = 2048;
        private const int MaxObjectPathLength = 512;
        private const int MaxMaterialUse = 512;
        private const int MaxReportedMaterials = 200;
        private const int MaxSwitchLabel = 80;

        private static readonly string[] SupportedEditors = { "2022.3.22f1", "2022.3.22f1c1" };

        private static readonly string[] OperationNames =
        {
            "kelm_prepare", "kelm_inspect", "kelm_assemble", "kelm_sdk_fix", "kelm_outfit_remove", "kelm_optimizer",
            "kelm_texture_import", "kelm_turntable", "kelm_ft_patch",
        };

        // Operations that act only on the fingerprint the caller reviewed.
        private static readonly string[] FingerprintBound =
        {
            "kelm_assemble", "kelm_sdk_fix", "kelm_ft_patch", "kelm_texture_import", "kelm_outfit_remove", "kelm_optimizer",
        };

        // Operations whose result carries the SDK's own review of the active avatar.
        private static readonly string[] Reviewed =
        {
            "kelm_inspect", "kelm_assemble", "kelm_sdk_fix", "kelm_texture_import", "kelm_outfit_remove", "kelm_optimizer",
        };

        // ---- Records ------------------------------------------------------------------------

        [Serializable]
        public sealed class Request
        {
            public string schemaVersion = "";
            public string runId = "";
            public List<Source> sources = new List<Source>();
            public Selection selection;
            public ApplyTarget applyTarget;
            public List<string> sdkFixes = new List<string>();
            public FtPatch faceTrackingPatch;
            public List<TextureImportChange> textureChanges = new List<TextureImportChange>();
            public OutfitRemoval outfitRemoval;
            public OptimizerRequest optimizer;
        }

        [Serializable]
        public sealed class Source
        {
            public string sourceId = "";
            public string role = "";
            public List<string> assetPaths = new List<string>();
        }

        [Serializable]
        public sealed class Selection
        {
            public string avatarPrefab = "";
            public List<Outfit> outfits = new List<Outfit>();
        }

        [Serializable]
        public sealed class Outfit
        {
            public string sourceId = "";
            public string prefabPath = "";
            public string mode = "";
            public string bone = "";
            public string toggleName = "";
            public bool active;
            public bool saved = true;
            public string group = "";
            public FitObjects fit;
        }

        [Serializable]
        public sealed class ApplyTarget
        {
            public string avatarGlobalObjectId = "";
            public string newAvatarKey = "";
            public List<string> writeSourceIds = new List<string>();
        }

        [Serializable]
        public sealed class Result
        {
            public int schemaVersion = 5;
            public string commandId = "";
            public string operation = "";
            public string status = "failed";
            public List<string> changedPaths = new List<string>();
            public List<BridgeDiagnostic> diagnostics = new List<BridgeDiagnostic>();
            public Data data = new Data();
        }

        [Serializable]
        public sealed class Data
        {
            public string editorVersion = "";
            public string projectFingerprint = "";
            public string avatarName = "";
            public string avatarGlobalObjectId = "";
            public List<Candidate> prefabs = new List<Candidate>();
            public List<string> materialPaths = new List<string>();
            public List<BoundObject> instances = new List<BoundObject>();
            public bool sdkDescriptorRecognized;
            public string officialSdkChecks = "not_run";
            public string visualReview = "pending";
            public int missingReferences;
            public bool hasMissingScripts;
            public Selection observedSelection;
            public List<string> usedSourceIds = new List<string>();
            public List<AvatarObservation> avatars = new List<AvatarObservation>();
            public List<string> missingShaderMaterials = new List<string>();
            public string sdkSignedIn = "unknown";
            public List<PreviewImage> previews = new List<PreviewImage>();
            public List<MaterialUse> materialUse = new List<MaterialUse>();
            public TurntableFacts turntable = new TurntableFacts();
            public SdkReview sdkReview = new SdkReview();
            public List<string> sdkFixesApplied = new List<string>();
            public List<FitChangeEntry> fitChanges = new List<FitChangeEntry>();
            public List<FitSkipEntry> fitSkipped = new List<FitSkipEntry>();
            public FtFacts faceTracking;
            public List<TextureMemoryReport> textureMemory = new List<TextureMemoryReport>();
            public List<OutfitRemoval> outfitRemoval = new List<OutfitRemoval>();
            public List<RemovalApplied> outfitRemovalApplied = new List<RemovalApplied>();
            public OptimizerReport optimizerReport = new OptimizerReport();
            public List<string> optimizerWarnings = new List<string>();
        }

        [Serializable]
        public sealed class PreviewImage
        {
            public string view = "";
            public string path = "";
        }

        [Serializable]
        public sealed class Candidate
        {
            public string sourceId = "";
            public string path = "";
            public string name = "";
            public string prefabGuid = "";
            public List<string> objectPaths = new List<string>();
            public bool isAvatar;
            public bool hasSkinnedMesh;
            public bool hasMergeArmature;
            public bool hasMissingScripts;
            public bool hasVrcFury;
            public List<string> humanoidBones = new List<string>();
            public string preview = "";
            public ParameterBudget parameterBudget = new ParameterBudget();
            public Footprint footprint = new Footprint();
        }

        [Serializable]
        public sealed class BoundObject
        {
            public string sourceId = "";
            public string prefabPath = "";
            public string globalObjectId = "";
            public string binding = "";
            public bool bindingVerified;
            public bool menuVerified;
            public bool menuModified;
            public bool exists;
            public bool prefabMatches;
            public string bone = "";
            public string toggleName = "";
            public bool active;
        }

        [Serializable]
        public sealed class AvatarObservation
        {
            public string globalObjectId = "";
            public string name = "";
            public bool activeTarget;
            public Selection observedSelection;
            public List<BoundObject> instances = new List<BoundObject>();
            public bool sdkDescriptorRecognized;
            public int missingReferences;
        }

        [Serializable]
        public sealed class MaterialUse
        {
            public string owner = "";
            public string renderer = "";
            public string material = "";
        }

        // The ownership file: the scene objects this run created, by global object id.
        [Serializable]
        public sealed class Owners
        {
            public string runId = "";
            public string activeAvatarKey = "";
            public List<Owner> objects = new List<Owner>();
        }

        [Serializable]
        public sealed class Owner
        {
            public string key = "";
            public string globalObjectId = "";
            public string prefabGuid = "";
        }

        // The interactive open job's request and receipt.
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

        // ---- Batch entry --------------------------------------------------------------------

        public static void Run()
        {
            var result = new Result();
            string resultPath = null;
            var operation = "";
            try
            {
                resultPath = BridgeEntryPoint.SafeBridgePath(Argument("-telvoResult"));
                var requestPath = BridgeEntryPoint.SafeBridgePath(Argument("-telvoRequest"));
                var command = JsonUtility.FromJson<BridgeCommand>(File.ReadAllText(requestPath, Encoding.UTF8));
                if (command == null)
                {
                    throw new InvalidDataException("The Bridge command is empty.");
                }
                result.commandId = command.commandId ?? "";
                result.operation = command.operation ?? "";
                operation = result.operation;
                var request = Process(command, result);
                if (operation == "kelm_ft_patch")
                {
                    // The session window writes the result and ends the editor.
                    StartFtSession(request, result, resultPath);
                    return;
                }
                result.status = "succeeded";
            }
            catch (Exception exception)
            {
                result.status = "failed";
                result.diagnostics.Add(BridgeDiagnostic.Error("kelm.production.failed",
                    exception.GetType().Name + ": " + exception.Message));
            }
            LogStage("finishing");
            if (resultPath != null)
            {
                AtomicWrite(resultPath, JsonUtility.ToJson(result, true));
            }
            if (Application.isBatchMode || operation == "kelm_ft_patch")
            {
                EditorApplication.Exit(result.status == "succeeded" ? 0 : 1);
            }
        }

        private static string Argument(string name)
        {
            var arguments = Environment.GetCommandLineArgs();
            var index = Array.IndexOf(arguments, name);
            if (index < 0 || index + 1 >= arguments.Length)
            {
                throw new ArgumentException("Missing Bridge argument.");
            }
            return arguments[index + 1];
        }

        // The checks and the operation; throws on the first failure, returns the request.
        public static Request Process(BridgeCommand command, Result result)
        {
            LogStage("bridge");
            if (command.schemaVersion != 5 || string.IsNullOrEmpty(command.commandId) || string.IsNullOrEmpty(command.projectId))
            {
                throw new InvalidOperationException("KELM requires Bridge v5 and bound command/project identities.");
            }
            if (!SupportedEditors.Contains(Application.unityVersion))
            {
                throw new InvalidOperationException("Unsupported actual Editor version: " + Application.unityVersion);
            }
            var operation = command.operation ?? "";
            if (!OperationNames.Contains(operation))
            {
                throw new InvalidOperationException("Unknown KELM operation.");
            }
            if (operation == "kelm_ft_patch" && Application.isBatchMode)
            {
                throw new InvalidOperationException("Creator patch menus require a dedicated interactive Editor session.");
            }
            if (command.dryRun != (operation == "kelm_inspect"))
            {
                throw new InvalidOperationException("Invalid operation write mode.");
            }

            var root = ProjectRoot();
            var planRef = command.payload == null ? "" : command.payload.planRef ?? "";
            var planHash = command.payload == null ? "" : command.payload.planHash ?? "";
            var requestPath = BridgeEntryPoint.SafeBridgePath(Path.Combine(root, planRef));
            var requestBytes = File.ReadAllBytes(requestPath);
            if (Sha256Hex(requestBytes) != planHash)
            {
                throw new InvalidOperationException("Production request hash changed.");
            }
            var request = ParseRequest(new UTF8Encoding(false).GetString(requestBytes));
            if (request == null || request.schemaVersion != "0.1" || request.runId != command.projectId ||
                request.sources == null || request.sources.Count > MaxSources)
            {
                throw new InvalidOperationException("Production request binding is invalid.");
            }
            if (ReadRunMarker(root) != request.runId)
            {
                throw new InvalidOperationException("This is not the bound KELM work project.");
            }
            foreach (var source in request.sources)
            {
                if (source == null || source.assetPaths == null || !source.assetPaths.All(SafeAssetPath))
                {
                    throw new InvalidOperationException("A source contains an unsafe asset path.");
                }
            }

            var sceneFile = Path.Combine(root, ScenePath);
            if (operation == "kelm_prepare")
            {
                if (File.Exists(sceneFile))
                {
                    throw new InvalidOperationException("Work scene already exists. Use reinspection.");
                }
                if (!AssetDatabase.IsValidFolder("Assets/TELVO"))
                {
                    AssetDatabase.CreateFolder("Assets", "TELVO");
                }
                var scene = EditorSceneManager.NewScene(NewSceneSetup.EmptyScene, NewSceneMode.Single);
                if (!EditorSceneManager.SaveScene(scene, ScenePath))
                {
                    throw new InvalidOperationException("Could not save the work scene.");
                }
                result.changedPaths.Add(ScenePath);
            }
            else
            {
                if (!File.Exists(sceneFile))
                {
                    throw new InvalidOperationException("Preparation has no saved work scene.");
                }
                EditorSceneManager.OpenScene(ScenePath, OpenSceneMode.Single);
            }

            if (FingerprintBound.Contains(operation))
            {
                var expected = command.expectedProjectFingerprint ?? "";
                if (expected.Length == 0 || expected != ProjectFingerprint.Compute())
                {
                    throw new InvalidOperationException("The scene changed. Reinspect and review the plan.");
                }
            }
            if (PlayerSettings.companyName != CompanyName || PlayerSettings.productName != ProductName)
            {
                PlayerSettings.companyName = CompanyName;
                PlayerSettings.productName = ProductName;
                AssetDatabase.SaveAssets();
            }

            var data = result.data;
            data.sdkSignedIn = SdkSignedIn();
            data.editorVersion = Application.unityVersion;
            data.prefabs = Inspect(request);
            data.materialPaths = MaterialPaths(request);

            switch (operation)
            {
                case "kelm_assemble": Assemble(request, result); break;
                case "kelm_sdk_fix": ApplySdkFixes(request, result); break;
                case "kelm_outfit_remove": RemoveOutfit(request, result); break;
                case "kelm_optimizer": ApplyOptimizer(request, result); break;
            }

            ObserveScene(request, result, null);
            if (operation == "kelm_texture_import")
            {
                ApplyTextureImports(request, result);
                ObserveScene(request, result, null);
            }

            data.textureMemory = MeasureTextureMemory(data.avatarGlobalObjectId);
            data.outfitRemoval = ObserveOutfitRemoval(request, data);
            data.faceTracking = ObserveFaceTracking(request, data.avatarGlobalObjectId);
            data.optimizerWarnings = ObserveOptimizerWarnings(data);
            data.missingShaderMaterials = MissingShaderMaterials(request, data.avatarGlobalObjectId);
            if (data.missingShaderMaterials.Count > 0)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.shaders.missing",
                    data.missingShaderMaterials.Count + " materials use a shader that is not in the project."));
            }
            if ((operation == "kelm_assemble" || operation == "kelm_outfit_remove") && data.observedSelection == null)
            {
                throw new InvalidOperationException("The saved scene does not retain the verified Avatar relationships.");
            }
            if (Reviewed.Contains(operation))
            {
                data.sdkReview = ReviewWithSdk(FindOwned(data.avatarGlobalObjectId), null);
            }
            if (operation == "kelm_optimizer")
            {
                data.optimizerReport = MeasureOptimizer(request, data.avatarGlobalObjectId);
            }
            data.projectFingerprint = ProjectFingerprint.Compute();

            if (operation == "kelm_turntable")
            {
                BakeTurntable(command, result, root);
            }
            if (operation != "kelm_prepare" && operation != "kelm_ft_patch" && operation != "kelm_texture_import")
            {
                RenderPreviews(command, result, root);
            }
            return request;
        }

        // Reads the production request. Unity's reader fills absent records with empty ones, so a
        // record member that the text leaves out or sets to null is made absent here.
        internal static Request ParseRequest(string text)
        {
            var request = JsonUtility.FromJson<Request>(text);
            if (request == null)
            {
                return null;
            }
            var present = JsonTopLevelMembers(text);
            if (!present.Contains("selection")) request.selection = null;
            if (!present.Contains("applyTarget")) request.applyTarget = null;
            if (!present.Contains("faceTrackingPatch")) request.faceTrackingPatch = null;
            if (!present.Contains("outfitRemoval")) request.outfitRemoval = null;
            if (!present.Contains("optimizer")) request.optimizer = null;
            if (request.applyTarget != null && string.IsNullOrEmpty(request.applyTarget.avatarGlobalObjectId))
            {
                request.applyTarget = null;
            }
            if (request.selection != null && request.selection.outfits != null)
            {
                foreach (var outfit in request.selection.outfits)
                {
                    if (outfit != null && outfit.fit != null && (outfit.fit.objects == null || outfit.fit.objects.Count == 0))
                    {
                        outfit.fit = null;
                    }
                }
            }
            return request;
        }

        // The names of the members of a JSON object whose value is not null. A text that is not
        // an object gives none.
        internal static HashSet<string> JsonTopLevelMembers(string text)
        {
            var members = new HashSet<string>(StringComparer.Ordinal);
            var at = SkipSpace(text, 0);
            if (at >= text.Length || text[at] != '{')
            {
                return members;
            }
            at = SkipSpace(text, at + 1);
            while (at < text.Length && text[at] == '"')
            {
                var keyEnd = SkipString(text, at);
                var key = Unescape(text.Substring(at + 1, Math.Max(0, keyEnd - at - 2)));
                at = SkipSpace(text, keyEnd);
                if (at >= text.Length || text[at] != ':')
                {
                    break;
                }
                at = SkipSpace(text, at + 1);
                if (string.CompareOrdinal(text, at, "null", 0, 4) != 0)
                {
                    members.Add(key);
                }
                at = SkipSpace(text, SkipValue(text, at));
                if (at < text.Length && text[at] == ',')
                {
                    at = SkipSpace(text, at + 1);
                }
            }
            return members;
        }

        // The text of a JSON string's contents with its escapes resolved.
        private static string Unescape(string raw)
        {
            var builder = new StringBuilder(raw.Length);
            for (var i = 0; i < raw.Length; i++)
            {
                var c = raw[i];
                if (c != '\\' || i + 1 >= raw.Length)
                {
                    builder.Append(c);
                    continue;
                }
                var e = raw[++i];
                switch (e)
                {
                    case 'n': builder.Append('\n'); break;
                    case 'r': builder.Append('\r'); break;
                    case 't': builder.Append('\t'); break;
                    case 'b': builder.Append('\b'); break;
                    case 'f': builder.Append('\f'); break;
                    case 'u':
                        int code;
                        if (i + 4 < raw.Length &&
                            int.TryParse(raw.Substring(i + 1, 4), NumberStyles.HexNumber, CultureInfo.InvariantCulture, out code))
                        {
                            builder.Append((char)code);
                            i += 4;
                        }
                        break;
                    default: builder.Append(e); break;
                }
            }
            return builder.ToString();
        }

        private static int SkipSpace(string text, int at)
        {
            while (at < text.Length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            {
                at++;
            }
            return at;
        }

        // The index just after the string that starts at `at`.
        private static int SkipString(string text, int at)
        {
            at++;
            while (at < text.Length && text[at] != '"')
            {
                at += text[at] == '\\' ? 2 : 1;
            }
            return Math.Min(at + 1, text.Length);
        }

        // The index just after the value that starts at `at`.
        private static int SkipValue(string text, int at)
        {
            var depth = 0;
            while (at < text.Length)
            {
                var c = text[at];
                if (c == '"')
                {
                    at = SkipString(text, at);
                    if (depth == 0)
                    {
                        return at;
                    }
                    continue;
                }
                if (c == '{' || c == '[')
                {
                    depth++;
                }
                else if (c == '}' || c == ']')
                {
                    if (depth == 0)
                    {
                        return at;
                    }
                    depth--;
                    if (depth == 0)
                    {
                        return at + 1;
                    }
                }
                else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'))
                {
                    return at;
                }
                at++;
            }
            return at;
        }

        private static List<string> MaterialPaths(Request request)
        {
            return request.sources.SelectMany(source => source.assetPaths)
                .Where(path => path.EndsWith(".mat", StringComparison.Ordinal))
                .Distinct(StringComparer.Ordinal)
                .Where(path => AssetDatabase.LoadAssetAtPath<Material>(path) != null)
                .OrderBy(path => path, StringComparer.Ordinal)
                .Take(MaxMaterialPaths)
                .ToList();
        }

        // ---- Previews -----------------------------------------------------------------------

        public static void RenderPreviews(BridgeCommand command, Result result, string root)
        {
            LogStage("previews");
            var id = command.commandId ?? "";
            if (!PlainId(id, 160, true))
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.preview.failed", "Previews need a plain command identity."));
                return;
            }
            var relative = ".telvo/previews/" + id;
            var folder = Path.Combine(root, ".telvo", "previews", id);
            try
            {
                Directory.CreateDirectory(folder);
            }
            catch (Exception exception)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.preview.failed",
                    "The preview folder could not be created: " + exception.Message));
                return;
            }

            var failures = new List<string>();
            var avatar = FindOwned(result.data.avatarGlobalObjectId);
            if (avatar != null)
            {
                var names = new[] { "front", "side", "back" };
                var views = new List<BridgePreviewBake.View>();
                for (var i = 0; i < names.Length; i++)
                {
                    views.Add(new BridgePreviewBake.View { Path = Path.Combine(folder, names[i] + ".png"), Yaw = i * 90f });
                }
                try
                {
                    BridgePreviewBake.RenderStills(avatar, AvatarPreviewSize, views);
                    foreach (var name in names)
                    {
                        result.data.previews.Add(new PreviewImage { view = name, path = relative + "/" + name + ".png" });
                    }
                }
                catch (Exception exception)
                {
                    failures.Add(avatar.name + ": " + exception.Message);
                }
            }
            if (command.operation == "kelm_inspect")
            {
                var candidates = result.data.prefabs;
                for (var i = 0; i < candidates.Count && i < MaxCandidatePreviews; i++)
                {
                    var candidate = candidates[i];
                    var file = "candidate-" + i.ToString("D3", CultureInfo.InvariantCulture) + ".png";
                    try
                    {
                        var prefab = AssetDatabase.LoadAssetAtPath<GameObject>(candidate.path);
                        if (prefab == null)
                        {
                            throw new InvalidOperationException("The prefab no longer loads.");
                        }
                        BridgePreviewBake.RenderStills(prefab, CandidatePreviewSize,
                            new List<BridgePreviewBake.View> { new BridgePreviewBake.View { Path = Path.Combine(folder, file), Yaw = 0f } });
                        candidate.preview = relative + "/" + file;
                    }
                    catch (Exception exception)
                    {
                        failures.Add(candidate.path + ": " + exception.Message);
                    }
                }
            }
            if (failures.Count > 0)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.preview.failed",
                    failures.Count + " preview images could not be rendered. First: " + failures[0]));
            }
        }

        // ---- Shared helpers -----------------------------------------------------------------

        // Whether the VRChat SDK holds a sign-in: "yes", "no" or "unknown".
        public static string SdkSignedIn()
        {
            try
            {
                var credentials = BridgeCommandProcessor.FindType("VRC.Core.ApiCredentials");
                var load = credentials == null ? null : credentials.GetMethod("Load", BindingFlags.Public | BindingFlags.Static, null, Type.EmptyTypes, null);
                var answer = load == null ? null : load.Invoke(null, null);
                if (answer is bool)
                {
                    return (bool)answer ? "yes" : "no";
                }
            }
            catch (Exception)
            {
                // Any failure leaves the state unknown.
            }
            return "unknown";
        }

        public static void LogStage(string stage)
        {
            Debug.LogFormat(LogType.Log, LogOption.NoStacktrace, null, "[TELVO] stage={0}", stage);
        }

        // Writes a text through "<path>.pending" and puts it in place in one step.
        public static void AtomicWrite(string path, string text)
        {
            var folder = Path.GetDirectoryName(path);
            if (!string.IsNullOrEmpty(folder))
            {
                Directory.CreateDirectory(folder);
            }
            var pending = path + ".pending";
            File.WriteAllText(pending, text, new UTF8Encoding(false));
            if (File.Exists(path))
            {
                File.Replace(pending, path, null);
            }
            else
            {
                File.Move(pending, path);
            }
        }

        // A plain project path below Assets/: no backslash, colon or NUL, and no empty, "." or
        // ".." segment.
        internal static bool SafeAssetPath(string path)
        {
            if (string.IsNullOrEmpty(path) || !path.StartsWith("Assets/", StringComparison.Ordinal) ||
                path.IndexOf('\\') >= 0 || path.IndexOf(':') >= 0 || path.IndexOf('\0') >= 0)
            {
                return false;
            }
            foreach (var segment in path.Split('/'))
            {
                if (segment.Length == 0 || segment == "." || segment == "..")
                {
                    return false;
                }
            }
            return true;
        }

        // 16 lowercase hex digits: the first 8 bytes of the SHA-256 of the text.
        internal static string ShortHash(string text)
        {
            return Sha256Hex(Encoding.UTF8.GetBytes(text ?? "")).Substring(0, 16);
        }

        internal static string Sha256Hex(byte[] bytes)
        {
            return BridgeCommandProcessor.Sha256Hex(bytes);
        }

        // 1 to `limit` characters, each an ASCII letter, digit or "-" (and "_" when allowed).
        internal static bool PlainId(string text, int limit, bool underscore)
        {
            if (string.IsNullOrEmpty(text) || text.Length > limit)
            {
                return false;
            }
            foreach (var c in text)
            {
                var plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            (underscore && c == '_');
                if (!plain)
                {
                    return false;
                }
            }
            return true;
        }

        internal static bool HasControl(string text)
        {
            return text != null && text.Any(char.IsControl);
        }

        // A text of at most `limit` characters without control characters (empty allowed).
        internal static bool ValidText(string text, int limit)
        {
            return text != null && text.Length <= limit && !HasControl(text);
        }

        // Not absent, at most 32 characters of ASCII letters, digits, "_" and "-"; empty means
        // no group.
        internal static bool ValidSwitchGroup(string group)
        {
            return group != null && (group.Length == 0 || PlainId(group, 32, true));
        }

        internal static string ProjectRoot()
        {
            return BridgeCommandProcessor.ProjectRoot();
        }

        internal static string BridgeFolder()
        {
            return Path.Combine(ProjectRoot(), ".telvo", "bridge");
        }

        // The run id in .telvo/kelm-run.txt, trimmed; null without the file.
        internal static string ReadRunMarker(string root)
        {
            var marker = Path.Combine(root, ".telvo", "kelm-run.txt");
            return File.Exists(marker) ? File.ReadAllText(marker, Encoding.UTF8).Trim() : null;
        }

        internal static string UtcNowText()
        {
            return DateTime.UtcNow.ToString("o", CultureInfo.InvariantCulture);
        }

        internal static string GlobalId(UnityEngine.Object target)
        {
            return GlobalObjectId.GetGlobalObjectIdSlow(target).ToString();
        }

        internal static UnityEngine.Object ResolveGlobalId(string id)
        {
            GlobalObjectId parsed;
            if (string.IsNullOrEmpty(id) || !GlobalObjectId.TryParse(id, out parsed))
            {
                return null;
            }
            return GlobalObjectId.GlobalObjectIdentifierToObjectSlow(parsed);
        }

        // The scene object with this global object id, or null. Objects of an unsaved scene carry
        // ids that do not resolve; the active scene is searched for them.
        public static GameObject FindOwned(string id)
        {
            GlobalObjectId parsed;
            if (string.IsNullOrEmpty(id) || !GlobalObjectId.TryParse(id, out parsed))
            {
                return null;
            }
            var direct = GlobalObjectId.GlobalObjectIdentifierToObjectSlow(parsed) as GameObject;
            if (direct != null && direct.scene.IsValid() && direct.scene.isLoaded)
            {
                return direct;
            }
            foreach (var root in SceneManager.GetActiveScene().GetRootGameObjects())
            {
                foreach (var transform in root.GetComponentsInChildren<Transform>(true))
                {
                    if (GlobalId(transform.gameObject) == id)
                    {
                        return transform.gameObject;
                    }
                }
            }
            return null;
        }

        // The ownership key within the active avatar scope.
        public static string ScopedKey(Owners owners, string key)
        {
            return string.IsNullOrEmpty(owners.activeAvatarKey) ? key : owners.activeAvatarKey + "/" + key;
        }

        internal static Type AvatarDescriptorType()
        {
            return BridgeCommandProcessor.FindType(AvatarDescriptorName);
        }

        // The object itself carries the VRChat avatar descriptor.
        public static bool IsAvatar(GameObject target)
        {
            var type = AvatarDescriptorType();
            return target != null && type != null && target.GetComponent(type) != null;
        }

        // Some component slot under the object (inactive ones included) has lost its script.
        public static bool MissingScripts(GameObject target)
        {
            return target.GetComponentsInChildren<Transform>(true)
                .Any(transform => transform.GetComponents<Component>().Any(component => component == null));
        }

        // The first humanoid animator under the avatar.
        public static Animator HumanAnimator(GameObject avatar)
        {
            return avatar.GetComponentsInChildren<Animator>(true).FirstOrDefault(animator => animator.isHuman);
        }

        // The names from below `root` down to `target`, joined by "/"; empty for the root.
        internal static string RelativeNames(Transform root, Transform target)
        {
            var names = new List<string>();
            for (var t = target; t != null && t != root; t = t.parent)
            {
                names.Insert(0, t.name);
            }
            return string.Join("/", names);
        }

        private static bool IsInstanceOf(GameObject instance, string prefabGuid)
        {
            if (instance == null || string.IsNullOrEmpty(prefabGuid) || !PrefabUtility.IsOutermostPrefabInstanceRoot(instance))
            {
                return false;
            }
            return AssetDatabase.AssetPathToGUID(PrefabUtility.GetPrefabAssetPathOfNearestInstanceRoot(instance)) == prefabGuid;
        }

        private static Source SourceForHash(Request request, string hash)
        {
            var source = request.sources.FirstOrDefault(candidate => ShortHash(candidate.sourceId) == hash);
            if (source == null)
            {
                throw new InvalidOperationException("An owned object has no bound source identity.");
            }
            return source;
        }

        internal static string OwnershipFile(string root)
        {
            return Path.Combine(root, OwnershipPath);
        }

        // Reads and checks the ownership file: parseable, this run's, a list of entries with
        // unique non-empty keys. `otherRun` is the message for a file of another run.
        private static Owners ReadOwners(string root, string runId, string otherRun)
        {
            Owners owners;
            try
            {
                owners = JsonUtility.FromJson<Owners>(File.ReadAllText(OwnershipFile(root), Encoding.UTF8));
            }
            catch (Exception)
            {
                throw new InvalidOperationException("Saved object ownership is invalid.");
            }
            if (owners != null && owners.runId != runId && otherRun != null)
            {
                throw new InvalidOperationException(otherRun);
            }
            CheckOwners(owners, runId);
            return owners;
        }

        private static void CheckOwners(Owners owners, string runId)
        {
            var keys = new HashSet<string>(StringComparer.Ordinal);
            if (owners == null || owners.runId != runId || owners.objects == null ||
                owners.objects.Any(entry => entry == null || string.IsNullOrEmpty(entry.key) || !keys.Add(entry.key)))
            {
                throw new InvalidOperationException("Saved object ownership is invalid.");
            }
        }

        private static void WriteOwners(string root, Owners owners)
        {
            AtomicWrite(OwnershipFile(root), JsonUtility.ToJson(owners, true));
            AssetDatabase.ImportAsset(OwnershipPath, ImportAssetOptions.ForceSynchronousImport);
        }

        private static bool ValidMergeTarget(ModularAvatarMergeArmature merge, GameObject avatar, GameObject outfit)
        {
            var target = merge.mergeTarget == null ? null : merge.mergeTarget.Get(merge);
            return target != null && target.transform != avatar.transform && target.transform.IsChildOf(avatar.transform) &&
                   !target.transform.IsChildOf(outfit.transform);
        }

        // ---- Source inspection (the prefabs the sources offer) --------------------------------

        public static List<Candidate> Inspect(Request request)
        {
            if (AvatarDescriptorType() == null)
            {
                throw new InvalidOperationException("The real VRChat Avatar SDK is not available.");
            }
            var candidates = new List<Candidate>();
            foreach (var source in request.sources)
            {
                var paths = source.assetPaths.Distinct(StringComparer.Ordinal)
                    .Where(path => path.EndsWith(".prefab", StringComparison.OrdinalIgnoreCase))
                    .OrderBy(path => path, StringComparer.Ordinal);
                foreach (var path in paths)
                {
                    var prefab = AssetDatabase.LoadAssetAtPath<GameObject>(path);
                    if (prefab == null)
                    {
                        continue;
                    }
                    var isAvatar = IsAvatar(prefab);
                    var candidate = new Candidate
                    {
                        sourceId = source.sourceId,
                        path = path,
                        name = prefab.name,
                        prefabGuid = AssetDatabase.AssetPathToGUID(path),
                        objectPaths = ObjectPaths(prefab.transform),
                        isAvatar = isAvatar,
                        hasSkinnedMesh = prefab.GetComponentsInChildren<SkinnedMeshRenderer>(true).Length > 0,
                        hasMergeArmature = prefab.GetComponentsInChildren<ModularAvatarMergeArmature>(true).Length > 0,
                        hasMissingScripts = MissingScripts(prefab),
                        hasVrcFury = HasVrcFury(prefab),
                        parameterBudget = ObserveParameterBudget(prefab, isAvatar),
                        footprint = ObserveFootprint(prefab, "pc"),
                    };
                    if (isAvatar)
                    {
                        candidate.humanoidBones = MappedBones(prefab);
                    }
                    candidates.Add(candidate);
                }
            }
            return candidates;
        }

        private static List<string> ObjectPaths(Transform root)
        {
            var seen = new HashSet<string>(StringComparer.Ordinal);
            var paths = new List<string>();
            foreach (var transform in root.GetComponentsInChildren<Transform>(true))
            {
                var path = TransformPath(root, transform);
                if (path.Length <= MaxObjectPathLength && !HasControl(path) && FindByPath(root, path) == transform && seen.Add(path))
                {
                    paths.Add(path);
                    if (paths.Count == MaxObjectPaths)
                    {
                        break;
                    }
                }
            }
            return paths;
        }

        // VRCFury is known only by its type names: a hint for the package guide.
        private static bool HasVrcFury(GameObject prefab)
        {
            return prefab.GetComponentsInChildren<Component>(true).Any(component =>
            {
                if (component == null)
                {
                    return false;
                }
                var type = component.GetType();
                var space = type.Namespace ?? "";
                return space == "VF" || space.StartsWith("VF.", StringComparison.Ordinal) ||
                       type.Name.StartsWith("VRCFury", StringComparison.Ordinal);
            });
        }

        private static List<string> MappedBones(GameObject avatar)
        {
            var bones = new List<string>();
            var animator = HumanAnimator(avatar);
            if (animator == null)
            {
                return bones;
            }
            foreach (HumanBodyBones bone in Enum.GetValues(typeof(HumanBodyBones)))
            {
                if (bone != HumanBodyBones.LastBone && animator.GetBoneTransform(bone) != null)
                {
                    bones.Add(bone.ToString());
                }
            }
            return bones;
        }

        // ---- Scene observation --------------------------------------------------------------

        // Observes the saved work scene of the active avatar scope (or of the scope that
        // `retained` names) into the result.
        public static void ObserveScene(Request request, Result result, Owners retained)
        {
            var data = result.data;
            var activeScope = retained == null;
            data.instances = new List<BoundObject>();
            data.materialUse = new List<MaterialUse>();
            data.missingReferences = 0;
            data.avatarName = "";
            data.avatarGlobalObjectId = "";
            data.sdkDescriptorRecognized = false;
            data.hasMissingScripts = false;
            data.observedSelection = null;
            data.usedSourceIds = new List<string>();
            if (activeScope)
            {
                data.avatars = new List<AvatarObservation>();
                data.fitChanges = new List<FitChangeEntry>();
            }

            var root = ProjectRoot();
            Owners owners = retained;
            if (owners == null)
            {
                if (!File.Exists(OwnershipFile(root)))
                {
                    return;
                }
                owners = ReadOwners(root, request.runId, null);
            }

            var avatarEntry = owners.objects.FirstOrDefault(entry => entry.key == ScopedKey(owners, "avatar"));
            var avatar = avatarEntry == null ? null : FindOwned(avatarEntry.globalObjectId);
            if (avatar == null)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.avatar.missing",
                    "The previously owned Avatar is missing. No same-name object is substituted."));
                return;
            }
            data.avatarName = avatar.name;
            data.avatarGlobalObjectId = GlobalId(avatar);
            data.sdkDescriptorRecognized = IsAvatar(avatar);
            data.hasMissingScripts = MissingScripts(avatar);
            data.missingReferences = CountMissingReferences(avatar);
            var complete = data.sdkDescriptorRecognized && !data.hasMissingScripts && IsInstanceOf(avatar, avatarEntry.prefabGuid) &&
                           data.prefabs.Any(candidate => candidate.isAvatar && candidate.prefabGuid == avatarEntry.prefabGuid);

            var outfits = new List<Outfit>();
            var outfitPrefix = ScopedKey(owners, "outfit-");
            var animator = HumanAnimator(avatar);
            foreach (var entry in owners.objects.Where(entry => entry.key.StartsWith(outfitPrefix, StringComparison.Ordinal)).ToList())
            {
                var hash = entry.key.Substring(outfitPrefix.Length);
                var source = SourceForHash(request, hash);
                var bound = new BoundObject
                {
                    sourceId = source.sourceId,
                    prefabPath = AssetDatabase.GUIDToAssetPath(entry.prefabGuid) ?? "",
                    globalObjectId = entry.globalObjectId,
                    binding = "unresolved",
                };
                data.instances.Add(bound);
                var instance = FindOwned(entry.globalObjectId);
                bound.exists = instance != null;
                if (instance == null)
                {
                    complete = false;
                    continue;
                }
                bound.active = instance.activeSelf;
                bound.prefabMatches = source.assetPaths.Contains(bound.prefabPath) && IsInstanceOf(instance, entry.prefabGuid);

                var merges = instance.GetComponentsInChildren<ModularAvatarMergeArmature>(true);
                if (merges.Length > 0)
                {
                    bound.binding = "merge_armature";
                    bound.bindingVerified = instance.transform.IsChildOf(avatar.transform) &&
                                            merges.All(merge => ValidMergeTarget(merge, avatar, instance));
                }
                else
                {
                    var bones = BonesHolding(animator, instance.transform.parent);
                    if (bones.Count == 1)
                    {
                        bound.binding = "attach_to_bone";
                        bound.bone = bones[0];
                        bound.bindingVerified = instance.GetComponentsInChildren<SkinnedMeshRenderer>(true).Length == 0;
                    }
                }

                var switchState = ObserveSwitch(owners, hash, avatar, instance, bound);
                complete = complete && bound.prefabMatches && bound.bindingVerified && bound.menuVerified;
                outfits.Add(new Outfit
                {
                    sourceId = bound.sourceId,
                    prefabPath = bound.prefabPath,
                    mode = bound.binding,
                    bone = bound.bone,
                    toggleName = bound.toggleName,
                    active = bound.active,
                    saved = switchState.Saved,
                    group = switchState.Group,
                });
            }
            if (complete && outfits.Count > 0)
            {
                data.observedSelection = new Selection
                {
                    avatarPrefab = AssetDatabase.GUIDToAssetPath(avatarEntry.prefabGuid) ?? "",
                    outfits = outfits,
                };
            }

            var dependencies = AssetPathsOf(avatar);
            data.usedSourceIds = request.sources.Where(source => source.assetPaths.Any(dependencies.Contains))
                .Select(source => source.sourceId).ToList();
            if (activeScope)
            {
                CollectMaterialUse(avatar, result);
            }
            if (!complete)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.scene.relationships_changed",
                    "Some saved object identities, bindings or switches need review. Previous settings do not prove the current scene."));
            }
            if (data.missingReferences > 0)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.references.missing",
                    "The result has missing mesh/material references. Review it in Unity."));
            }
            if (!activeScope)
            {
                return;
            }

            foreach (var entry in owners.objects.Where(entry => entry.key == "avatar" || entry.key.EndsWith("/avatar", StringComparison.Ordinal)).ToList())
            {
                var scope = entry.key == "avatar" ? "" : entry.key.Substring(0, entry.key.Length - "/avatar".Length);
                if (scope == (owners.activeAvatarKey ?? ""))
                {
                    data.avatars.Add(new AvatarObservation
                    {
                        globalObjectId = data.avatarGlobalObjectId,
                        name = data.avatarName,
                        activeTarget = true,
                        observedSelection = data.observedSelection,
                        instances = data.instances,
                        sdkDescriptorRecognized = data.sdkDescriptorRecognized,
                        missingReferences = data.missingReferences,
                    });
                    continue;
                }
                var other = new Result();
                other.data.prefabs = data.prefabs;
                var scoped = new Owners { runId = owners.runId, activeAvatarKey = scope, objects = owners.objects };
                ObserveScene(request, other, scoped);
                data.avatars.Add(new AvatarObservation
                {
                    globalObjectId = other.data.avatarGlobalObjectId.Length > 0 ? other.data.avatarGlobalObjectId : entry.globalObjectId,
                    name = other.data.avatarName,
                    activeTarget = false,
                    observedSelection = other.data.observedSelection,
                    instances = other.data.instances,
                    sdkDescriptorRecognized = other.data.sdkDescriptorRecognized,
                    missingReferences = other.data.missingReferences,
                });
            }
            data.fitChanges = DetectFitChanges(owners, request.runId);
        }

        private sealed class SwitchState
        {
            public bool Saved = true;
            public string Group = "";
        }

        // Reads an outfit's switch into its bound object: label, group, saved flag and whether
        // it is exactly the switch the assembly makes.
        private static SwitchState ObserveSwitch(Owners owners, string hash, GameObject avatar, GameObject instance, BoundObject bound)
        {
            var state = new SwitchState();
            var menuKey = ScopedKey(owners, "menu-" + hash);
            var menuEntry = owners.objects.FirstOrDefault(entry => entry.key == menuKey);
            if (menuEntry == null)
            {
                bound.menuModified = false;
                bound.menuVerified = true;
                return state;
            }
            bound.menuModified = true;
            var menu = FindOwned(menuEntry.globalObjectId);
            var items = menu == null ? new ModularAvatarMenuItem[0] : menu.GetComponents<ModularAvatarMenuItem>();
            var item = items.FirstOrDefault();
            var groupValid = true;
            var grouped = false;
            if (item != null)
            {
                bound.toggleName = item.label ?? "";
                var parameter = item.PortableControl == null ? "" : item.PortableControl.Parameter ?? "";
                if (parameter.StartsWith(GroupParameterPrefix, StringComparison.Ordinal))
                {
                    grouped = true;
                    state.Group = parameter.Substring(GroupParameterPrefix.Length);
                }
                else if (parameter.Length != 0)
                {
                    groupValid = false;
                }
                state.Saved = item.isSaved;
            }
            if (menu == null || item == null || !groupValid || menu == avatar || !menu.transform.IsChildOf(avatar.transform) ||
                menu.GetComponents<ModularAvatarMenuInstaller>().Length != 1 || items.Length != 1 ||
                menu.GetComponents<ModularAvatarObjectToggle>().Length != 1)
            {
                bound.menuVerified = false;
                return state;
            }
            var control = item.PortableControl;
            float value = control.Value;
            var valueOk = grouped ? state.Group.Length > 0 && ValidSwitchGroup(state.Group) && value >= 1 : value == 1;
            var label = item.label ?? "";
            var toggle = menu.GetComponent<ModularAvatarObjectToggle>();
            var listed = toggle.Objects == null ? 0 : toggle.Objects.Count;
            var target = listed == 1 && toggle.Objects[0] != null && toggle.Objects[0].Object != null
                ? toggle.Objects[0].Object.Get(toggle)
                : null;
            bound.menuVerified = control.Type == PortableControlType.Toggle && valueOk && item.isDefault == instance.activeSelf &&
                                 label.Trim().Length > 0 && label.Length <= MaxSwitchLabel && !HasControl(label) &&
                                 listed == 1 && target == instance && toggle.Objects[0].Active;
            return state;
        }

        private static List<string> BonesHolding(Animator animator, Transform parent)
        {
            var bones = new List<string>();
            if (animator == null || parent == null)
            {
                return bones;
            }
            foreach (HumanBodyBones bone in Enum.GetValues(typeof(HumanBodyBones)))
            {
                if (bone != HumanBodyBones.LastBone && animator.GetBoneTransform(bone) == parent)
                {
                    bones.Add(bone.ToString());
                }
            }
            return bones;
        }

        // One for a skinned mesh renderer without mesh, one for each empty material slot or
        // material without shader.
        private static int CountMissingReferences(GameObject avatar)
        {
            var missing = 0;
            foreach (var renderer in avatar.GetComponentsInChildren<Renderer>(true))
            {
                var skinned = renderer as SkinnedMeshRenderer;
                if (skinned != null && skinned.sharedMesh == null)
                {
                    missing++;
                }
                missing += renderer.sharedMaterials.Count(material => material == null || material.shader == null);
            }
            return missing;
        }

        // The asset paths the avatar depends on, the prefabs of its instances included.
        private static HashSet<string> AssetPathsOf(GameObject avatar)
        {
            var paths = new HashSet<string>(StringComparer.Ordinal);
            foreach (var dependency in EditorUtility.CollectDependencies(new UnityEngine.Object[] { avatar }))
            {
                var path = dependency == null ? "" : AssetDatabase.GetAssetPath(dependency);
                if (!string.IsNullOrEmpty(path))
                {
                    paths.Add(path);
                }
            }
            foreach (var transform in avatar.GetComponentsInChildren<Transform>(true))
            {
                var prefab = PrefabUtility.GetPrefabAssetPathOfNearestInstanceRoot(transform.gameObject);
                if (!string.IsNullOrEmpty(prefab))
                {
                    paths.Add(prefab);
                }
            }
            return paths;
        }

        private static void CollectMaterialUse(GameObject avatar, Result result)
        {
            var roots = new List<KeyValuePair<Transform, string>>();
            foreach (var bound in result.data.instances)
            {
                var instance = bound.exists && bound.globalObjectId.Length > 0 ? FindOwned(bound.globalObjectId) : null;
                if (instance != null)
                {
                    roots.Add(new KeyValuePair<Transform, string>(instance.transform, bound.sourceId));
                }
            }
            foreach (var renderer in avatar.GetComponentsInChildren<Renderer>(true))
            {
                if (!(renderer is SkinnedMeshRenderer) && !(renderer is MeshRenderer))
                {
                    continue;
                }
                var owner = "avatar";
                foreach (var root in roots)
                {
                    if (renderer.transform.IsChildOf(root.Key))
                    {
                        owner = root.Value;
                        break;
                    }
                }
                var rendererPath = RelativeNames(avatar.transform, renderer.transform);
                foreach (var material in renderer.sharedMaterials)
                {
                    if (material == null)
                    {
                        continue;
                    }
                    var path = AssetDatabase.GetAssetPath(material);
                    if (!SafeAssetPath(path) || !path.EndsWith(".mat", StringComparison.OrdinalIgnoreCase))
                    {
                        continue;
                    }
                    if (result.data.materialUse.Count == MaxMaterialUse)
                    {
                        result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.material_use.truncated", "Material use was truncated at 512 entries."));
                        return;
                    }
                    result.data.materialUse.Add(new MaterialUse { owner = owner, renderer = rendererPath, material = path });
                }
            }
        }

        // Materials of the sources and of the active avatar whose shader is absent or Unity's
        // error shader.
        public static List<string> MissingShaderMaterials(Request request, string avatarGlobalObjectId)
        {
            var materials = new List<Material>();
            foreach (var path in request.sources.SelectMany(source => source.assetPaths))
            {
                if (path.EndsWith(".mat", StringComparison.OrdinalIgnoreCase))
                {
                    var material = AssetDatabase.LoadAssetAtPath<Material>(path);
                    if (material != null)
                    {
                        materials.Add(material);
                    }
                }
            }
            var avatar = FindOwned(avatarGlobalObjectId);
            if (avatar != null)
            {
                foreach (var renderer in avatar.GetComponentsInChildren<Renderer>(true))
                {
                    materials.AddRange(renderer.sharedMaterials.Where(material => material != null));
                }
            }
            return materials.Where(material => material.shader == null || material.shader.name == "Hidden/InternalErrorShader")
                .Select(material => AssetDatabase.GetAssetPath(material))
                .Where(path => !string.IsNullOrEmpty(path))
                .Distinct(StringComparer.Ordinal)
                .OrderBy(path => path, StringComparer.Ordinal)
                .Take(MaxReportedMaterials)
                .ToList();
        }

        // ---- Avatar assembly ----------------------------------------------------------------

        public static void Assemble(Request request, Result result)
        {
            var data = result.data;
            var selection = request.selection;
            if (selection == null || string.IsNullOrEmpty(selection.avatarPrefab))
            {
                throw new InvalidOperationException("No reviewed selection.");
            }
            var roles = new Dictionary<string, string>(StringComparer.Ordinal);
            foreach (var source in request.sources)
            {
                if (!roles.ContainsKey(source.sourceId))
                {
                    roles.Add(source.sourceId, source.role);
                }
            }
            Func<string, string> roleOf = id => roles.ContainsKey(id ?? "") ? roles[id] : "";

            var avatarCandidate = data.prefabs.FirstOrDefault(candidate => candidate.isAvatar && candidate.path == selection.avatarPrefab &&
                                                                           (roleOf(candidate.sourceId) == "avatar" || roleOf(candidate.sourceId) == "auto"));
            if (avatarCandidate == null || avatarCandidate.hasMissingScripts)
            {
                throw new InvalidOperationException("The chosen Avatar is not a valid observed input.");
            }
            var outfits = selection.outfits ?? new List<Outfit>();
            if (outfits.Count == 0 || outfits.Any(outfit => outfit == null))
            {
                throw new InvalidOperationException("No outfit selection.");
            }
            var chosen = new HashSet<string>(StringComparer.Ordinal);
            foreach (var outfit in outfits)
            {
                var role = roleOf(outfit.sourceId);
                var matches = data.prefabs.Count(candidate => candidate.sourceId == outfit.sourceId && !candidate.isAvatar &&
                                                              candidate.path == outfit.prefabPath && !candidate.hasMissingScripts);
                if ((role != "outfit" && role != "auto") || !chosen.Add(outfit.sourceId) || matches != 1)
                {
                    throw new InvalidOperationException("Outfit selection no longer matches its source: " + outfit.prefabPath);
                }
                if (outfit.mode != "merge_armature" && outfit.mode != "attach_to_bone")
                {
                    throw new InvalidOperationException("Unsupported binding mode.");
                }
                var outfitCandidate = data.prefabs.First(c => c.sourceId == outfit.sourceId && !c.isAvatar && c.path == outfit.prefabPath);
                if (outfit.mode == "attach_to_bone" && (outfitCandidate.hasSkinnedMesh || !avatarCandidate.humanoidBones.Contains(outfit.bone ?? "")))
                {
                    throw new InvalidOperationException("A static accessory needs an observed humanoid bone.");
                }
                if (!ValidText(outfit.toggleName ?? "", MaxSwitchLabel))
                {
                    throw new InvalidOperationException("Invalid switch label.");
                }
                if (!ValidSwitchGroup(outfit.group) || (outfit.group.Length > 0 && string.IsNullOrWhiteSpace(outfit.toggleName)))
                {
                    throw new InvalidOperationException("Invalid switch group.");
                }
            }
            if (outfits.Where(outfit => outfit.group.Length > 0 && outfit.active).GroupBy(outfit => outfit.group).Any(group => group.Count() > 1))
            {
                throw new InvalidOperationException("At most one switch of a group can be on by default.");
            }

            var target = request.applyTarget;
            HashSet<string> writeScope;
            if (target == null)
            {
                if (request.sources.Any(source => source.role == "outfit" && !chosen.Contains(source.sourceId)))
                {
                    throw new InvalidOperationException("Some inputs lack an explicit target prefab.");
                }
                writeScope = chosen;
            }
            else
            {
                var ids = target.writeSourceIds;
                if (ids == null || ids.Count == 0 || ids.Count > 64 || ids.Any(string.IsNullOrEmpty))
                {
                    throw new InvalidOperationException("Missing Recipe write scope.");
                }
                writeScope = new HashSet<string>(ids, StringComparer.Ordinal);
                if (writeScope.Count != ids.Count || !writeScope.IsSubsetOf(chosen) ||
                    (!string.IsNullOrEmpty(target.newAvatarKey) && !writeScope.SetEquals(chosen)))
                {
                    throw new InvalidOperationException("Recipe write scope does not match its reviewed selection.");
                }
            }

            var root = ProjectRoot();
            var owners = File.Exists(OwnershipFile(root))
                ? ReadOwners(root, request.runId, "Object ownership belongs to another run.")
                : new Owners { runId = request.runId };
            if (target != null)
            {
                var entry = owners.objects.FirstOrDefault(o => (o.key == "avatar" || o.key.EndsWith("/avatar", StringComparison.Ordinal)) &&
                                                               o.globalObjectId == target.avatarGlobalObjectId);
                if (entry == null || FindOwned(entry.globalObjectId) == null)
                {
                    throw new InvalidOperationException("The reviewed Avatar identity changed. Reinspect before applying the Recipe.");
                }
                owners.activeAvatarKey = entry.key == "avatar" ? "" : entry.key.Substring(0, entry.key.Length - "/avatar".Length);
                if (!string.IsNullOrEmpty(target.newAvatarKey))
                {
                    var key = target.newAvatarKey;
                    if (!ValidNewAvatarKey(key) || owners.objects.Any(o => o.key.StartsWith(key + "/", StringComparison.Ordinal)))
                    {
                        throw new InvalidOperationException("Invalid or previously used new Avatar identity.");
                    }
                    owners.activeAvatarKey = key;
                }
            }

            // The checks passed: build or update the avatar and its outfits.
            var live = new Dictionary<string, GameObject>(StringComparer.Ordinal);
            var avatar = OwnedInstance(owners, "avatar", selection.avatarPrefab, null, live);
            data.avatarName = avatar.name;
            if (!IsAvatar(avatar))
            {
                throw new InvalidOperationException("The actual result has no SDK Avatar descriptor.");
            }
            var animator = HumanAnimator(avatar);
            var bound = new List<KeyValuePair<string, BoundObject>>();
            foreach (var outfit in outfits)
            {
                if (!writeScope.Contains(outfit.sourceId))
                {
                    continue;
                }
                var hash = ShortHash(outfit.sourceId);
                var instance = OwnedInstance(owners, "outfit-" + hash, outfit.prefabPath, avatar.transform, live);
                Transform boneTransform = null;
                if (outfit.mode == "merge_armature")
                {
                    ConfigureMerge(avatar, instance);
                }
                else
                {
                    boneTransform = BoneTransform(animator, outfit.bone);
                    if (boneTransform == null)
                    {
                        throw new InvalidOperationException("The selected humanoid bone is unavailable.");
                    }
                    instance.transform.SetParent(boneTransform, false);
                }
                instance.SetActive(outfit.active);
                if (outfit.fit != null && outfit.fit.objects != null)
                {
                    var skipped = ApplyFitObjects(instance.transform, outfit.fit.objects);
                    if (skipped.Count > 0)
                    {
                        var entry = data.fitSkipped.FirstOrDefault(e => e.sourceId == outfit.sourceId);
                        if (entry == null)
                        {
                            entry = new FitSkipEntry { sourceId = outfit.sourceId };
                            data.fitSkipped.Add(entry);
                        }
                        entry.paths.AddRange(skipped);
                    }
                }
                var switchOk = ConfigureSwitch(owners, avatar, instance, outfit, GroupValue(outfits, outfit), live);
                var bindingOk = outfit.mode == "attach_to_bone"
                    ? instance.transform.parent == boneTransform
                    : instance.GetComponentsInChildren<ModularAvatarMergeArmature>(true).All(merge => ValidMergeTarget(merge, avatar, instance));
                if (!bindingOk || !switchOk)
                {
                    throw new InvalidOperationException("Actual binding/menu verification failed: " + instance.name);
                }
                bound.Add(new KeyValuePair<string, BoundObject>(ScopedKey(owners, "outfit-" + hash), new BoundObject
                {
                    sourceId = outfit.sourceId,
                    prefabPath = outfit.prefabPath,
                    binding = outfit.mode,
                    bindingVerified = true,
                    menuVerified = true,
                    menuModified = !string.IsNullOrWhiteSpace(outfit.toggleName),
                    exists = true,
                    prefabMatches = true,
                    bone = outfit.mode == "attach_to_bone" ? outfit.bone : "",
                    toggleName = outfit.toggleName ?? "",
                    active = outfit.active,
                }));
            }

            data.missingReferences = CountMissingReferences(avatar);
            if (MissingScripts(avatar))
            {
                throw new InvalidOperationException("The assembled Avatar has missing scripts.");
            }
            if (data.missingReferences > 0)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.references.missing",
                    "The result has missing mesh/material references. Review it in Unity."));
            }

            // Objects that the save may give new ids: every entry's live object, taken first.
            foreach (var entry in owners.objects)
            {
                if (!live.ContainsKey(entry.key))
                {
                    var found = FindOwned(entry.globalObjectId);
                    if (found != null)
                    {
                        live[entry.key] = found;
                    }
                }
            }
            EditorSceneManager.MarkSceneDirty(avatar.scene);
            AssetDatabase.SaveAssets();
            if (!EditorSceneManager.SaveScene(avatar.scene, ScenePath))
            {
                throw new InvalidOperationException("Could not save the result scene.");
            }
            foreach (var entry in owners.objects)
            {
                GameObject found;
                if (live.TryGetValue(entry.key, out found) && found != null)
                {
                    entry.globalObjectId = GlobalId(found);
                }
            }
            data.avatarGlobalObjectId = GlobalId(avatar);
            foreach (var pair in bound)
            {
                var entry = owners.objects.First(o => o.key == pair.Key);
                pair.Value.globalObjectId = entry.globalObjectId;
                data.instances.Add(pair.Value);
            }
            WriteOwners(root, owners);
            result.changedPaths.Add(ScenePath);
            result.changedPaths.Add(OwnershipPath);
            CaptureFitBaseline(owners, request);
        }

        // "recipe-" followed by lowercase ASCII letters, digits and "-", at most 60 characters.
        internal static bool ValidNewAvatarKey(string key)
        {
            return key != null && key.Length <= 60 && key.StartsWith("recipe-", StringComparison.Ordinal) &&
                   key.All(c => (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
        }

        // The outfit's 1-based position among the labelled outfits of its group; 0 without one.
        private static int GroupValue(List<Outfit> outfits, Outfit outfit)
        {
            if (outfit.group.Length == 0)
            {
                return 0;
            }
            var members = outfits.Where(o => o.group == outfit.group && !string.IsNullOrWhiteSpace(o.toggleName)).ToList();
            return members.IndexOf(outfit) + 1;
        }

        private static Transform BoneTransform(Animator animator, string name)
        {
            if (animator == null || string.IsNullOrEmpty(name) || !Enum.GetNames(typeof(HumanBodyBones)).Contains(name))
            {
                return null;
            }
            var bone = (HumanBodyBones)Enum.Parse(typeof(HumanBodyBones), name);
            return bone == HumanBodyBones.LastBone ? null : animator.GetBoneTransform(bone);
        }

        // The scene object that the scoped key owns, made from the prefab when the key is new.
        public static GameObject OwnedInstance(Owners owners, string key, string prefabPath, Transform parent,
            Dictionary<string, GameObject> live)
        {
            var scoped = ScopedKey(owners, key);
            var guid = AssetDatabase.AssetPathToGUID(prefabPath ?? "");
            if (string.IsNullOrEmpty(guid))
            {
                throw new InvalidOperationException("Prefab identity is missing.");
            }
            var entry = owners.objects.FirstOrDefault(o => o.key == scoped);
            GameObject instance;
            if (entry != null)
            {
                if (entry.prefabGuid != guid)
                {
                    throw new InvalidOperationException("Changing a previously bound prefab requires a fresh plan/project.");
                }
                instance = FindOwned(entry.globalObjectId);
                if (instance == null)
                {
                    throw new InvalidOperationException("A previously owned object is missing. No same-name object is substituted.");
                }
            }
            else
            {
                var prefab = AssetDatabase.LoadAssetAtPath<GameObject>(prefabPath);
                instance = prefab == null ? null : PrefabUtility.InstantiatePrefab(prefab, SceneManager.GetActiveScene()) as GameObject;
                if (instance == null)
                {
                    throw new InvalidOperationException("Prefab instantiation failed.");
                }
                if (parent != null)
                {
                    instance.transform.SetParent(parent, false);
                }
                owners.objects.Add(new Owner { key = scoped, globalObjectId = GlobalId(instance), prefabGuid = guid });
            }
            live[scoped] = instance;
            return instance;
        }

        // Makes every armature merge of the outfit target the avatar's armature, adding one at
        // the outfit's skeleton root when the prefab brings none.
        public static void ConfigureMerge(GameObject avatar, GameObject outfit)
        {
            var merges = outfit.GetComponentsInChildren<ModularAvatarMergeArmature>(true);
            if (merges.Length > 0 && merges.All(merge => ValidMergeTarget(merge, avatar, outfit)))
            {
                return;
            }
            var animator = HumanAnimator(avatar);
            var hips = animator == null ? null : animator.GetBoneTransform(HumanBodyBones.Hips);
            if (hips == null || hips.parent == null)
            {
                throw new InvalidOperationException("The Avatar needs an unambiguous humanoid armature.");
            }
            var armature = hips.parent;
            if (merges.Length == 0)
            {
                var bones = outfit.GetComponentsInChildren<SkinnedMeshRenderer>(true)
                    .SelectMany(renderer => renderer.bones ?? new Transform[0])
                    .Where(bone => bone != null)
                    .Distinct()
                    .ToList();
                if (bones.Count == 0)
                {
                    throw new InvalidOperationException("No outfit skeleton. Choose an explicit static attachment.");
                }
                var common = CommonAncestor(bones);
                if (common == null || !common.IsChildOf(outfit.transform) || common == outfit.transform || common.parent == null)
                {
                    throw new InvalidOperationException("Multiple or unsupported skeleton roots. Use an author-prepared MA prefab.");
                }
                var skeletonRoot = common.parent;
                if (skeletonRoot == outfit.transform)
                {
                    throw new InvalidOperationException("Outfit skeleton has no distinct armature root.");
                }
                merges = new[] { skeletonRoot.gameObject.AddComponent<ModularAvatarMergeArmature>() };
            }
            foreach (var merge in merges)
            {
                if (!ValidMergeTarget(merge, avatar, outfit))
                {
                    merge.mergeTarget = new AvatarObjectReference(armature.gameObject);
                    merge.InferPrefixSuffix();
                    EditorUtility.SetDirty(merge);
                }
            }
        }

        private static Transform CommonAncestor(List<Transform> transforms)
        {
            var common = transforms[0];
            while (common != null && !transforms.All(t => t.IsChildOf(common)))
            {
                common = common.parent;
            }
            return common;
        }

        // Makes the outfit's switch: a menu installer, a toggle item and an object toggle that
        // turns exactly this instance on. An outfit without a label has no switch.
        public static bool ConfigureSwitch(Owners owners, GameObject avatar, GameObject target, Outfit outfit, int groupValue,
            Dictionary<string, GameObject> live)
        {
            if (string.IsNullOrWhiteSpace(outfit.toggleName))
            {
                return true;
            }
            var hash = ShortHash(outfit.sourceId);
            var key = ScopedKey(owners, "menu-" + hash);
            var entry = owners.objects.FirstOrDefault(o => o.key == key);
            GameObject holder;
            if (entry != null)
            {
                holder = FindOwned(entry.globalObjectId);
                if (holder == null)
                {
                    throw new InvalidOperationException("Previously owned switch is missing.");
                }
            }
            else
            {
                holder = new GameObject("TELVO switch " + hash);
                holder.transform.SetParent(avatar.transform, false);
                owners.objects.Add(new Owner { key = key, globalObjectId = GlobalId(holder), prefabGuid = "menu" });
            }
            live[key] = holder;

            if (holder.GetComponent<ModularAvatarMenuInstaller>() == null)
            {
                holder.AddComponent<ModularAvatarMenuInstaller>();
            }
            var item = holder.GetComponent<ModularAvatarMenuItem>();
            if (item == null)
            {
                item = holder.AddComponent<ModularAvatarMenuItem>();
            }
            item.label = outfit.toggleName;
            item.PortableControl.Type = PortableControlType.Toggle;
            item.PortableControl.Parameter = outfit.group.Length == 0 ? "" : GroupParameterPrefix + outfit.group;
            item.PortableControl.Value = groupValue == 0 ? 1 : groupValue;
            item.isDefault = outfit.active;
            item.isSaved = outfit.saved;
            var toggle = holder.GetComponent<ModularAvatarObjectToggle>();
            if (toggle == null)
            {
                toggle = holder.AddComponent<ModularAvatarObjectToggle>();
            }
            toggle.Objects = new List<ToggledObject> { new ToggledObject { Object = new AvatarObjectReference(target), Active = true } };
            EditorUtility.SetDirty(item);
            EditorUtility.SetDirty(toggle);
            return toggle.Objects.Count == 1 && toggle.Objects[0].Object.Get(toggle) == target &&
                   item.PortableControl.Type == PortableControlType.Toggle;
        }

        // ---- Interactive open job -----------------------------------------------------------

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
            if (EditorApplication.isCompiling || EditorApplication.isUpdating)
            {
                return;
            }
            var now = EditorApplication.timeSinceStartup;
            if (now - lastHandoffCheck < 0.5)
            {
                return;
            }
            lastHandoffCheck = now;
            var folder = BridgeFolder();
            if (HandleCloseRequest(folder))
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
                if (SceneManager.GetActiveScene().path != ScenePath)
                {
                    if (!EditorSceneManager.SaveCurrentModifiedScenesIfUserWantsTo())
                    {
                        AtomicWrite(receiptPath, JsonUtility.ToJson(receipt, true));
                        return;
                    }
                    EditorSceneManager.OpenScene(ScenePath, OpenSceneMode.Single);
                }
                var avatar = FindOwned(request.avatarGlobalObjectId);
                if (avatar != null)
                {
                    UnityEditor.Selection.activeGameObject = avatar;
                    EditorGUIUtility.PingObject(avatar);
                }
                receipt.sdkPanelRequested = EditorApplication.ExecuteMenuItem("VRChat SDK/Show Control Panel");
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
