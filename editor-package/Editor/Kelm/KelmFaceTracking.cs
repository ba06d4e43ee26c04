using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Text;
using nadena.dev.modular_avatar.core;
using UnityEditor;
using UnityEditor.Animations;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // What the active avatar offers for face tracking: meshes with the blend shapes each tracking
    // vocabulary matches, recognised parameters, synced bits, related components, and the
    // creator menus among the imported sources that can patch it.
    internal static class KelmFaceTracking
    {
        public const string FaceTrackingMarkerPath = "ProjectSettings/TELVO.FaceTracking.json";
        private const int MaxFtMenus = 64;
        private const int MaxFtMeshes = 128;
        private const int MaxBlendShapes = 65536;
        private const int MaxFtComponents = 64;
        private const int MaxFtParameters = 1024;
        private const int MaxFtName = 256;
        private const int MaxFtPath = 1024;
        private const int MaxFtSourceId = 100;
        private const int MaxMenuPath = 400;
        private const int MaxSyncedBits = 65536;

        // Detection vocabularies (not required shapes, not quality scores).
        private static readonly string[] Arkit52 =
        {
            "browDownLeft", "browDownRight", "browInnerUp", "browOuterUpLeft", "browOuterUpRight", "cheekPuff", "cheekSquintLeft",
            "cheekSquintRight", "eyeBlinkLeft", "eyeBlinkRight", "eyeLookDownLeft", "eyeLookDownRight", "eyeLookInLeft", "eyeLookInRight",
            "eyeLookOutLeft", "eyeLookOutRight", "eyeLookUpLeft", "eyeLookUpRight", "eyeSquintLeft", "eyeSquintRight", "eyeWideLeft",
            "eyeWideRight", "jawForward", "jawLeft", "jawOpen", "jawRight", "mouthClose", "mouthDimpleLeft", "mouthDimpleRight",
            "mouthFrownLeft", "mouthFrownRight", "mouthFunnel", "mouthLeft", "mouthLowerDownLeft", "mouthLowerDownRight", "mouthPressLeft",
            "mouthPressRight", "mouthPucker", "mouthRight", "mouthRollLower", "mouthRollUpper", "mouthShrugLower", "mouthShrugUpper",
            "mouthSmileLeft", "mouthSmileRight", "mouthStretchLeft", "mouthStretchRight", "mouthUpperUpLeft", "mouthUpperUpRight",
            "noseSneerLeft", "noseSneerRight", "tongueOut",
        };

        private static readonly string[] UnifiedCore12 =
        {
            "EyeClosedLeft", "EyeClosedRight", "EyeSquintLeft", "EyeSquintRight", "EyeWideLeft", "EyeWideRight", "JawOpen", "JawLeft",
            "JawRight", "JawForward", "MouthClosed", "TongueOut",
        };

        private static readonly string[] SranipalCore12 =
        {
            "Eye_Left_Blink", "Eye_Right_Blink", "Eye_Left_Wide", "Eye_Right_Wide", "Jaw_Open", "Jaw_Left", "Jaw_Right", "Jaw_Forward",
            "Mouth_Ape_Shape", "Mouth_Pout", "Tongue_LongStep1", "Tongue_LongStep2",
        };

        private static readonly string[] ProfileIds = { "arkit52-v1", "unified-core12-v1", "sranipal-core12-v1" };
        private static readonly string[][] Vocabularies = { Arkit52, UnifiedCore12, SranipalCore12 };

        private static readonly string[] TrackingSwitches = { "FacialExpressionsDisabled", "EyeTrackingActive", "LipTrackingActive" };

        private static readonly string[] ReservedMenuRoots =
        {
            "File", "Edit", "Assets", "GameObject", "Component", "Window", "Help", "CONTEXT", "VRChat SDK",
        };

        // The three profiles, in vocabulary order, with the names the mesh has.
        internal static List<FtProfile> MatchFtProfiles(IList<string> blendShapes)
        {
            var present = new HashSet<string>(blendShapes ?? new List<string>(), StringComparer.Ordinal);
            var profiles = new List<FtProfile>();
            for (var i = 0; i < ProfileIds.Length; i++)
            {
                profiles.Add(new FtProfile
                {
                    id = ProfileIds[i],
                    referenceCount = Vocabularies[i].Length,
                    matched = Vocabularies[i].Where(present.Contains).ToList(),
                });
            }
            return profiles;
        }

        // A face-tracking parameter name (compared case-sensitively).
        internal static bool FtParameterName(string name)
        {
            if (string.IsNullOrEmpty(name))
            {
                return false;
            }
            return name.Contains("/v2/") || name.StartsWith("FT/", StringComparison.Ordinal) ||
                   name.StartsWith("VRCFT/", StringComparison.Ordinal) || TrackingSwitches.Contains(name) ||
                   Vocabularies.Any(vocabulary => vocabulary.Contains(name));
        }

        // The lowercase hex SHA-256 of source id, script path and menu path, one per line.
        internal static string FtMenuId(string sourceId, string scriptPath, string menuPath)
        {
            return KelmHelpers.Sha256Hex(Encoding.UTF8.GetBytes(sourceId + "\n" + scriptPath + "\n" + menuPath));
        }

        // A creator menu path that may be offered: below a menu of its own, without empty
        // segments, control characters or shortcut markers.
        internal static bool OfferableMenuPath(string path)
        {
            if (string.IsNullOrEmpty(path) || path.IndexOf('/') < 0 || path.Length > MaxMenuPath || KelmHelpers.HasControl(path) ||
                path.IndexOfAny(new[] { '%', '#', '&' }) >= 0 || path.Contains(" _"))
            {
                return false;
            }
            var segments = path.Split('/');
            return !ReservedMenuRoots.Contains(segments[0]) && segments.All(segment => segment.Length > 0);
        }

        // The creator menus that the sources' editor scripts register, each path offered by
        // exactly one candidate, ordered by id.
        public static List<FtMenu> DiscoverFtMenus(KelmProductionRequest request)
        {
            var registrations = new Dictionary<string, List<MethodInfo>>(StringComparer.Ordinal);
            foreach (var method in TypeCache.GetMethodsWithAttribute<MenuItem>())
            {
                foreach (MenuItem item in method.GetCustomAttributes(typeof(MenuItem), false))
                {
                    if (item.validate || string.IsNullOrEmpty(item.menuItem))
                    {
                        continue;
                    }
                    List<MethodInfo> methods;
                    if (!registrations.TryGetValue(item.menuItem, out methods))
                    {
                        methods = new List<MethodInfo>();
                        registrations.Add(item.menuItem, methods);
                    }
                    if (!methods.Contains(method))
                    {
                        methods.Add(method);
                    }
                }
            }
            var unique = registrations.Where(pair => pair.Value.Count == 1).ToList();

            var candidates = new List<FtMenu>();
            foreach (var source in request.sources)
            {
                if (string.IsNullOrEmpty(source.sourceId) || !KelmHelpers.ValidText(source.sourceId, MaxFtSourceId))
                {
                    continue;
                }
                var scripts = source.assetPaths.Distinct(StringComparer.Ordinal)
                    .Where(path => path.EndsWith(".cs", StringComparison.OrdinalIgnoreCase) && KelmHelpers.SafeAssetPath(path) && KelmHelpers.ValidText(path, MaxFtPath));
                foreach (var script in scripts)
                {
                    var monoScript = AssetDatabase.LoadAssetAtPath<MonoScript>(script);
                    var type = monoScript == null ? null : monoScript.GetClass();
                    if (type == null)
                    {
                        continue;
                    }
                    foreach (var pair in unique)
                    {
                        var method = pair.Value[0];
                        var parameters = method.GetParameters();
                        if (method.DeclaringType != type || !method.IsStatic || !OfferableMenuPath(pair.Key) ||
                            !(parameters.Length == 0 || (parameters.Length == 1 && parameters[0].ParameterType == typeof(MenuCommand))))
                        {
                            continue;
                        }
                        candidates.Add(new FtMenu
                        {
                            id = FtMenuId(source.sourceId, script, pair.Key),
                            sourceId = source.sourceId,
                            scriptPath = script,
                            menuPath = pair.Key,
                        });
                    }
                }
            }
            return candidates.GroupBy(menu => menu.menuPath, StringComparer.Ordinal)
                .Where(group => group.Count() == 1)
                .Select(group => group.First())
                .OrderBy(menu => menu.id, StringComparer.Ordinal)
                .ToList();
        }

        public static FtFacts Observe(KelmProductionRequest request, string avatarGlobalObjectId)
        {
            var facts = new FtFacts
            {
                observedAt = KelmHelpers.UtcNowText(),
                manualReplayRequired = File.Exists(Path.Combine(KelmHelpers.ProjectRoot(), FaceTrackingMarkerPath)),
            };
            var menus = DiscoverFtMenus(request);
            facts.truncated = menus.Count > MaxFtMenus;
            facts.patchMenus = menus.Take(MaxFtMenus).ToList();
            var avatar = KelmHelpers.FindOwned(avatarGlobalObjectId);
            if (avatar == null)
            {
                facts.state = "no_avatar";
                return facts;
            }
            var partial = false;

            var renderers = avatar.GetComponentsInChildren<SkinnedMeshRenderer>(true);
            facts.truncated |= renderers.Length > MaxFtMeshes;
            foreach (var renderer in renderers.Take(MaxFtMeshes))
            {
                var path = KelmHelpers.RelativeNames(avatar.transform, renderer.transform);
                var mesh = renderer.sharedMesh;
                if (!KelmHelpers.ValidText(path, MaxFtPath) || (mesh != null && mesh.blendShapeCount > MaxBlendShapes))
                {
                    facts.truncated = true;
                    continue;
                }
                if (mesh == null)
                {
                    facts.meshes.Add(new FtMesh { renderer = path, missingMesh = true, profiles = MatchFtProfiles(new List<string>()) });
                    partial = true;
                    continue;
                }
                var names = new List<string>();
                for (var i = 0; i < mesh.blendShapeCount; i++)
                {
                    names.Add(mesh.GetBlendShapeName(i));
                }
                facts.meshes.Add(new FtMesh { renderer = path, blendShapeCount = names.Count, profiles = MatchFtProfiles(names) });
            }

            var components = avatar.GetComponentsInChildren<Component>(true);
            partial |= components.Any(component => component == null);
            var related = components.Where(component => component != null)
                .Select(component => component.GetType().FullName ?? "")
                .Where(FaceTrackingRelated)
                .Distinct(StringComparer.Ordinal)
                .OrderBy(name => name, StringComparer.Ordinal)
                .ToList();
            var listed = related.Where(name => KelmHelpers.ValidText(name, MaxFtName)).Take(MaxFtComponents).ToList();
            facts.truncated |= listed.Count < related.Count;
            facts.components = listed;

            var gathered = new HashSet<string>(StringComparer.Ordinal);
            foreach (var animator in avatar.GetComponentsInChildren<Animator>(true))
            {
                AddControllerParameters(animator.runtimeAnimatorController, gathered);
            }
            foreach (var merge in avatar.GetComponentsInChildren<ModularAvatarMergeAnimator>(true))
            {
                AddControllerParameters(merge.animator, gathered);
            }
            var descriptorType = KelmHelpers.AvatarDescriptorType();
            var descriptor = descriptorType == null ? null : avatar.GetComponent(descriptorType);
            var serialized = descriptor == null ? null : new SerializedObject(descriptor);
            foreach (var layers in new[] { "baseAnimationLayers", "specialAnimationLayers" })
            {
                var list = serialized == null ? null : serialized.FindProperty(layers);
                if (list == null || !list.isArray)
                {
                    partial = true;
                    continue;
                }
                for (var i = 0; i < list.arraySize; i++)
                {
                    var controller = list.GetArrayElementAtIndex(i).FindPropertyRelative("animatorController");
                    if (controller != null)
                    {
                        AddControllerParameters(controller.objectReferenceValue as RuntimeAnimatorController, gathered);
                    }
                }
            }

            var asset = KelmParameterBudget.ExpressionParameters(avatar);
            var parameters = asset == null ? null : asset.FindProperty("parameters");
            if (parameters != null && parameters.isArray)
            {
                var observed = true;
                var bits = 0;
                for (var i = 0; i < parameters.arraySize; i++)
                {
                    var element = parameters.GetArrayElementAtIndex(i);
                    var name = element.FindPropertyRelative("name");
                    if (name != null && !string.IsNullOrEmpty(name.stringValue))
                    {
                        gathered.Add(name.stringValue);
                    }
                    var synced = element.FindPropertyRelative("networkSynced");
                    var valueType = element.FindPropertyRelative("valueType");
                    var typeName = valueType == null ? null : KelmParameterBudget.ValueTypeName(valueType);
                    if (synced == null || typeName == null)
                    {
                        observed = false;
                        continue;
                    }
                    if (synced.boolValue)
                    {
                        bits += typeName == "Bool" ? 1 : 8;
                    }
                }
                if (bits > MaxSyncedBits)
                {
                    observed = false;
                }
                partial |= !observed;
                facts.expressionParametersObserved = observed;
                facts.sourceSyncedParameterBits = observed ? bits : 0;
            }

            var recognised = gathered.Where(FtParameterName).OrderBy(name => name, StringComparer.Ordinal).ToList();
            var kept = recognised.Where(name => KelmHelpers.ValidText(name, MaxFtName)).Take(MaxFtParameters).ToList();
            facts.truncated |= kept.Count < recognised.Count;
            facts.parameters = kept;
            facts.state = partial || facts.truncated ? "partial" : "observed";
            return facts;
        }

        private static bool FaceTrackingRelated(string typeName)
        {
            return typeName.StartsWith("nadena.dev.modular_avatar", StringComparison.Ordinal) ||
                   typeName.StartsWith("VF.", StringComparison.Ordinal) ||
                   typeName.IndexOf("VRCFury", StringComparison.OrdinalIgnoreCase) >= 0 ||
                   typeName.StartsWith("Pawlygon.", StringComparison.Ordinal);
        }

        // The parameters of a controller asset; an override controller contributes those of the
        // controller it overrides. Nothing is instantiated or run.
        private static void AddControllerParameters(RuntimeAnimatorController controller, HashSet<string> names)
        {
            for (var depth = 0; controller != null && depth < 16; depth++)
            {
                var overrides = controller as AnimatorOverrideController;
                if (overrides != null)
                {
                    controller = overrides.runtimeAnimatorController;
                    continue;
                }
                var concrete = controller as AnimatorController;
                if (concrete != null)
                {
                    foreach (var parameter in concrete.parameters)
                    {
                        if (!string.IsNullOrEmpty(parameter.name))
                        {
                            names.Add(parameter.name);
                        }
                    }
                }
                return;
            }
        }
    }

    [Serializable]
    public sealed class FtFacts
    {
        public string schemaVersion = "0.1";
        public string evidence = "unity_source";
        public string observedAt = "";
        public string state = "";
        public string runtime = "unknown";
        public string builtParameterBudget = "unknown";
        public bool truncated;
        public bool manualReplayRequired;
        public bool expressionParametersObserved;
        public int sourceSyncedParameterBits;
        public List<FtMesh> meshes = new List<FtMesh>();
        public List<string> parameters = new List<string>();
        public List<string> components = new List<string>();
        public List<FtMenu> patchMenus = new List<FtMenu>();
    }

    [Serializable]
    public sealed class FtMesh
    {
        public string renderer = "";
        public int blendShapeCount;
        public bool missingMesh;
        public List<FtProfile> profiles = new List<FtProfile>();
    }

    [Serializable]
    public sealed class FtProfile
    {
        public string id = "";
        public int referenceCount;
        public List<string> matched = new List<string>();
    }

    [Serializable]
    public sealed class FtMenu
    {
        public string id = "";
        public string sourceId = "";
        public string scriptPath = "";
        public string menuPath = "";
    }

    [Serializable]
    public sealed class FtPatch
    {
        public string menuId = "";
        public string avatarGlobalObjectId = "";
        public bool confirmTrustedCode;
    }

    [Serializable]
    public sealed class FtMarker
    {
        public string schemaVersion = "0.1";
        public string runId = "";
        public string commandId = "";
        public string menuId = "";
        public string sourceId = "";
        public string scriptPath = "";
        public string menuPath = "";
        public string appliedAt = "";
        public string replay = "manual";
    }
}
