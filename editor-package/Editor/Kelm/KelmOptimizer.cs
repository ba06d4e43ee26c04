using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // "kelm_optimizer": the Avatar Optimizer switch. Adds or removes its trace-and-optimize
    // component on the active avatar, and measures what it would change with two throw-away
    // NDMF builds. Both packages are reached by type name; the measurement never saves the scene.
    internal sealed class KelmOptimizer : KelmOperation
    {
        private const string ProcessorTypeName = "nadena.dev.ndmf.AvatarProcessor";
        private const string GeneratedAssets = "Assets/ZZZ_GeneratedAssets";
        private const int MaxUnpackRounds = 256;

        public override string Name => "kelm_optimizer";

        public override bool FingerprintBound => true;

        public override bool Reviewed => true;

        public override void BeforeObservation(KelmBatch batch)
        {
            ApplyOptimizer(batch.Request, batch.Result);
        }

        public override void AfterReview(KelmBatch batch)
        {
            batch.Data.optimizerReport = MeasureOptimizer(batch.Request, batch.Data.avatarGlobalObjectId);
        }

        private static void ApplyOptimizer(KelmProductionRequest request, KelmProductionResult result)
        {
            if (request.optimizer == null)
            {
                throw new InvalidOperationException("The Avatar Optimizer request is missing.");
            }
            var avatar = RequireActiveAvatar(request);
            var type = BridgeObjectLookup.FindType(KelmOptimizerWarnings.OptimizerTypeName);
            var changed = false;
            if (request.optimizer.enabled)
            {
                if (type == null)
                {
                    throw new InvalidOperationException("Avatar Optimizer (" + KelmOptimizerWarnings.OptimizerTypeName + ") is not loaded in this project.");
                }
                var present = avatar.GetComponents(type);
                if (present.Length == 0)
                {
                    avatar.AddComponent(type);
                    changed = true;
                }
                for (var i = 1; i < present.Length; i++)
                {
                    UnityEngine.Object.DestroyImmediate(present[i]);
                    changed = true;
                }
            }
            else if (type != null)
            {
                foreach (var component in avatar.GetComponents(type))
                {
                    UnityEngine.Object.DestroyImmediate(component);
                    changed = true;
                }
            }
            if (!changed)
            {
                return;
            }
            SaveWorkScene(avatar.scene, "Could not save the work scene.");
            if (!result.changedPaths.Contains(KelmHelpers.ScenePath))
            {
                result.changedPaths.Add(KelmHelpers.ScenePath);
            }
        }

        // What the generated-assets folder held before the builds.
        private sealed class GeneratedState
        {
            public bool Existed;
            public HashSet<string> Folders = new HashSet<string>(StringComparer.Ordinal);
            public HashSet<string> Assets = new HashSet<string>(StringComparer.Ordinal);
        }

        private static GeneratedState GeneratedAssetsNow()
        {
            var state = new GeneratedState { Existed = AssetDatabase.IsValidFolder(GeneratedAssets) };
            if (state.Existed)
            {
                var pending = new Stack<string>();
                pending.Push(GeneratedAssets);
                while (pending.Count > 0)
                {
                    foreach (var folder in AssetDatabase.GetSubFolders(pending.Pop()))
                    {
                        state.Folders.Add(folder);
                        pending.Push(folder);
                    }
                }
                foreach (var guid in AssetDatabase.FindAssets("", new[] { GeneratedAssets }))
                {
                    state.Assets.Add(AssetDatabase.GUIDToAssetPath(guid));
                }
            }
            return state;
        }

        // Measures the avatar without and with the optimizer; a failure is reported, not thrown.
        private static OptimizerReport MeasureOptimizer(KelmProductionRequest request, string avatarGlobalObjectId)
        {
            var report = new OptimizerReport
            {
                state = "failed",
                enabled = request.optimizer != null && request.optimizer.enabled,
                measuredAt = KelmHelpers.UtcNowText(),
            };
            var avatar = KelmHelpers.FindOwned(avatarGlobalObjectId);
            if (avatar == null)
            {
                report.detail = "The finished Avatar is not in the work scene.";
                return report;
            }
            var optimizer = BridgeObjectLookup.FindType(KelmOptimizerWarnings.OptimizerTypeName);
            var processor = BridgeObjectLookup.FindType(ProcessorTypeName);
            if (optimizer == null)
            {
                report.detail = "Avatar Optimizer is not loaded in this project.";
                return report;
            }
            if (processor == null)
            {
                report.detail = "NDMF AvatarProcessor is not loaded in this project.";
                return report;
            }
            var build = processor.GetMethods(BindingFlags.Public | BindingFlags.Static).FirstOrDefault(method =>
                method.Name == "ManualProcessAvatar" && (method.GetParameters().Length == 1 || method.GetParameters().Length == 2) &&
                method.GetParameters()[0].ParameterType == typeof(GameObject));
            if (build == null)
            {
                report.detail = "NDMF AvatarProcessor.ManualProcessAvatar is unavailable in this version.";
                return report;
            }
            var clean = processor.GetMethod("CleanTemporaryAssets", BindingFlags.Public | BindingFlags.Static, null, Type.EmptyTypes, null);

            GeneratedState before = null;
            var made = new List<GameObject>();
            try
            {
                before = GeneratedAssetsNow();
                var plain = MeasuringCopy(avatar, "__telvo_ndmf_before_", optimizer, false);
                made.Add(plain);
                var optimized = MeasuringCopy(avatar, "__telvo_ndmf_after_", optimizer, true);
                made.Add(optimized);
                report.before = ReadOptimizerMetrics(BuildCopy(build, plain, made));
                report.after = ReadOptimizerMetrics(BuildCopy(build, optimized, made));
                report.state = "measured";
                report.detail = "";
            }
            catch (Exception exception)
            {
                report.state = "failed";
                report.before = new OptimizerMetrics();
                report.after = new OptimizerMetrics();
                report.detail = KelmSdkReview.SdkText(KelmSdkReview.Unwrap(exception).Message);
            }
            finally
            {
                foreach (var target in made)
                {
                    if (target != null)
                    {
                        UnityEngine.Object.DestroyImmediate(target);
                    }
                }
                try
                {
                    if (clean != null)
                    {
                        clean.Invoke(null, null);
                    }
                    if (before != null)
                    {
                        CleanupGeneratedAssets(before);
                    }
                }
                catch (Exception)
                {
                    // Clean-up errors are ignored: the measurement never fails the operation.
                }
            }
            return report;
        }

        // A fully unpacked copy of the avatar, with the optimizer component on its root or not.
        private static GameObject MeasuringCopy(GameObject avatar, string prefix, Type optimizer, bool withOptimizer)
        {
            var copy = UnityEngine.Object.Instantiate(avatar);
            copy.name = prefix + Guid.NewGuid().ToString("N").Substring(0, 12);
            UnpackAllPrefabs(copy);
            var present = copy.GetComponents(optimizer);
            for (var i = withOptimizer ? 1 : 0; i < present.Length; i++)
            {
                UnityEngine.Object.DestroyImmediate(present[i]);
            }
            if (withOptimizer && present.Length == 0)
            {
                copy.AddComponent(optimizer);
            }
            return copy;
        }

        private static GameObject BuildCopy(MethodInfo build, GameObject copy, List<GameObject> made)
        {
            var arguments = build.GetParameters().Length == 2 ? new object[] { copy, null } : new object[] { copy };
            var built = build.Invoke(null, arguments) as GameObject;
            if (built == null)
            {
                return copy;
            }
            if (built != copy)
            {
                made.Add(built);
            }
            return built;
        }

        // Unpacks the outermost prefab instances below the root completely, at most 256 rounds.
        private static void UnpackAllPrefabs(GameObject root)
        {
            for (var round = 0; round < MaxUnpackRounds; round++)
            {
                var instance = root.GetComponentsInChildren<Transform>(true)
                    .Select(transform => transform.gameObject)
                    .FirstOrDefault(PrefabUtility.IsOutermostPrefabInstanceRoot);
                if (instance == null)
                {
                    return;
                }
                PrefabUtility.UnpackPrefabInstance(instance, PrefabUnpackMode.Completely, InteractionMode.AutomatedAction);
            }
        }

        // Removes what the builds generated: the whole folder when it did not exist before, else
        // every asset and subfolder that is new.
        private static void CleanupGeneratedAssets(GeneratedState before)
        {
            if (!AssetDatabase.IsValidFolder(GeneratedAssets))
            {
                return;
            }
            if (!before.Existed)
            {
                AssetDatabase.DeleteAsset(GeneratedAssets);
                return;
            }
            var now = GeneratedAssetsNow();
            foreach (var asset in now.Assets.Where(path => !before.Assets.Contains(path) && !now.Folders.Contains(path)))
            {
                AssetDatabase.DeleteAsset(asset);
            }
            foreach (var folder in now.Folders.Where(path => !before.Folders.Contains(path)).OrderByDescending(path => path.Length))
            {
                AssetDatabase.DeleteAsset(folder);
            }
        }

        // The SDK's estimate and the footprint of a built copy.
        private static OptimizerMetrics ReadOptimizerMetrics(GameObject built)
        {
            var review = new SdkReview();
            try
            {
                KelmSdkReview.ReadPerformance(built, review);
            }
            catch (Exception)
            {
                review.stats.Clear();
            }
            var platform = review.platform == "android" ? "android" : "pc";
            var footprint = KelmFootprint.Observe(built, platform);
            return new OptimizerMetrics
            {
                platform = platform,
                overall = review.overall,
                stats = review.stats,
                triangles = footprint.triangles,
                materialSlots = footprint.materialSlots,
                meshes = footprint.meshes,
                skinnedMeshes = footprint.skinnedMeshes,
                textureBytes = footprint.textureBytes,
                textureComplete = footprint.textureComplete,
                meshBytes = footprint.meshBytes,
                meshComplete = footprint.meshComplete,
                physBones = footprint.physBones,
                physBonesKnown = footprint.physBonesKnown,
            };
        }
    }
}
