// KelmSceneObservation; the file keeps the name it ships under.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using nadena.dev.modular_avatar.core;
using UnityEditor;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // What every result reports of the sources and the work scene: the prefabs the sources
    // offer, their materials, and the saved scene of the active avatar scope (its outfits,
    // bindings, switches, material use and missing references).
    internal static class KelmSceneObservation
    {
        private const int MaxMaterialPaths = 4096;
        private const int MaxObjectPaths = 2048;
        private const int MaxObjectPathLength = 512;
        private const int MaxMaterialUse = 512;
        private const int MaxReportedMaterials = 200;

        // ---- Source inspection (the prefabs the sources offer) --------------------------------

        public static List<KelmPrefabCandidate> Inspect(KelmProductionRequest request)
        {
            if (KelmHelpers.AvatarDescriptorType() == null)
            {
                throw new InvalidOperationException("The real VRChat Avatar SDK is not available.");
            }
            var candidates = new List<KelmPrefabCandidate>();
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
                    var isAvatar = KelmHelpers.IsAvatar(prefab);
                    var candidate = new KelmPrefabCandidate
                    {
                        sourceId = source.sourceId,
                        path = path,
                        name = prefab.name,
                        prefabGuid = AssetDatabase.AssetPathToGUID(path),
                        objectPaths = ObjectPaths(prefab.transform),
                        isAvatar = isAvatar,
                        hasSkinnedMesh = prefab.GetComponentsInChildren<SkinnedMeshRenderer>(true).Length > 0,
                        hasMergeArmature = prefab.GetComponentsInChildren<ModularAvatarMergeArmature>(true).Length > 0,
                        hasMissingScripts = KelmHelpers.MissingScripts(prefab),
                        hasVrcFury = HasVrcFury(prefab),
                        parameterBudget = KelmParameterBudget.Observe(prefab, isAvatar),
                        footprint = KelmFootprint.Observe(prefab, "pc"),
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
                var path = KelmObjectPaths.TransformPath(root, transform);
                if (path.Length <= MaxObjectPathLength && !KelmHelpers.HasControl(path) && KelmObjectPaths.FindByPath(root, path) == transform && seen.Add(path))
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
            var animator = KelmHelpers.HumanAnimator(avatar);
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

        internal static List<string> MaterialPaths(KelmProductionRequest request)
        {
            return request.sources.SelectMany(source => source.assetPaths)
                .Where(path => path.EndsWith(".mat", StringComparison.Ordinal))
                .Distinct(StringComparer.Ordinal)
                .Where(path => AssetDatabase.LoadAssetAtPath<Material>(path) != null)
                .OrderBy(path => path, StringComparer.Ordinal)
                .Take(MaxMaterialPaths)
                .ToList();
        }

        // ---- Scene observation --------------------------------------------------------------

        // Observes the saved work scene of the active avatar scope (or of the scope that
        // `retained` names) into the result.
        public static void ObserveScene(KelmProductionRequest request, KelmProductionResult result, KelmOwnershipFile retained)
        {
            var data = result.data;
            var activeScope = retained == null;
            data.instances = new List<KelmOutfitInstance>();
            data.materialUse = new List<KelmMaterialUse>();
            data.missingReferences = 0;
            data.avatarName = "";
            data.avatarGlobalObjectId = "";
            data.sdkDescriptorRecognized = false;
            data.hasMissingScripts = false;
            data.observedSelection = null;
            data.usedSourceIds = new List<string>();
            if (activeScope)
            {
                data.avatars = new List<KelmAvatarObservation>();
                data.fitChanges = new List<FitChangeEntry>();
            }

            var root = KelmHelpers.ProjectRoot();
            KelmOwnershipFile owners = retained;
            if (owners == null)
            {
                if (!File.Exists(KelmOwnership.OwnershipFile(root)))
                {
                    return;
                }
                owners = KelmOwnership.ReadOwners(root, request.runId, null);
            }

            var avatarEntry = owners.objects.FirstOrDefault(entry => entry.key == KelmOwnership.ScopedKey(owners, "avatar"));
            var avatar = avatarEntry == null ? null : KelmHelpers.FindOwned(avatarEntry.globalObjectId);
            if (avatar == null)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.avatar.missing",
                    "The previously owned Avatar is missing. No same-name object is substituted."));
                return;
            }
            data.avatarName = avatar.name;
            data.avatarGlobalObjectId = KelmHelpers.GlobalId(avatar);
            data.sdkDescriptorRecognized = KelmHelpers.IsAvatar(avatar);
            data.hasMissingScripts = KelmHelpers.MissingScripts(avatar);
            data.missingReferences = CountMissingReferences(avatar);
            var complete = data.sdkDescriptorRecognized && !data.hasMissingScripts && IsInstanceOf(avatar, avatarEntry.prefabGuid) &&
                           data.prefabs.Any(candidate => candidate.isAvatar && candidate.prefabGuid == avatarEntry.prefabGuid);

            var outfits = new List<KelmSelectedOutfit>();
            var outfitPrefix = KelmOwnership.ScopedKey(owners, "outfit-");
            var animator = KelmHelpers.HumanAnimator(avatar);
            foreach (var entry in owners.objects.Where(entry => entry.key.StartsWith(outfitPrefix, StringComparison.Ordinal)).ToList())
            {
                var hash = entry.key.Substring(outfitPrefix.Length);
                var source = KelmOwnership.SourceForHash(request, hash);
                var bound = new KelmOutfitInstance
                {
                    sourceId = source.sourceId,
                    prefabPath = AssetDatabase.GUIDToAssetPath(entry.prefabGuid) ?? "",
                    globalObjectId = entry.globalObjectId,
                    binding = "unresolved",
                };
                data.instances.Add(bound);
                var instance = KelmHelpers.FindOwned(entry.globalObjectId);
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
                                            merges.All(merge => KelmHelpers.ValidMergeTarget(merge, avatar, instance));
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
                outfits.Add(new KelmSelectedOutfit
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
                data.observedSelection = new KelmSelection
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
                    data.avatars.Add(new KelmAvatarObservation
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
                var other = new KelmProductionResult();
                other.data.prefabs = data.prefabs;
                var scoped = new KelmOwnershipFile { runId = owners.runId, activeAvatarKey = scope, objects = owners.objects };
                ObserveScene(request, other, scoped);
                data.avatars.Add(new KelmAvatarObservation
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
            data.fitChanges = KelmFits.DetectFitChanges(owners, request.runId);
        }

        private static bool IsInstanceOf(GameObject instance, string prefabGuid)
        {
            if (instance == null || string.IsNullOrEmpty(prefabGuid) || !PrefabUtility.IsOutermostPrefabInstanceRoot(instance))
            {
                return false;
            }
            return AssetDatabase.AssetPathToGUID(PrefabUtility.GetPrefabAssetPathOfNearestInstanceRoot(instance)) == prefabGuid;
        }

        private sealed class SwitchState
        {
            public bool Saved = true;
            public string Group = "";
        }

        // Reads an outfit's switch into its bound object: label, group, saved flag and whether
        // it is exactly the switch the assembly makes.
        private static SwitchState ObserveSwitch(KelmOwnershipFile owners, string hash, GameObject avatar, GameObject instance,
            KelmOutfitInstance bound)
        {
            var state = new SwitchState();
            var menuKey = KelmOwnership.ScopedKey(owners, "menu-" + hash);
            var menuEntry = owners.objects.FirstOrDefault(entry => entry.key == menuKey);
            if (menuEntry == null)
            {
                bound.menuModified = false;
                bound.menuVerified = true;
                return state;
            }
            bound.menuModified = true;
            var menu = KelmHelpers.FindOwned(menuEntry.globalObjectId);
            var items = menu == null ? new ModularAvatarMenuItem[0] : menu.GetComponents<ModularAvatarMenuItem>();
            var item = items.FirstOrDefault();
            var groupValid = true;
            var grouped = false;
            if (item != null)
            {
                bound.toggleName = item.label ?? "";
                var parameter = item.PortableControl == null ? "" : item.PortableControl.Parameter ?? "";
                if (parameter.StartsWith(KelmHelpers.GroupParameterPrefix, StringComparison.Ordinal))
                {
                    grouped = true;
                    state.Group = parameter.Substring(KelmHelpers.GroupParameterPrefix.Length);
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
            var valueOk = grouped ? state.Group.Length > 0 && KelmHelpers.ValidSwitchGroup(state.Group) && value >= 1 : value == 1;
            var label = item.label ?? "";
            var toggle = menu.GetComponent<ModularAvatarObjectToggle>();
            var listed = toggle.Objects == null ? 0 : toggle.Objects.Count;
            var target = listed == 1 && toggle.Objects[0] != null && toggle.Objects[0].Object != null
                ? toggle.Objects[0].Object.Get(toggle)
                : null;
            bound.menuVerified = control.Type == PortableControlType.Toggle && valueOk && item.isDefault == instance.activeSelf &&
                                 label.Trim().Length > 0 && label.Length <= KelmHelpers.MaxSwitchLabel && !KelmHelpers.HasControl(label) &&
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
        internal static int CountMissingReferences(GameObject avatar)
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

        private static void CollectMaterialUse(GameObject avatar, KelmProductionResult result)
        {
            var roots = new List<KeyValuePair<Transform, string>>();
            foreach (var bound in result.data.instances)
            {
                var instance = bound.exists && bound.globalObjectId.Length > 0 ? KelmHelpers.FindOwned(bound.globalObjectId) : null;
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
                var rendererPath = KelmHelpers.RelativeNames(avatar.transform, renderer.transform);
                foreach (var material in renderer.sharedMaterials)
                {
                    if (material == null)
                    {
                        continue;
                    }
                    var path = AssetDatabase.GetAssetPath(material);
                    if (!KelmHelpers.SafeAssetPath(path) || !path.EndsWith(".mat", StringComparison.OrdinalIgnoreCase))
                    {
                        continue;
                    }
                    if (result.data.materialUse.Count == MaxMaterialUse)
                    {
                        result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.material_use.truncated", "Material use was truncated at 512 entries."));
                        return;
                    }
                    result.data.materialUse.Add(new KelmMaterialUse { owner = owner, renderer = rendererPath, material = path });
                }
            }
        }

        // Materials of the sources and of the active avatar whose shader is absent or Unity's
        // error shader.
        public static List<string> MissingShaderMaterials(KelmProductionRequest request, string avatarGlobalObjectId)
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
            var avatar = KelmHelpers.FindOwned(avatarGlobalObjectId);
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
    }
}
