using System;
using System.IO;
using UnityEditor;
using UnityEditor.SceneManagement;

namespace Telvo.Editor.Bridge
{
    // "kelm_prepare": makes the empty work scene of a new work project.
    internal sealed class KelmPrepare : KelmOperation
    {
        public override string Name => "kelm_prepare";

        public override bool RendersPreviews => false;

        public override void OpenScene(KelmBatch batch)
        {
            if (File.Exists(Path.Combine(batch.Root, KelmHelpers.ScenePath)))
            {
                throw new InvalidOperationException("Work scene already exists. Use reinspection.");
            }
            if (!AssetDatabase.IsValidFolder("Assets/TELVO"))
            {
                AssetDatabase.CreateFolder("Assets", "TELVO");
            }
            var scene = EditorSceneManager.NewScene(NewSceneSetup.EmptyScene, NewSceneMode.Single);
            if (!EditorSceneManager.SaveScene(scene, KelmHelpers.ScenePath))
            {
                throw new InvalidOperationException("Could not save the work scene.");
            }
            batch.Result.changedPaths.Add(KelmHelpers.ScenePath);
        }
    }
}
