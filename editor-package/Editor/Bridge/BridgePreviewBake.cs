using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Telvo.Editor.Bridge
{
    // Renders pictures of an avatar on a copy in a separate preview scene, never touching the
    // user's scene: the "build_preview" turntable bake, stills from given angles and turntables.
    public static class BridgePreviewBake
    {
        public const int TurntableFrames = 60;
        public const int TurntableSize = 1024;
        private const float FieldOfView = 28f;

        [Serializable]
        private sealed class PreviewManifest
        {
            public int schemaVersion = 1;
            public string commandId = "";
            public string avatarName = "";
            public string bakedAt = "";
            public string basis = "telvo-unity-editor-bake";
            public int frames = TurntableFrames;
            public int width = TurntableSize;
            public int height = TurntableSize;
            public string framePattern = "frames/frame_{0:D2}.png";
            public string cover = "cover.png";
            public int triangles;
            public int materialSlots;
            public int skinnedMeshRenderers;
            public int bones;
        }

        public struct View
        {
            public string Path;
            public float Yaw;
        }

        public static BridgeResult Bake(BridgeCommand command)
        {
            var avatar = FindAvatar(command.payload);
            if (avatar == null)
            {
                return Stamp(BridgeResult.Reject(command, "preview.no_avatar",
                    "当前场景没有找到可预览的 Avatar（自动识别 VRC_AvatarDescriptor / Animator / 网格量，或在 payload 指定 avatarGlobalObjectId）。"), command);
            }
            var statistics = BridgeSceneOperations.CountMeshes(avatar);
            var result = Stamp(BridgeResult.Success(command), command);
            result.data.avatarName = avatar.name;
            result.data.basis = "local_estimate";
            result.data.skinnedMeshRenderers = statistics.Renderers;
            result.data.materialSlots = statistics.MaterialSlots;
            result.data.bones = statistics.Bones;
            result.data.triangles = statistics.Triangles;
            if (command.dryRun)
            {
                result.diagnostics.Add(BridgeDiagnostic.Info("preview.dry_run", "预览烘焙检查通过:" + avatar.name + ",尚未生成图片。"));
                return result;
            }

            var output = Path.Combine(".telvo", "bridge", "preview", command.commandId);
            var frames = Path.Combine(output, "frames");
            Directory.CreateDirectory(output);
            Directory.CreateDirectory(frames);

            var scene = default(Scene);
            RenderTexture target = null;
            Texture2D picture = null;
            var previous = RenderTexture.active;
            try
            {
                scene = EditorSceneManager.NewPreviewScene();
                var copy = UnityEngine.Object.Instantiate(avatar);
                copy.name = avatar.name + " (Preview)";
                SceneManager.MoveGameObjectToScene(copy, scene);
                copy.transform.SetPositionAndRotation(Vector3.zero, Quaternion.identity);
                var camera = BuildRig(scene, new Color(0f, 0f, 0f, 0f));
                var bounds = Frame(copy, false);
                target = new RenderTexture(TurntableSize, TurntableSize, 24, RenderTextureFormat.ARGB32);
                picture = new Texture2D(TurntableSize, TurntableSize, TextureFormat.RGBA32, false);
                for (var i = 0; i < TurntableFrames; i++)
                {
                    var png = RenderOne(camera, bounds, i * 6f, target, picture);
                    File.WriteAllBytes(Path.Combine(frames, "frame_" + i.ToString("D2", CultureInfo.InvariantCulture) + ".png"), png);
                }
                File.Copy(Path.Combine(frames, "frame_00.png"), Path.Combine(output, "cover.png"), true);
                var manifest = new PreviewManifest
                {
                    commandId = command.commandId,
                    avatarName = avatar.name,
                    bakedAt = DateTimeOffset.Now.ToString("o", CultureInfo.InvariantCulture),
                    triangles = statistics.Triangles,
                    materialSlots = statistics.MaterialSlots,
                    skinnedMeshRenderers = statistics.Renderers,
                    bones = statistics.Bones,
                };
                File.WriteAllText(Path.Combine(output, "manifest.json"), JsonUtility.ToJson(manifest, true));
                result.changedPaths.Add(output);
                result.diagnostics.Add(BridgeDiagnostic.Info("preview.baked", "已烘焙 60 帧到 " + output + "/。"));
                return result;
            }
            catch (Exception exception)
            {
                var stack = exception.StackTrace ?? "";
                if (stack.Length > 600)
                {
                    stack = stack.Substring(0, 600);
                }
                return Stamp(BridgeResult.Reject(command, "preview.bake_failed",
                    exception.GetType().Name + ": " + exception.Message + " | " + stack), command);
            }
            finally
            {
                RenderTexture.active = previous;
                Release(target, picture);
                if (scene.IsValid())
                {
                    EditorSceneManager.ClosePreviewScene(scene);
                }
            }
        }

        public static void RenderStills(GameObject source, int size, IList<View> views)
        {
            var scene = EditorSceneManager.NewPreviewScene();
            RenderTexture target = null;
            Texture2D picture = null;
            var previous = RenderTexture.active;
            try
            {
                GameObject copy = EditorUtility.IsPersistent(source)
                    ? PrefabUtility.InstantiatePrefab(source, scene) as GameObject
                    : UnityEngine.Object.Instantiate(source);
                if (copy == null)
                {
                    throw new InvalidOperationException("Could not copy " + source.name + " for its preview.");
                }
                if (copy.scene != scene)
                {
                    SceneManager.MoveGameObjectToScene(copy, scene);
                }
                copy.SetActive(true);
                copy.transform.SetPositionAndRotation(Vector3.zero, Quaternion.identity);
                var camera = BuildRig(scene, new Color(0.62f, 0.62f, 0.62f, 1f));
                var bounds = Frame(copy, true);
                target = new RenderTexture(size, size, 24, RenderTextureFormat.ARGB32);
                picture = new Texture2D(size, size, TextureFormat.RGB24, false);
                foreach (var view in views)
                {
                    var png = RenderOne(camera, bounds, view.Yaw, target, picture);
                    var pending = view.Path + ".pending";
                    File.WriteAllBytes(pending, png);
                    if (File.Exists(view.Path))
                    {
                        File.Delete(view.Path);
                    }
                    File.Move(pending, view.Path);
                }
            }
            finally
            {
                RenderTexture.active = previous;
                Release(target, picture);
                EditorSceneManager.ClosePreviewScene(scene);
            }
        }

        public static void RenderTurntable(GameObject source, int size, int frameCount, Func<int, string> framePath)
        {
            var views = new List<View>();
            for (var i = 0; i < frameCount; i++)
            {
                views.Add(new View { Path = framePath(i), Yaw = i * 360f / frameCount });
            }
            RenderStills(source, size, views);
        }

        private static BridgeResult Stamp(BridgeResult result, BridgeCommand command)
        {
            result.schemaVersion = command.schemaVersion;
            result.operation = command.operation ?? "";
            return result;
        }

        private static GameObject FindAvatar(BridgePayload payload)
        {
            if (payload != null && !string.IsNullOrWhiteSpace(payload.avatarGlobalObjectId) &&
                GlobalObjectId.TryParse(payload.avatarGlobalObjectId, out var id) &&
                GlobalObjectId.GlobalObjectIdentifierToObjectSlow(id) is GameObject named)
            {
                return named;
            }
            var scene = SceneManager.GetActiveScene();
            if (!scene.IsValid() || !scene.isLoaded)
            {
                return null;
            }
            GameObject best = null;
            var bestScore = 0;
            foreach (var root in scene.GetRootGameObjects())
            {
                var score = Score(root);
                if (score > bestScore)
                {
                    best = root;
                    bestScore = score;
                }
            }
            return best;
        }

        private static int Score(GameObject root)
        {
            var meshes = root.GetComponentsInChildren<SkinnedMeshRenderer>(true).Length;
            if (meshes == 0)
            {
                return 0;
            }
            var score = 0;
            foreach (var component in root.GetComponents<Component>())
            {
                var name = component == null ? "" : component.GetType().FullName;
                if (name == "VRM10.Vrm10Instance") score += 80;
                if (name == "VRC.SDK3.Avatars.Components.VRCAvatarDescriptor") score += 100;
            }
            if (root.GetComponent<Animator>() != null)
            {
                score += 10;
            }
            return score + Math.Min(meshes, 20);
        }

        private static Camera BuildRig(Scene scene, Color background)
        {
            var rig = new GameObject("TELVO Preview Rig");
            SceneManager.MoveGameObjectToScene(rig, scene);
            var camera = rig.AddComponent<Camera>();
            camera.scene = scene;
            camera.clearFlags = CameraClearFlags.SolidColor;
            camera.backgroundColor = background;
            camera.fieldOfView = FieldOfView;
            camera.nearClipPlane = 0.01f;
            camera.farClipPlane = 100f;
            camera.enabled = false;
            AddLight(rig, "Key", 30f, 35f, 1.35f);
            AddLight(rig, "Fill", -145f, 12f, 0.65f);
            AddLight(rig, "Rim", 95f, 20f, 0.4f);
            return camera;
        }

        private static void AddLight(GameObject rig, string name, float yaw, float pitch, float intensity)
        {
            var holder = new GameObject(name);
            holder.transform.SetParent(rig.transform, false);
            holder.transform.rotation = Quaternion.Euler(pitch, yaw, 0f);
            var light = holder.AddComponent<Light>();
            light.type = LightType.Directional;
            light.intensity = intensity;
        }

        private static Bounds Frame(GameObject target, bool still)
        {
            var skinned = target.GetComponentsInChildren<SkinnedMeshRenderer>(true);
            IEnumerable<Renderer> chosen = skinned.Where(r => r.gameObject.activeInHierarchy && r.enabled).Cast<Renderer>().ToList();
            if (!chosen.Any()) chosen = skinned;
            if (!chosen.Any()) chosen = target.GetComponentsInChildren<Renderer>(false);
            var bounds = new Bounds(target.transform.position, Vector3.zero);
            var first = true;
            foreach (var renderer in chosen)
            {
                if (first)
                {
                    bounds = renderer.bounds;
                    first = false;
                }
                else
                {
                    bounds.Encapsulate(renderer.bounds);
                }
            }
            if (bounds.size.sqrMagnitude < 0.000001f)
            {
                var origin = still ? Vector3.zero : target.transform.position;
                bounds = new Bounds(origin + Vector3.up, Vector3.one);
            }
            return bounds;
        }

        private static byte[] RenderOne(Camera camera, Bounds bounds, float yaw, RenderTexture target, Texture2D picture)
        {
            var extents = bounds.extents;
            var fit = Mathf.Max(extents.x, Mathf.Max(extents.y, extents.z));
            var distance = Mathf.Max(fit, 0.05f) / Mathf.Tan(14f * Mathf.Deg2Rad) * 1.18f;
            var radians = yaw * Mathf.Deg2Rad;
            camera.transform.position = bounds.center + new Vector3(Mathf.Sin(radians), 0f, Mathf.Cos(radians)) * distance +
                                        Vector3.up * (0.12f * extents.y);
            camera.transform.LookAt(bounds.center);
            camera.targetTexture = target;
            camera.Render();
            RenderTexture.active = target;
            picture.ReadPixels(new Rect(0, 0, target.width, target.height), 0, 0);
            picture.Apply(false);
            camera.targetTexture = null;
            return picture.EncodeToPNG();
        }

        private static void Release(RenderTexture target, Texture2D picture)
        {
            if (target != null)
            {
                target.Release();
                UnityEngine.Object.DestroyImmediate(target);
            }
            if (picture != null)
            {
                UnityEngine.Object.DestroyImmediate(picture);
            }
        }
    }
}
