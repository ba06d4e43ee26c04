// KelmFits and the fit records; the file keeps the name it ships under.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Telvo.Editor.Bridge
{
    // Saved fits: the baseline of every owned garment's local transforms after an assembly, the
    // report of what the user moved since, and the application of a saved fit to a new instance.
    internal static class KelmFits
    {
        private const double MoveThreshold = 0.0001;
        private const double TurnThresholdDegrees = 0.01;

        internal static string BaselineFile(string root)
        {
            return Path.Combine(root, ".telvo", "kelm-fit-baseline.json");
        }

        internal static string FitChangesPath(string root)
        {
            return Path.Combine(root, ".telvo", "bridge", "kelm-fit-changes.json");
        }

        // The root (path "") and every descendant, depth-first in sibling order.
        public static List<FitObject> CollectObjects(Transform root)
        {
            return root.GetComponentsInChildren<Transform>(true).Select(t => Capture(KelmObjectPaths.TransformPath(root, t), t)).ToList();
        }

        private static FitObject Capture(string path, Transform t)
        {
            var p = t.localPosition;
            var r = t.localRotation;
            var s = t.localScale;
            return new FitObject
            {
                path = path,
                localPosition = new FitVec3 { x = p.x, y = p.y, z = p.z },
                localRotation = new FitQuat { x = r.x, y = r.y, z = r.z, w = r.w },
                localScale = new FitVec3 { x = s.x, y = s.y, z = s.z },
            };
        }

        // ---- Comparing and applying ---------------------------------------------------------

        // Whether the current values moved away from the baseline, comparing only the components
        // the baseline has.
        internal static bool Moved(FitObject baseline, FitObject current)
        {
            return (baseline.localPosition != null && Distance(baseline.localPosition, current.localPosition) > MoveThreshold) ||
                   (baseline.localRotation != null && AngleDegrees(baseline.localRotation, current.localRotation) > TurnThresholdDegrees) ||
                   (baseline.localScale != null && Distance(baseline.localScale, current.localScale) > MoveThreshold);
        }

        public static bool Moved(FitObject baseline, Transform t)
        {
            return Moved(baseline, Capture(baseline.path, t));
        }

        private static double Distance(FitVec3 a, FitVec3 b)
        {
            double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
            return Math.Sqrt(dx * dx + dy * dy + dz * dz);
        }

        // The angle between two rotations, computed from the chord between the unit quaternions
        // so that small angles keep their precision.
        internal static double AngleDegrees(FitQuat a, FitQuat b)
        {
            double ax = a.x, ay = a.y, az = a.z, aw = a.w, bx = b.x, by = b.y, bz = b.z, bw = b.w;
            var na = Math.Sqrt(ax * ax + ay * ay + az * az + aw * aw);
            var nb = Math.Sqrt(bx * bx + by * by + bz * bz + bw * bw);
            if (na == 0 || nb == 0)
            {
                return na == nb ? 0 : 180;
            }
            ax /= na; ay /= na; az /= na; aw /= na;
            bx /= nb; by /= nb; bz /= nb; bw /= nb;
            if (ax * bx + ay * by + az * bz + aw * bw < 0)
            {
                bx = -bx; by = -by; bz = -bz; bw = -bw;
            }
            double dx = ax - bx, dy = ay - by, dz = az - bz, dw = aw - bw;
            double sx = ax + bx, sy = ay + by, sz = az + bz, sw = aw + bw;
            var chord = Math.Sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
            var sum = Math.Sqrt(sx * sx + sy * sy + sz * sz + sw * sw);
            return 4 * Math.Atan2(chord, sum) * 180 / Math.PI;
        }

        // Sets each saved object's present components; returns the paths that did not resolve.
        public static List<string> ApplyFitObjects(Transform root, List<FitObject> objects)
        {
            var skipped = new List<string>();
            foreach (var saved in objects)
            {
                if (saved == null)
                {
                    continue;
                }
                var path = saved.path ?? "";
                var target = KelmObjectPaths.FindByPath(root, path);
                if (target == null)
                {
                    skipped.Add(path);
                    continue;
                }
                if (saved.localPosition != null)
                {
                    target.localPosition = new Vector3(saved.localPosition.x, saved.localPosition.y, saved.localPosition.z);
                }
                if (saved.localRotation != null)
                {
                    target.localRotation = new Quaternion(saved.localRotation.x, saved.localRotation.y, saved.localRotation.z,
                        saved.localRotation.w);
                }
                if (saved.localScale != null)
                {
                    target.localScale = new Vector3(saved.localScale.x, saved.localScale.y, saved.localScale.z);
                }
            }
            return skipped;
        }

        // What moved and what is missing below the garment's root (none when nothing changed).
        public static FitChangeEntry CompareFitObjects(string sourceId, List<FitObject> baseline, Transform root)
        {
            var entry = new FitChangeEntry { sourceId = sourceId };
            foreach (var saved in baseline)
            {
                if (saved == null)
                {
                    continue;
                }
                var path = saved.path ?? "";
                var target = root == null ? null : KelmObjectPaths.FindByPath(root, path);
                if (target == null)
                {
                    entry.missing.Add(path);
                }
                else if (Moved(saved, target))
                {
                    entry.moved.Add(Capture(path, target));
                }
            }
            return entry.moved.Count == 0 && entry.missing.Count == 0 ? null : entry;
        }

        // The run's baseline, or null when it is missing, unreadable or of another run.
        internal static FitBaseline ReadBaseline(string root, string runId)
        {
            try
            {
                var file = BaselineFile(root);
                if (!File.Exists(file))
                {
                    return null;
                }
                var baseline = JsonUtility.FromJson<FitBaseline>(File.ReadAllText(file, Encoding.UTF8));
                return baseline != null && baseline.runId == runId && baseline.garments != null ? baseline : null;
            }
            catch (Exception)
            {
                return null;
            }
        }

        // The changes of every garment still in the scene against the baseline.
        public static List<FitChangeEntry> DetectFitChanges(KelmOwnershipFile owners, string runId)
        {
            var changes = new List<FitChangeEntry>();
            var baseline = ReadBaseline(KelmHelpers.ProjectRoot(), runId);
            if (baseline == null)
            {
                return changes;
            }
            foreach (var garment in baseline.garments)
            {
                if (garment == null || garment.objects == null || garment.objects.Count == 0)
                {
                    continue;
                }
                var entry = owners.objects.FirstOrDefault(o => o.key == garment.ownerKey);
                var instance = entry == null ? null : KelmHelpers.FindOwned(entry.globalObjectId);
                if (instance == null)
                {
                    continue;
                }
                var change = CompareFitObjects(garment.sourceId, garment.objects, instance.transform);
                if (change != null)
                {
                    changes.Add(change);
                }
            }
            return changes;
        }

        // Records the garments of the active scope after an assembly; a recipe apply keeps the
        // other garments of the run's baseline.
        public static void CaptureFitBaseline(KelmOwnershipFile owners, KelmProductionRequest request)
        {
            var root = KelmHelpers.ProjectRoot();
            var prefix = KelmOwnership.ScopedKey(owners, "outfit-");
            var garments = new List<BaselineGarment>();
            foreach (var entry in owners.objects.Where(o => o.key.StartsWith(prefix, StringComparison.Ordinal)))
            {
                var source = KelmOwnership.SourceForHash(request, entry.key.Substring(prefix.Length));
                var instance = KelmHelpers.FindOwned(entry.globalObjectId);
                if (instance == null)
                {
                    continue;
                }
                garments.Add(new BaselineGarment
                {
                    sourceId = source.sourceId,
                    ownerKey = entry.key,
                    objects = CollectObjects(instance.transform),
                });
            }
            var existing = request.applyTarget == null ? null : ReadBaseline(root, request.runId);
            if (existing != null)
            {
                var recorded = new HashSet<string>(garments.Select(g => g.sourceId), StringComparer.Ordinal);
                garments = existing.garments.Where(g => g != null && !recorded.Contains(g.sourceId)).Concat(garments).ToList();
            }
            var baseline = new FitBaseline { runId = request.runId, garments = garments };
            KelmHelpers.AtomicWrite(BaselineFile(root), JsonUtility.ToJson(baseline, true));
            var changes = FitChangesPath(root);
            if (File.Exists(changes))
            {
                File.Delete(changes);
            }
        }

        // After the user saves the work scene in an interactive editor: the change report.
        internal static void OnWorkSceneSaved(Scene scene)
        {
            try
            {
                if (scene.path != KelmHelpers.ScenePath)
                {
                    return;
                }
                var root = KelmHelpers.ProjectRoot();
                var runId = KelmHelpers.ReadRunMarker(root);
                if (runId == null || !File.Exists(KelmOwnership.OwnershipFile(root)) || ReadBaseline(root, runId) == null)
                {
                    return;
                }
                var owners = KelmOwnership.ReadOwners(root, runId, null);
                var report = new FitChangesFile { runId = runId, writtenAt = KelmHelpers.UtcNowText(), fitChanges = DetectFitChanges(owners, runId) };
                KelmHelpers.AtomicWrite(FitChangesPath(root), JsonUtility.ToJson(report, true));
            }
            catch (Exception exception)
            {
                Debug.LogWarning("[TELVO] fit change report failed: " + exception.GetType().Name + ": " + exception.Message);
            }
        }
    }

    [Serializable]
    public sealed class FitVec3
    {
        public float x;
        public float y;
        public float z;
    }

    [Serializable]
    public sealed class FitQuat
    {
        public float x;
        public float y;
        public float z;
        public float w;
    }

    // One object of a garment by its path below the instance root; each component is
    // optional (absent in a saved fit that does not set it).
    [Serializable]
    public sealed class FitObject
    {
        public string path = "";
        public FitVec3 localPosition;
        public FitQuat localRotation;
        public FitVec3 localScale;
    }

    [Serializable]
    public sealed class FitObjects
    {
        public List<FitObject> objects = new List<FitObject>();
    }

    [Serializable]
    public sealed class FitChangeEntry
    {
        public string sourceId = "";
        public List<FitObject> moved = new List<FitObject>();
        public List<string> missing = new List<string>();
    }

    [Serializable]
    public sealed class FitSkipEntry
    {
        public string sourceId = "";
        public List<string> paths = new List<string>();
    }

    [Serializable]
    public sealed class BaselineGarment
    {
        public string sourceId = "";
        public string ownerKey = "";
        public List<FitObject> objects = new List<FitObject>();
    }

    [Serializable]
    public sealed class FitBaseline
    {
        public string schemaVersion = "0.1";
        public string runId = "";
        public List<BaselineGarment> garments = new List<BaselineGarment>();
    }

    [Serializable]
    public sealed class FitChangesFile
    {
        public string schemaVersion = "0.1";
        public string runId = "";
        public string writtenAt = "";
        public List<FitChangeEntry> fitChanges = new List<FitChangeEntry>();
    }
}
