using System;
using System.IO;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Telvo.Editor.Bridge
{
    // One Kelm batch command being carried out: its operation, the command, its production
    // request, the result being filled and the project root.
    internal sealed class KelmBatch
    {
        public KelmOperation Operation;
        public BridgeCommand Command;
        public KelmProductionRequest Request;
        public KelmProductionResult Result;
        public string Root;

        public KelmResultData Data => Result.data;
    }

    // One Kelm batch operation: its name, the rules the batch run applies to it, and its own
    // steps, which KelmBatchRun calls at fixed points of every run. A step that an operation
    // does not override does nothing.
    internal abstract class KelmOperation
    {
        // The operation word of the bridge command.
        public abstract string Name { get; }

        // Runs only in a dedicated interactive editor, never in batch mode.
        public virtual bool InteractiveOnly => false;

        // Writes nothing: the command must be a dry run (and the command of every other
        // operation must not be).
        public virtual bool DryRun => false;

        // Acts only on the project fingerprint that the caller reviewed.
        public virtual bool FingerprintBound => false;

        // The saved scene must keep verified avatar relationships afterwards.
        public virtual bool KeepsObservedSelection => false;

        // The result carries the SDK's own review of the active avatar.
        public virtual bool Reviewed => false;

        // The result carries preview images of the avatar and, with CandidatePreviews, of every
        // candidate prefab.
        public virtual bool RendersPreviews => true;

        public virtual bool CandidatePreviews => false;

        // Opens the saved work scene; the operation that makes the scene overrides this.
        public virtual void OpenScene(KelmBatch batch)
        {
            if (!File.Exists(Path.Combine(batch.Root, KelmHelpers.ScenePath)))
            {
                throw new InvalidOperationException("Preparation has no saved work scene.");
            }
            EditorSceneManager.OpenScene(KelmHelpers.ScenePath, OpenSceneMode.Single);
        }

        // After the sources are inspected, before the scene is observed.
        public virtual void BeforeObservation(KelmBatch batch)
        {
        }

        // After the first observation of the scene.
        public virtual void AfterObservation(KelmBatch batch)
        {
        }

        // After the SDK review, before the project fingerprint is taken.
        public virtual void AfterReview(KelmBatch batch)
        {
        }

        // After the project fingerprint is taken, before the previews.
        public virtual void AfterFingerprint(KelmBatch batch)
        {
        }

        // True when the operation goes on in the editor after the batch steps and writes the
        // result itself; false when the run ends with them.
        public virtual bool ContinuesInEditor(KelmBatch batch, string resultPath)
        {
            return false;
        }

        // The run's active owned avatar, which an operation on the finished avatar needs.
        protected static GameObject RequireActiveAvatar(KelmProductionRequest request)
        {
            var avatar = KelmOwnership.ActiveOwnedAvatar(request);
            if (avatar == null)
            {
                throw new InvalidOperationException("The finished Avatar is not in the work scene. Check the work project again.");
            }
            return avatar;
        }

        // Saves the changed work scene with every asset; `failure` is the message when Unity
        // cannot.
        protected static void SaveWorkScene(Scene scene, string failure)
        {
            EditorSceneManager.MarkSceneDirty(scene);
            AssetDatabase.SaveAssets();
            if (!EditorSceneManager.SaveScene(scene, KelmHelpers.ScenePath))
            {
                throw new InvalidOperationException(failure);
            }
        }
    }
}
