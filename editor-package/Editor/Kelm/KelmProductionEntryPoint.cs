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
    // The Unity side of every Kelm production operation. `Run` is the method the batch editor
    // executes; the run itself is KelmBatchRun, each operation a KelmOperation of its own. This
    // class holds what the operations share: the request and result records, the ownership
    // file, the observations every result reports (in its other files) and small helpers.
    public static partial class KelmProductionEntryPoint
    {
        public const string ScenePath = "Assets/TELVO/Production.unity";
        public const string OwnershipPath = "Assets/TELVO/Ownership.json";
        private const string AvatarDescriptorName = "VRC.SDK3.Avatars.Components.VRCAvatarDescriptor";
        internal const string GroupParameterPrefix = "TELVO/Group/";
        internal const int MaxSwitchLabel = 80;

        internal static readonly string[] SupportedEditors = { "2022.3.22f1", "2022.3.22f1c1" };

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

        // ---- Batch entry --------------------------------------------------------------------

        // The -executeMethod target of every Kelm batch run.
        public static void Run()
        {
            KelmBatchRun.Run();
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

        internal static Source SourceForHash(Request request, string hash)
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
        internal static Owners ReadOwners(string root, string runId, string otherRun)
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

        internal static void WriteOwners(string root, Owners owners)
        {
            AtomicWrite(OwnershipFile(root), JsonUtility.ToJson(owners, true));
            AssetDatabase.ImportAsset(OwnershipPath, ImportAssetOptions.ForceSynchronousImport);
        }

        internal static bool ValidMergeTarget(ModularAvatarMergeArmature merge, GameObject avatar, GameObject outfit)
        {
            var target = merge.mergeTarget == null ? null : merge.mergeTarget.Get(merge);
            return target != null && target.transform != avatar.transform && target.transform.IsChildOf(avatar.transform) &&
                   !target.transform.IsChildOf(outfit.transform);
        }
    }
}
