using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using nadena.dev.modular_avatar.core;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // Removal of one owned outfit in two steps: every observation lists exactly what deleting
    // an outfit would destroy; the operation deletes only when a fresh inventory is identical to
    // the one the user reviewed. Only a resolved global object id grants the right to delete.
    public static partial class KelmProductionEntryPoint
    {
        private const int MaxRemovalMembers = 8192;
        private const int MaxRemovalId = 256;
        private const int MaxRemovalPath = 4096;
        private const int MaxRemovalTypeName = 256;

        [Serializable]
        public sealed class OutfitRemoval
        {
            public string sourceId = "";
            public string avatarGlobalObjectId = "";
            public List<RemovalRoot> roots = new List<RemovalRoot>();
            public List<RemovalObject> objects = new List<RemovalObject>();
            public string blockedReason = "";
        }

        [Serializable]
        public sealed class RemovalRoot
        {
            public string kind = "";
            public string globalObjectId = "";
        }

        [Serializable]
        public sealed class RemovalObject
        {
            public string globalObjectId = "";
            public string path = "";
            public string typeName = "";
            public bool manual;
        }

        [Serializable]
        public sealed class RemovalApplied
        {
            public string sourceId = "";
            public string avatarGlobalObjectId = "";
            public List<string> deletedObjectIds = new List<string>();
        }

        private static string FaceTrackingMarkerFile(string root)
        {
            return Path.Combine(root, "ProjectSettings", "TELVO.FaceTracking.json");
        }

        // The inventories of the observed outfits, in selection order.
        public static List<OutfitRemoval> ObserveOutfitRemoval(Request request, Data data)
        {
            var inventories = new List<OutfitRemoval>();
            var root = ProjectRoot();
            if (data.observedSelection == null || !File.Exists(OwnershipFile(root)))
            {
                return inventories;
            }
            Owners owners;
            try
            {
                owners = ReadOwners(root, request.runId, null);
            }
            catch (Exception)
            {
                throw new InvalidOperationException("Removal ownership is unavailable.");
            }
            var avatar = FindOwned(data.avatarGlobalObjectId);
            if (avatar == null)
            {
                throw new InvalidOperationException("Removal ownership is unavailable.");
            }
            foreach (var outfit in data.observedSelection.outfits)
            {
                inventories.Add(RemovalInventory(owners, outfit.sourceId, avatar));
            }
            return inventories;
        }

        private sealed class RemovalMemberSet
        {
            public readonly List<RemovalObject> Members = new List<RemovalObject>();
            public readonly HashSet<string> Ids = new HashSet<string>(StringComparer.Ordinal);
        }

        // Everything that deleting the outfit (its instance and its switch) would destroy; the
        // first failing check names the blocked reason and ends the inventory.
        public static OutfitRemoval RemovalInventory(Owners owners, string sourceId, GameObject avatar)
        {
            var inventory = new OutfitRemoval { sourceId = sourceId, avatarGlobalObjectId = GlobalId(avatar) };
            var hash = ShortHash(sourceId);
            var outfitKey = ScopedKey(owners, "outfit-" + hash);
            var menuKey = ScopedKey(owners, "menu-" + hash);
            var outfitEntry = owners.objects.FirstOrDefault(entry => entry.key == outfitKey);
            if (outfitEntry == null)
            {
                return Blocked(inventory, "ownership_invalid", null);
            }
            var records = new List<Owner> { outfitEntry };
            var menuEntry = owners.objects.FirstOrDefault(entry => entry.key == menuKey);
            if (menuEntry != null)
            {
                records.Add(menuEntry);
            }

            var roots = new List<KeyValuePair<GameObject, bool>>();
            foreach (var record in records)
            {
                var target = FindOwned(record.globalObjectId);
                var valid = target != null && target != avatar && target.transform.IsChildOf(avatar.transform) && target.scene == avatar.scene &&
                            roots.All(root => !target.transform.IsChildOf(root.Key.transform) && !root.Key.transform.IsChildOf(target.transform));
                if (!valid)
                {
                    return Blocked(inventory, "target_unverified", null);
                }
                var isMenu = record == menuEntry;
                roots.Add(new KeyValuePair<GameObject, bool>(target, isMenu));
                inventory.roots.Add(new RemovalRoot { kind = isMenu ? "menu" : "outfit", globalObjectId = record.globalObjectId });
            }
            var rootIds = new HashSet<string>(records.Select(record => record.globalObjectId), StringComparer.Ordinal);
            foreach (var entry in owners.objects)
            {
                if (records.Contains(entry))
                {
                    continue;
                }
                var other = FindOwned(entry.globalObjectId);
                if (other == null || rootIds.Contains(entry.globalObjectId))
                {
                    return Blocked(inventory, "ownership_invalid", null);
                }
                if (roots.Any(root => other.transform.IsChildOf(root.Key.transform)))
                {
                    return Blocked(inventory, "contains_owned_object", null);
                }
            }

            var members = new RemovalMemberSet();
            foreach (var root in roots)
            {
                foreach (var transform in root.Key.GetComponentsInChildren<Transform>(true))
                {
                    var target = transform.gameObject;
                    var components = target.GetComponents<Component>();
                    if (components.Any(component => component == null))
                    {
                        return Blocked(inventory, "target_unverified", members);
                    }
                    var path = TransformPath(avatar.transform, transform);
                    var reason = AddMember(members, target, path, SceneAddition(root.Key, target, null, root.Value));
                    foreach (var component in components)
                    {
                        reason = reason ?? AddMember(members, component, path, SceneAddition(root.Key, target, component, root.Value));
                    }
                    if (reason != null)
                    {
                        return Blocked(inventory, reason, members);
                    }
                }
            }
            return Blocked(inventory, null, members);
        }

        // One member of the inventory; the blocked reason when it breaks a limit, else null.
        private static string AddMember(RemovalMemberSet members, UnityEngine.Object member, string path, bool manual)
        {
            if (members.Members.Count == MaxRemovalMembers)
            {
                return "inventory_limit";
            }
            var id = GlobalId(member);
            var typeName = member.GetType().FullName ?? "";
            if (id.Length > MaxRemovalId || path.Length > MaxRemovalPath || typeName.Length > MaxRemovalTypeName ||
                !members.Ids.Add(id) || ResolveGlobalId(id) != member)
            {
                return "identity_invalid";
            }
            members.Members.Add(new RemovalObject { globalObjectId = id, path = path, typeName = typeName, manual = manual });
            return null;
        }

        private static OutfitRemoval Blocked(OutfitRemoval inventory, string reason, RemovalMemberSet members)
        {
            if (members != null)
            {
                inventory.objects = members.Members.OrderBy(member => member.globalObjectId, StringComparer.Ordinal).ToList();
            }
            inventory.blockedReason = reason ?? "";
            return inventory;
        }

        // Whether a member was added in the scene rather than coming from the prefab (or, under a
        // switch, from the assembly). A review hint only; it never widens what may be deleted.
        public static bool SceneAddition(GameObject root, GameObject target, Component component, bool menuRoot)
        {
            if (menuRoot)
            {
                if (target != root)
                {
                    return true;
                }
                return component != null && !(component is Transform) && !(component is ModularAvatarMenuInstaller) &&
                       !(component is ModularAvatarMenuItem) && !(component is ModularAvatarObjectToggle);
            }
            for (var t = target.transform; t != null && t != root.transform; t = t.parent)
            {
                if (PrefabUtility.GetCorrespondingObjectFromSource(t.gameObject) == null || PrefabUtility.IsAddedGameObjectOverride(t.gameObject))
                {
                    return true;
                }
            }
            return component != null && PrefabUtility.GetCorrespondingObjectFromSource(component) == null;
        }

        // Deletes the reviewed outfit when a fresh inventory equals the reviewed one.
        public static void RemoveOutfit(Request request, Result result)
        {
            var reviewed = request.outfitRemoval;
            if (reviewed == null || string.IsNullOrEmpty(reviewed.sourceId) || string.IsNullOrEmpty(reviewed.avatarGlobalObjectId) ||
                !string.IsNullOrEmpty(reviewed.blockedReason))
            {
                throw new InvalidOperationException("No reviewed removal inventory.");
            }
            var root = ProjectRoot();
            if (File.Exists(FaceTrackingMarkerFile(root)))
            {
                throw new InvalidOperationException(
                    "Opaque face-tracking patches cannot be replayed after outfit removal. Use the retained restore point or a separate line.");
            }
            var fresh = new Result();
            fresh.data.prefabs = result.data.prefabs;
            ObserveScene(request, fresh, null);
            var selection = fresh.data.observedSelection;
            if (selection == null || selection.outfits.Count < 2)
            {
                throw new InvalidOperationException("Removal requires a verified Avatar with at least one other outfit remaining.");
            }
            var inventory = ObserveOutfitRemoval(request, fresh.data).FirstOrDefault(candidate => candidate.sourceId == reviewed.sourceId);
            if (inventory == null || inventory.blockedReason.Length > 0 || JsonUtility.ToJson(inventory) != JsonUtility.ToJson(reviewed))
            {
                throw new InvalidOperationException("The owned removal inventory changed. Reinspect and review it again.");
            }

            var scene = DestroyRemovalRoots(inventory);

            var owners = ReadOwners(root, request.runId, null);
            var rootIds = new HashSet<string>(inventory.roots.Select(entry => entry.globalObjectId), StringComparer.Ordinal);
            var removedKeys = new HashSet<string>(owners.objects.Where(entry => rootIds.Contains(entry.globalObjectId)).Select(entry => entry.key),
                StringComparer.Ordinal);
            owners.objects.RemoveAll(entry => rootIds.Contains(entry.globalObjectId));
            WriteOwners(root, owners);
            PruneRemovedFit(request.runId, reviewed.sourceId, removedKeys);

            EditorSceneManager.MarkSceneDirty(scene);
            AssetDatabase.SaveAssets();
            if (!EditorSceneManager.SaveScene(scene, ScenePath))
            {
                throw new InvalidOperationException("Could not save the scene after removal.");
            }
            result.changedPaths.Add(ScenePath);
            result.changedPaths.Add(OwnershipPath);
            result.data.outfitRemovalApplied.Add(new RemovalApplied
            {
                sourceId = reviewed.sourceId,
                avatarGlobalObjectId = inventory.avatarGlobalObjectId,
                deletedObjectIds = inventory.objects.Select(member => member.globalObjectId).ToList(),
            });
        }

        // Destroys every root of the inventory with everything below it and checks that no member
        // survived; answers the scene the roots were in.
        public static UnityEngine.SceneManagement.Scene DestroyRemovalRoots(OutfitRemoval inventory)
        {
            var roots = new List<GameObject>();
            foreach (var entry in inventory.roots)
            {
                var target = ResolveGlobalId(entry.globalObjectId) as GameObject;
                if (target == null)
                {
                    throw new InvalidOperationException("A reviewed owned root is missing.");
                }
                roots.Add(target);
            }
            var scene = roots[0].scene;
            foreach (var target in roots)
            {
                UnityEngine.Object.DestroyImmediate(target);
            }
            if (inventory.objects.Any(member => ResolveGlobalId(member.globalObjectId) != null))
            {
                throw new InvalidOperationException("A reviewed object survived removal.");
            }
            return scene;
        }

        // Drops the removed garment from the run's fit baseline and pending change report.
        public static void PruneRemovedFit(string runId, string sourceId, HashSet<string> removedKeys)
        {
            var root = ProjectRoot();
            var baseline = ReadBaseline(root, runId);
            if (baseline != null)
            {
                baseline.garments.RemoveAll(garment => garment == null || removedKeys.Contains(garment.ownerKey));
                AtomicWrite(BaselineFile(root), JsonUtility.ToJson(baseline, true));
            }
            var changesPath = FitChangesPath(root);
            if (!File.Exists(changesPath))
            {
                return;
            }
            FitChangesFile changes;
            try
            {
                changes = JsonUtility.FromJson<FitChangesFile>(File.ReadAllText(changesPath, Encoding.UTF8));
            }
            catch (Exception)
            {
                changes = null;
            }
            if (changes == null || changes.runId != runId || changes.fitChanges == null)
            {
                throw new InvalidOperationException("The saved fit change report is invalid.");
            }
            changes.fitChanges.RemoveAll(entry => entry == null || entry.sourceId == sourceId);
            AtomicWrite(changesPath, JsonUtility.ToJson(changes, true));
        }
    }
}
