// KelmRemovalInventory and the removal records; the file keeps the name it ships under.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using nadena.dev.modular_avatar.core;
using UnityEditor;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // Removal of one owned outfit in two steps: every observation lists exactly what deleting
    // an outfit would destroy; the operation (KelmOutfitRemove) deletes only when a fresh
    // inventory is identical to the one the user reviewed. Only a resolved global object id
    // grants the right to delete.
    internal static class KelmRemovalInventory
    {
        private const int MaxRemovalMembers = 8192;
        private const int MaxRemovalId = 256;
        private const int MaxRemovalPath = 4096;
        private const int MaxRemovalTypeName = 256;

        // The inventories of the observed outfits, in selection order.
        public static List<OutfitRemoval> Observe(KelmProductionRequest request, KelmResultData data)
        {
            var inventories = new List<OutfitRemoval>();
            var root = KelmHelpers.ProjectRoot();
            if (data.observedSelection == null || !File.Exists(KelmOwnership.OwnershipFile(root)))
            {
                return inventories;
            }
            KelmOwnershipFile owners;
            try
            {
                owners = KelmOwnership.ReadOwners(root, request.runId, null);
            }
            catch (Exception)
            {
                throw new InvalidOperationException("Removal ownership is unavailable.");
            }
            var avatar = KelmHelpers.FindOwned(data.avatarGlobalObjectId);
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
        public static OutfitRemoval RemovalInventory(KelmOwnershipFile owners, string sourceId, GameObject avatar)
        {
            var inventory = new OutfitRemoval { sourceId = sourceId, avatarGlobalObjectId = KelmHelpers.GlobalId(avatar) };
            var hash = KelmHelpers.ShortHash(sourceId);
            var outfitKey = KelmOwnership.ScopedKey(owners, "outfit-" + hash);
            var menuKey = KelmOwnership.ScopedKey(owners, "menu-" + hash);
            var outfitEntry = owners.objects.FirstOrDefault(entry => entry.key == outfitKey);
            if (outfitEntry == null)
            {
                return Blocked(inventory, "ownership_invalid", null);
            }
            var records = new List<KelmOwnershipEntry> { outfitEntry };
            var menuEntry = owners.objects.FirstOrDefault(entry => entry.key == menuKey);
            if (menuEntry != null)
            {
                records.Add(menuEntry);
            }

            var roots = new List<KeyValuePair<GameObject, bool>>();
            foreach (var record in records)
            {
                var target = KelmHelpers.FindOwned(record.globalObjectId);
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
                var other = KelmHelpers.FindOwned(entry.globalObjectId);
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
                    var path = KelmObjectPaths.TransformPath(avatar.transform, transform);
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
            var id = KelmHelpers.GlobalId(member);
            var typeName = member.GetType().FullName ?? "";
            if (id.Length > MaxRemovalId || path.Length > MaxRemovalPath || typeName.Length > MaxRemovalTypeName ||
                !members.Ids.Add(id) || KelmHelpers.ResolveGlobalId(id) != member)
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
    }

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
}
