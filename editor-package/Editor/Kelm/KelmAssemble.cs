using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using nadena.dev.modular_avatar.core;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Telvo.Editor.Bridge
{
    // "kelm_assemble": builds or updates the reviewed avatar and its outfits in the work scene
    // (armature merges or bone attachments, switches, saved fits), saves the scene, and records
    // which scene objects the run owns.
    internal sealed class KelmAssemble : KelmOperation
    {
        public override string Name => "kelm_assemble";

        public override bool FingerprintBound => true;

        public override bool KeepsObservedSelection => true;

        public override bool Reviewed => true;

        public override void BeforeObservation(KelmBatch batch)
        {
            new AvatarAssembly(batch.Request, batch.Result).Run();
        }

        // One assembly in its steps: the reviewed selection is checked against the observed
        // sources and the ownership file first; only then are the avatar and its outfits built,
        // the scene saved and the owned objects recorded.
        private sealed class AvatarAssembly
        {
            private readonly KelmProductionRequest request;
            private readonly KelmProductionResult result;
            private readonly KelmResultData data;
            private readonly KelmSelection selection;
            private readonly Dictionary<string, string> roles = new Dictionary<string, string>(StringComparer.Ordinal);
            // The live scene object of each ownership key, kept across the save.
            private readonly Dictionary<string, GameObject> live = new Dictionary<string, GameObject>(StringComparer.Ordinal);
            // What each placed outfit's ownership key will report once the scene is saved.
            private readonly List<KeyValuePair<string, KelmOutfitInstance>> bound =
                new List<KeyValuePair<string, KelmOutfitInstance>>();
            private List<KelmSelectedOutfit> outfits;
            private HashSet<string> writeScope;
            private string root;
            private KelmOwnershipFile owners;
            private GameObject avatar;
            private Animator animator;

            public AvatarAssembly(KelmProductionRequest request, KelmProductionResult result)
            {
                this.request = request;
                this.result = result;
                data = result.data;
                selection = request.selection;
            }

            public void Run()
            {
                var avatarCandidate = CheckAvatar();
                var chosen = CheckOutfits(avatarCandidate);
                ChooseWriteScope(chosen);
                ReadOwnership();
                ScopeToTarget();

                // The checks passed: build or update the avatar and its outfits.
                BuildAvatar();
                foreach (var outfit in outfits)
                {
                    if (writeScope.Contains(outfit.sourceId))
                    {
                        PlaceOutfit(outfit);
                    }
                }
                CheckAssembledAvatar();
                SaveScene();
                RecordOwnership();
            }

            private string RoleOf(string sourceId)
            {
                return roles.ContainsKey(sourceId ?? "") ? roles[sourceId] : "";
            }

            // The reviewed avatar prefab: observed, of an avatar (or auto) source, whole.
            private KelmPrefabCandidate CheckAvatar()
            {
                if (selection == null || string.IsNullOrEmpty(selection.avatarPrefab))
                {
                    throw new InvalidOperationException("No reviewed selection.");
                }
                foreach (var source in request.sources)
                {
                    if (!roles.ContainsKey(source.sourceId))
                    {
                        roles.Add(source.sourceId, source.role);
                    }
                }
                var avatarCandidate = data.prefabs.FirstOrDefault(candidate => candidate.isAvatar && candidate.path == selection.avatarPrefab &&
                                                                               (RoleOf(candidate.sourceId) == "avatar" || RoleOf(candidate.sourceId) == "auto"));
                if (avatarCandidate == null || avatarCandidate.hasMissingScripts)
                {
                    throw new InvalidOperationException("The chosen Avatar is not a valid observed input.");
                }
                return avatarCandidate;
            }

            // Each reviewed outfit against its observed prefab, binding, switch label and group;
            // answers the chosen source ids.
            private HashSet<string> CheckOutfits(KelmPrefabCandidate avatarCandidate)
            {
                outfits = selection.outfits ?? new List<KelmSelectedOutfit>();
                if (outfits.Count == 0 || outfits.Any(outfit => outfit == null))
                {
                    throw new InvalidOperationException("No outfit selection.");
                }
                var chosen = new HashSet<string>(StringComparer.Ordinal);
                foreach (var outfit in outfits)
                {
                    CheckOutfit(outfit, avatarCandidate, chosen);
                }
                if (outfits.Where(outfit => outfit.group.Length > 0 && outfit.active).GroupBy(outfit => outfit.group).Any(group => group.Count() > 1))
                {
                    throw new InvalidOperationException("At most one switch of a group can be on by default.");
                }
                return chosen;
            }

            private void CheckOutfit(KelmSelectedOutfit outfit, KelmPrefabCandidate avatarCandidate, HashSet<string> chosen)
            {
                var role = RoleOf(outfit.sourceId);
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
                if (!KelmHelpers.ValidText(outfit.toggleName ?? "", KelmHelpers.MaxSwitchLabel))
                {
                    throw new InvalidOperationException("Invalid switch label.");
                }
                if (!KelmHelpers.ValidSwitchGroup(outfit.group) || (outfit.group.Length > 0 && string.IsNullOrWhiteSpace(outfit.toggleName)))
                {
                    throw new InvalidOperationException("Invalid switch group.");
                }
            }

            // The outfits this assembly writes: all chosen ones, or a recipe's write scope.
            private void ChooseWriteScope(HashSet<string> chosen)
            {
                var target = request.applyTarget;
                if (target == null)
                {
                    if (request.sources.Any(source => source.role == "outfit" && !chosen.Contains(source.sourceId)))
                    {
                        throw new InvalidOperationException("Some inputs lack an explicit target prefab.");
                    }
                    writeScope = chosen;
                    return;
                }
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

            private void ReadOwnership()
            {
                root = KelmHelpers.ProjectRoot();
                owners = File.Exists(KelmOwnership.OwnershipFile(root))
                    ? KelmOwnership.ReadOwners(root, request.runId, "Object ownership belongs to another run.")
                    : new KelmOwnershipFile { runId = request.runId };
            }

            // A recipe applies to the avatar scope it names, or to a new scope of its own.
            private void ScopeToTarget()
            {
                var target = request.applyTarget;
                if (target == null)
                {
                    return;
                }
                var entry = owners.objects.FirstOrDefault(o => (o.key == "avatar" || o.key.EndsWith("/avatar", StringComparison.Ordinal)) &&
                                                               o.globalObjectId == target.avatarGlobalObjectId);
                if (entry == null || KelmHelpers.FindOwned(entry.globalObjectId) == null)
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

            private void BuildAvatar()
            {
                avatar = OwnedInstance(owners, "avatar", selection.avatarPrefab, null, live);
                data.avatarName = avatar.name;
                if (!KelmHelpers.IsAvatar(avatar))
                {
                    throw new InvalidOperationException("The actual result has no SDK Avatar descriptor.");
                }
                animator = KelmHelpers.HumanAnimator(avatar);
            }

            // One outfit on the avatar: bound, switched on or off, fitted, given its switch, and
            // verified as built.
            private void PlaceOutfit(KelmSelectedOutfit outfit)
            {
                var hash = KelmHelpers.ShortHash(outfit.sourceId);
                var instance = OwnedInstance(owners, "outfit-" + hash, outfit.prefabPath, avatar.transform, live);
                var boneTransform = Bind(outfit, instance);
                instance.SetActive(outfit.active);
                ApplySavedFit(outfit, instance);
                var switchOk = ConfigureSwitch(owners, avatar, instance, outfit, GroupValue(outfits, outfit), live);
                var bindingOk = outfit.mode == "attach_to_bone"
                    ? instance.transform.parent == boneTransform
                    : instance.GetComponentsInChildren<ModularAvatarMergeArmature>(true).All(merge => KelmHelpers.ValidMergeTarget(merge, avatar, instance));
                if (!bindingOk || !switchOk)
                {
                    throw new InvalidOperationException("Actual binding/menu verification failed: " + instance.name);
                }
                var key = KelmOwnership.ScopedKey(owners, "outfit-" + hash);
                bound.Add(new KeyValuePair<string, KelmOutfitInstance>(key, new KelmOutfitInstance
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

            // Merges the outfit's armature, or attaches it to its bone; answers the bone (null
            // for a merge).
            private Transform Bind(KelmSelectedOutfit outfit, GameObject instance)
            {
                if (outfit.mode == "merge_armature")
                {
                    ConfigureMerge(avatar, instance);
                    return null;
                }
                var boneTransform = BoneTransform(animator, outfit.bone);
                if (boneTransform == null)
                {
                    throw new InvalidOperationException("The selected humanoid bone is unavailable.");
                }
                instance.transform.SetParent(boneTransform, false);
                return boneTransform;
            }

            // The outfit's saved fit, if it has one; paths that no longer resolve are reported.
            private void ApplySavedFit(KelmSelectedOutfit outfit, GameObject instance)
            {
                if (outfit.fit == null || outfit.fit.objects == null)
                {
                    return;
                }
                var skipped = KelmFits.ApplyFitObjects(instance.transform, outfit.fit.objects);
                if (skipped.Count == 0)
                {
                    return;
                }
                var entry = data.fitSkipped.FirstOrDefault(e => e.sourceId == outfit.sourceId);
                if (entry == null)
                {
                    entry = new FitSkipEntry { sourceId = outfit.sourceId };
                    data.fitSkipped.Add(entry);
                }
                entry.paths.AddRange(skipped);
            }

            private void CheckAssembledAvatar()
            {
                data.missingReferences = KelmSceneObservation.CountMissingReferences(avatar);
                if (KelmHelpers.MissingScripts(avatar))
                {
                    throw new InvalidOperationException("The assembled Avatar has missing scripts.");
                }
                if (data.missingReferences > 0)
                {
                    result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.references.missing",
                        "The result has missing mesh/material references. Review it in Unity."));
                }
            }

            // Saves the work scene and takes every owned object's id afresh: the save may give
            // objects new ids.
            private void SaveScene()
            {
                foreach (var entry in owners.objects)
                {
                    if (!live.ContainsKey(entry.key))
                    {
                        var found = KelmHelpers.FindOwned(entry.globalObjectId);
                        if (found != null)
                        {
                            live[entry.key] = found;
                        }
                    }
                }
                SaveWorkScene(avatar.scene, "Could not save the result scene.");
                foreach (var entry in owners.objects)
                {
                    GameObject found;
                    if (live.TryGetValue(entry.key, out found) && found != null)
                    {
                        entry.globalObjectId = KelmHelpers.GlobalId(found);
                    }
                }
                data.avatarGlobalObjectId = KelmHelpers.GlobalId(avatar);
            }

            // The placed outfits in the result, the ownership file and the fit baseline.
            private void RecordOwnership()
            {
                foreach (var pair in bound)
                {
                    var entry = owners.objects.First(o => o.key == pair.Key);
                    pair.Value.globalObjectId = entry.globalObjectId;
                    data.instances.Add(pair.Value);
                }
                KelmOwnership.WriteOwners(root, owners);
                result.changedPaths.Add(KelmHelpers.ScenePath);
                result.changedPaths.Add(KelmOwnership.OwnershipPath);
                KelmFits.CaptureFitBaseline(owners, request);
            }
        }

        // "recipe-" followed by lowercase ASCII letters, digits and "-", at most 60 characters.
        internal static bool ValidNewAvatarKey(string key)
        {
            return key != null && key.Length <= 60 && key.StartsWith("recipe-", StringComparison.Ordinal) &&
                   key.All(c => (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
        }

        // The outfit's 1-based position among the labelled outfits of its group; 0 without one.
        private static int GroupValue(List<KelmSelectedOutfit> outfits, KelmSelectedOutfit outfit)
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
        private static GameObject OwnedInstance(KelmOwnershipFile owners, string key, string prefabPath, Transform parent,
            Dictionary<string, GameObject> live)
        {
            var scoped = KelmOwnership.ScopedKey(owners, key);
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
                instance = KelmHelpers.FindOwned(entry.globalObjectId);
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
                owners.objects.Add(new KelmOwnershipEntry
                {
                    key = scoped, globalObjectId = KelmHelpers.GlobalId(instance), prefabGuid = guid,
                });
            }
            live[scoped] = instance;
            return instance;
        }

        // Makes every armature merge of the outfit target the avatar's armature, adding one at
        // the outfit's skeleton root when the prefab brings none.
        private static void ConfigureMerge(GameObject avatar, GameObject outfit)
        {
            var merges = outfit.GetComponentsInChildren<ModularAvatarMergeArmature>(true);
            if (merges.Length > 0 && merges.All(merge => KelmHelpers.ValidMergeTarget(merge, avatar, outfit)))
            {
                return;
            }
            var animator = KelmHelpers.HumanAnimator(avatar);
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
                if (!KelmHelpers.ValidMergeTarget(merge, avatar, outfit))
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
        private static bool ConfigureSwitch(KelmOwnershipFile owners, GameObject avatar, GameObject target, KelmSelectedOutfit outfit,
            int groupValue, Dictionary<string, GameObject> live)
        {
            if (string.IsNullOrWhiteSpace(outfit.toggleName))
            {
                return true;
            }
            var hash = KelmHelpers.ShortHash(outfit.sourceId);
            var key = KelmOwnership.ScopedKey(owners, "menu-" + hash);
            var entry = owners.objects.FirstOrDefault(o => o.key == key);
            GameObject holder;
            if (entry != null)
            {
                holder = KelmHelpers.FindOwned(entry.globalObjectId);
                if (holder == null)
                {
                    throw new InvalidOperationException("Previously owned switch is missing.");
                }
            }
            else
            {
                holder = new GameObject("TELVO switch " + hash);
                holder.transform.SetParent(avatar.transform, false);
                owners.objects.Add(new KelmOwnershipEntry { key = key, globalObjectId = KelmHelpers.GlobalId(holder), prefabGuid = "menu" });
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
            item.PortableControl.Parameter = outfit.group.Length == 0 ? "" : KelmHelpers.GroupParameterPrefix + outfit.group;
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
    }
}
