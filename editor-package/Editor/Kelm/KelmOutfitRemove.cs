using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // "kelm_outfit_remove": deletes the reviewed outfit and its switch when a fresh inventory of
    // what that destroys equals the reviewed one, then drops it from the ownership file and the
    // saved fits.
    internal sealed class KelmOutfitRemove : KelmOperation
    {
        public override string Name => "kelm_outfit_remove";

        public override bool FingerprintBound => true;

        public override bool KeepsObservedSelection => true;

        public override bool Reviewed => true;

        public override void BeforeObservation(KelmBatch batch)
        {
            RemoveOutfit(batch.Request, batch.Result);
        }

        private static string FaceTrackingMarkerFile(string root)
        {
            return Path.Combine(root, "ProjectSettings", "TELVO.FaceTracking.json");
        }

        // Deletes the reviewed outfit when a fresh inventory equals the reviewed one.
        private static void RemoveOutfit(KelmProductionRequest request, KelmProductionResult result)
        {
            var reviewed = request.outfitRemoval;
            if (reviewed == null || string.IsNullOrEmpty(reviewed.sourceId) || string.IsNullOrEmpty(reviewed.avatarGlobalObjectId) ||
                !string.IsNullOrEmpty(reviewed.blockedReason))
            {
                throw new InvalidOperationException("No reviewed removal inventory.");
            }
            var root = KelmHelpers.ProjectRoot();
            if (File.Exists(FaceTrackingMarkerFile(root)))
            {
                throw new InvalidOperationException(
                    "Opaque face-tracking patches cannot be replayed after outfit removal. Use the retained restore point or a separate line.");
            }
            var fresh = new KelmProductionResult();
            fresh.data.prefabs = result.data.prefabs;
            KelmSceneObservation.ObserveScene(request, fresh, null);
            var selection = fresh.data.observedSelection;
            if (selection == null || selection.outfits.Count < 2)
            {
                throw new InvalidOperationException("Removal requires a verified Avatar with at least one other outfit remaining.");
            }
            var inventory = KelmRemovalInventory.Observe(request, fresh.data).FirstOrDefault(candidate => candidate.sourceId == reviewed.sourceId);
            if (inventory == null || inventory.blockedReason.Length > 0 || JsonUtility.ToJson(inventory) != JsonUtility.ToJson(reviewed))
            {
                throw new InvalidOperationException("The owned removal inventory changed. Reinspect and review it again.");
            }

            var scene = DestroyRemovalRoots(inventory);

            var owners = KelmOwnership.ReadOwners(root, request.runId, null);
            var rootIds = new HashSet<string>(inventory.roots.Select(entry => entry.globalObjectId), StringComparer.Ordinal);
            var removedKeys = new HashSet<string>(owners.objects.Where(entry => rootIds.Contains(entry.globalObjectId)).Select(entry => entry.key),
                StringComparer.Ordinal);
            owners.objects.RemoveAll(entry => rootIds.Contains(entry.globalObjectId));
            KelmOwnership.WriteOwners(root, owners);
            PruneRemovedFit(request.runId, reviewed.sourceId, removedKeys);

            SaveWorkScene(scene, "Could not save the scene after removal.");
            result.changedPaths.Add(KelmHelpers.ScenePath);
            result.changedPaths.Add(KelmOwnership.OwnershipPath);
            result.data.outfitRemovalApplied.Add(new RemovalApplied
            {
                sourceId = reviewed.sourceId,
                avatarGlobalObjectId = inventory.avatarGlobalObjectId,
                deletedObjectIds = inventory.objects.Select(member => member.globalObjectId).ToList(),
            });
        }

        // Destroys every root of the inventory with everything below it and checks that no member
        // survived; answers the scene the roots were in.
        private static UnityEngine.SceneManagement.Scene DestroyRemovalRoots(OutfitRemoval inventory)
        {
            var roots = new List<GameObject>();
            foreach (var entry in inventory.roots)
            {
                var target = KelmHelpers.ResolveGlobalId(entry.globalObjectId) as GameObject;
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
            if (inventory.objects.Any(member => KelmHelpers.ResolveGlobalId(member.globalObjectId) != null))
            {
                throw new InvalidOperationException("A reviewed object survived removal.");
            }
            return scene;
        }

        // Drops the removed garment from the run's fit baseline and pending change report.
        private static void PruneRemovedFit(string runId, string sourceId, HashSet<string> removedKeys)
        {
            var root = KelmHelpers.ProjectRoot();
            var baseline = KelmFits.ReadBaseline(root, runId);
            if (baseline != null)
            {
                baseline.garments.RemoveAll(garment => garment == null || removedKeys.Contains(garment.ownerKey));
                KelmHelpers.AtomicWrite(KelmFits.BaselineFile(root), JsonUtility.ToJson(baseline, true));
            }
            var changesPath = KelmFits.FitChangesPath(root);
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
            KelmHelpers.AtomicWrite(changesPath, JsonUtility.ToJson(changes, true));
        }
    }
}
