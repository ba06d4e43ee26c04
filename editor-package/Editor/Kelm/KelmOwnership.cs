using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using UnityEditor;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // The ownership file: the scene objects this run created, each by its global object id under
    // a key within its avatar scope.
    internal static class KelmOwnership
    {
        public const string OwnershipPath = "Assets/TELVO/Ownership.json";

        // The ownership key within the active avatar scope.
        public static string ScopedKey(KelmOwnershipFile owners, string key)
        {
            return string.IsNullOrEmpty(owners.activeAvatarKey) ? key : owners.activeAvatarKey + "/" + key;
        }

        internal static KelmRequestSource SourceForHash(KelmProductionRequest request, string hash)
        {
            var source = request.sources.FirstOrDefault(candidate => KelmHelpers.ShortHash(candidate.sourceId) == hash);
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
        internal static KelmOwnershipFile ReadOwners(string root, string runId, string otherRun)
        {
            KelmOwnershipFile owners;
            try
            {
                owners = JsonUtility.FromJson<KelmOwnershipFile>(File.ReadAllText(OwnershipFile(root), Encoding.UTF8));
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

        private static void CheckOwners(KelmOwnershipFile owners, string runId)
        {
            var keys = new HashSet<string>(StringComparer.Ordinal);
            if (owners == null || owners.runId != runId || owners.objects == null ||
                owners.objects.Any(entry => entry == null || string.IsNullOrEmpty(entry.key) || !keys.Add(entry.key)))
            {
                throw new InvalidOperationException("Saved object ownership is invalid.");
            }
        }

        internal static void WriteOwners(string root, KelmOwnershipFile owners)
        {
            KelmHelpers.AtomicWrite(OwnershipFile(root), JsonUtility.ToJson(owners, true));
            AssetDatabase.ImportAsset(OwnershipPath, ImportAssetOptions.ForceSynchronousImport);
        }

        // The run's active owned avatar, or null.
        public static GameObject ActiveOwnedAvatar(KelmProductionRequest request)
        {
            var file = OwnershipFile(KelmHelpers.ProjectRoot());
            if (!File.Exists(file))
            {
                return null;
            }
            var owners = JsonUtility.FromJson<KelmOwnershipFile>(File.ReadAllText(file, Encoding.UTF8));
            if (owners == null || owners.runId != request.runId || owners.objects == null)
            {
                return null;
            }
            var key = ScopedKey(owners, "avatar");
            var entries = owners.objects.Where(entry => entry != null && entry.key == key).ToList();
            if (entries.Count > 1)
            {
                throw new InvalidOperationException("Saved object ownership is invalid.");
            }
            return entries.Count == 0 ? null : KelmHelpers.FindOwned(entries[0].globalObjectId);
        }
    }

    [Serializable]
    public sealed class KelmOwnershipFile
    {
        public string runId = "";
        public string activeAvatarKey = "";
        public List<KelmOwnershipEntry> objects = new List<KelmOwnershipEntry>();
    }

    [Serializable]
    public sealed class KelmOwnershipEntry
    {
        public string key = "";
        public string globalObjectId = "";
        public string prefabGuid = "";
    }
}
