// BridgeCommandProcessor and one class per command family: the base package's files are fixed, so they share this one.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Security.Cryptography;
using System.Text;
using System.Text.RegularExpressions;
using nadena.dev.modular_avatar.core;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Telvo.Editor.Bridge
{
    // Carries out one bridge command of protocol versions 1 to 4 in the open project: checks the
    // envelope and the editor, answers a repeated command from its receipt, refuses a project
    // that changed since the caller looked, runs the operation, saves, stamps the project
    // fingerprint and stores the receipt. The operations are the topic classes below, one per
    // command family, and the preview bake.
    public static class BridgeCommandProcessor
    {
        public const string SupportedEditorVersion = "2022.3.22f1";

        private static readonly Regex CommandIdPattern = new Regex("^[A-Za-z0-9_-]{1,128}$");

        private sealed class OperationInfo
        {
            public int FromVersion;
            public bool Mutating;
            public bool Inspection;
            public Func<BridgeCommand, BridgeResult> Run;
        }

        private static OperationInfo Operation(int fromVersion, Func<BridgeCommand, BridgeResult> run, bool mutating = false,
            bool inspection = false)
        {
            return new OperationInfo { FromVersion = fromVersion, Mutating = mutating, Inspection = inspection, Run = run };
        }

        private static readonly Dictionary<string, OperationInfo> Operations = new Dictionary<string, OperationInfo>
        {
            { "inspect_project", Operation(1, BridgeSceneOperations.InspectProject) },
            { "import_unity_package", Operation(1, BridgePackageOperations.ImportUnityPackage, mutating: true) },
            { "materialize_extracted_package", Operation(1, BridgePackageOperations.MaterializeExtractedPackage, mutating: true) },
            { "create_local_vpm_package", Operation(1, BridgePackageOperations.CreateLocalVpmPackage, mutating: true) },
            { "validate_asset_paths", Operation(1, BridgePackageOperations.ValidateAssetPaths) },
            { "identify_assets", Operation(1, BridgeSceneOperations.IdentifyAssets) },
            { "install_outfit", Operation(1, BridgeSceneOperations.InstallOutfit, mutating: true) },
            { "create_toggle", Operation(1, BridgeSceneOperations.CreateToggle, mutating: true) },
            { "validate_avatar", Operation(1, BridgeSceneOperations.ValidateAvatar) },
            { "analyze_performance", Operation(1, BridgeSceneOperations.AnalyzePerformance) },
            { "execute_production_job", Operation(2, BridgeProductionJobs.ExecuteProductionJob, mutating: true) },
            { "restore_project", Operation(2, BridgeProductionJobs.RestoreProject, mutating: true) },
            { "inspect_avatar_references", Operation(3, BridgeInspections.InspectAvatarReferences, inspection: true) },
            { "inspect_lighting", Operation(3, BridgeInspections.InspectLighting, inspection: true) },
            { "inspect_upload_readiness", Operation(3, BridgeInspections.InspectUploadReadiness, inspection: true) },
            { "build_preview", Operation(4, BridgePreviewBake.Bake, mutating: true) },
        };

        public static BridgeResult Process(BridgeCommand command)
        {
            return Process(command, Application.unityVersion);
        }

        public static BridgeResult Process(BridgeCommand command, string editorVersion)
        {
            if (command == null || command.schemaVersion != 4)
            {
                return Core(command, editorVersion);
            }
            try
            {
                return BridgeResult.ForCommand(Core(command, editorVersion), command);
            }
            catch (Exception exception)
            {
                return BridgeResult.Fail(command, "bridge.unhandled", exception.GetType().Name + "：" + exception.Message);
            }
        }

        private static BridgeResult Core(BridgeCommand command, string editorVersion)
        {
            var refusal = CheckEnvelope(command);
            if (refusal != null)
            {
                return refusal;
            }
            if (editorVersion != SupportedEditorVersion)
            {
                var shown = string.IsNullOrWhiteSpace(editorVersion) ? "unknown" : editorVersion;
                return BridgeResult.Reject(command, "bridge.editor_version_unsupported",
                    "当前 Unity Editor 版本为 " + shown + "；Unity Bridge v1 仅支持 2022.3.22f1。");
            }

            var info = Operations[command.operation];
            var fingerprint = CommandFingerprint(command);
            var receiptPath = ReceiptPath(command.commandId);
            if (info.Mutating && File.Exists(receiptPath))
            {
                var stored = JsonUtility.FromJson<BridgeResult>(File.ReadAllText(receiptPath, Encoding.UTF8));
                if (stored != null && stored.commandId == command.commandId && stored.status == "succeeded")
                {
                    if (stored.data == null || stored.data.commandFingerprint != fingerprint)
                    {
                        return BridgeResult.Reject(command, "bridge.command_id_conflict", "相同 commandId 已绑定到不同请求，请重新规划。");
                    }
                    stored.diagnostics.Add(BridgeDiagnostic.Info("bridge.idempotent_replay",
                        "相同 commandId 已完成；返回既有结果，未重复执行副作用。"));
                    return stored;
                }
            }

            try
            {
                if (!string.IsNullOrWhiteSpace(command.expectedProjectFingerprint) &&
                    command.expectedProjectFingerprint != ProjectFingerprint.Compute())
                {
                    return BridgeResult.Reject(command, "bridge.stale_project", "Unity 项目已经发生变化，请重新检查后再执行。");
                }

                var result = info.Run(command);
                var succeeded = result.status == "succeeded";
                if (succeeded && info.Mutating && command.operation != "build_preview")
                {
                    AssetDatabase.SaveAssets();
                    var scene = SceneManager.GetActiveScene();
                    if (scene.IsValid() && scene.isDirty)
                    {
                        if (string.IsNullOrEmpty(scene.path) || !EditorSceneManager.SaveScene(scene))
                        {
                            return BridgeResult.Fail(command, "bridge.scene_save_failed", "Unity 场景无法保存，本次操作未记录为成功。");
                        }
                    }
                }

                result.data.projectFingerprint = ProjectFingerprint.Compute();
                if (succeeded && info.Mutating)
                {
                    result.data.commandFingerprint = fingerprint;
                    WriteReceipt(receiptPath, result);
                }
                return result;
            }
            catch (Exception exception)
            {
                var stack = (exception.StackTrace ?? "").Split('\n').FirstOrDefault() ?? "";
                return BridgeResult.Fail(command, "bridge.unhandled",
                    exception.GetType().Name + "：" + exception.Message + " @ " + stack.Trim());
            }
        }

        private static BridgeResult CheckEnvelope(BridgeCommand command)
        {
            if (command == null)
            {
                return BridgeResult.Reject(null, "bridge.invalid_json", "命令 JSON 无法解析。");
            }
            var version = command.schemaVersion;
            if (version < 1 || version > 4)
            {
                return BridgeResult.Reject(command, "bridge.unsupported_schema", "不支持该协议版本。");
            }
            Operations.TryGetValue(command.operation ?? "", out var info);
            if (version == 1 && (command.operation == "execute_production_job" || command.operation == "restore_project"))
            {
                return BridgeResult.Reject(command, "bridge.unsupported_schema", "生产作业与恢复操作需要协议 v2。");
            }
            if (version < 3 && info != null && info.Inspection)
            {
                return BridgeResult.Reject(command, "bridge.unsupported_schema", "检查读面操作需要协议 v3。");
            }
            if (version < 4 && command.operation == "build_preview")
            {
                return BridgeResult.Reject(command, "bridge.unsupported_schema", "烘焙预览操作需要协议 v4。");
            }
            if (string.IsNullOrWhiteSpace(command.commandId) || !CommandIdPattern.IsMatch(command.commandId))
            {
                return BridgeResult.Reject(command, "bridge.command_id_required", "命令 ID 无效。");
            }
            if (string.IsNullOrWhiteSpace(command.projectId))
            {
                return BridgeResult.Reject(command, "bridge.project_id_required", "命令缺少项目 ID。");
            }
            if (command.payload == null)
            {
                return BridgeResult.Reject(command, "bridge.payload_required", "命令缺少参数。");
            }
            if (info == null)
            {
                return BridgeResult.Reject(command, "bridge.operation_not_allowed", "该操作不在允许列表中。");
            }
            if (!info.Mutating && !command.dryRun)
            {
                return BridgeResult.Reject(command, "bridge.dry_run_required", "只读命令必须使用 dry-run 模式。");
            }
            if (info.Mutating && !command.dryRun && string.IsNullOrWhiteSpace(command.expectedProjectFingerprint))
            {
                return BridgeResult.Reject(command, "bridge.fingerprint_required", "修改项目之前必须提供项目指纹。");
            }
            return null;
        }

        private static string ReceiptPath(string commandId)
        {
            return Path.Combine(BridgeProjectFiles.ProjectRoot(), ".telvo", "bridge", "completed", commandId + ".json");
        }

        private static void WriteReceipt(string receiptPath, BridgeResult result)
        {
            Directory.CreateDirectory(Path.GetDirectoryName(receiptPath));
            var temporary = receiptPath + ".tmp";
            File.WriteAllText(temporary, BridgeResultJson.Serialize(result), new UTF8Encoding(false));
            if (File.Exists(receiptPath))
            {
                File.Delete(temporary);
                return;
            }
            File.Move(temporary, receiptPath);
        }

        internal static string CommandFingerprint(BridgeCommand command)
        {
            return "sha256:" + BridgeProjectFiles.Sha256Hex(Encoding.UTF8.GetBytes(JsonUtility.ToJson(command)));
        }
    }

    // The project's root folder and the SHA-256 digests of texts and files.
    internal static class BridgeProjectFiles
    {
        internal static string ProjectRoot()
        {
            return Path.GetFullPath(Path.Combine(Application.dataPath, ".."));
        }

        internal static string Sha256Hex(byte[] bytes)
        {
            using (var sha = SHA256.Create())
            {
                return ToHex(sha.ComputeHash(bytes));
            }
        }

        internal static string FileDigest(string path)
        {
            using (var sha = SHA256.Create())
            using (var stream = File.OpenRead(path))
            {
                return "sha256:" + ToHex(sha.ComputeHash(stream));
            }
        }

        private static string ToHex(byte[] hash)
        {
            var builder = new StringBuilder(hash.Length * 2);
            foreach (var b in hash)
            {
                builder.Append(b.ToString("x2"));
            }
            return builder.ToString();
        }

        // Digests compare without regard to letter case.
        internal static bool DigestEquals(string expected, string actual)
        {
            return string.Equals(expected, actual, StringComparison.OrdinalIgnoreCase);
        }
    }

    // Scene objects by global object id, their hierarchy paths, and loaded types by full name.
    internal static class BridgeObjectLookup
    {
        internal static bool TryResolve(string identifier, out GameObject found)
        {
            found = null;
            if (string.IsNullOrWhiteSpace(identifier))
            {
                return false;
            }
            if (GlobalObjectId.TryParse(identifier, out var id) &&
                GlobalObjectId.GlobalObjectIdentifierToObjectSlow(id) is GameObject direct)
            {
                found = direct;
                return true;
            }
            for (var i = 0; i < SceneManager.sceneCount; i++)
            {
                var scene = SceneManager.GetSceneAt(i);
                if (!scene.IsValid() || !scene.isLoaded)
                {
                    continue;
                }
                foreach (var root in scene.GetRootGameObjects())
                {
                    foreach (var transform in root.GetComponentsInChildren<Transform>(true))
                    {
                        if (GlobalObjectId.GetGlobalObjectIdSlow(transform.gameObject).ToString() == identifier)
                        {
                            found = transform.gameObject;
                            return true;
                        }
                    }
                }
            }
            return false;
        }

        internal static string HierarchyPath(GameObject target)
        {
            var names = new List<string>();
            for (var t = target.transform; t != null; t = t.parent)
            {
                names.Insert(0, t.name);
            }
            return string.Join("/", names);
        }

        internal static Type FindType(string fullName)
        {
            foreach (var assembly in AppDomain.CurrentDomain.GetAssemblies())
            {
                try
                {
                    var type = assembly.GetType(fullName, false);
                    if (type != null)
                    {
                        return type;
                    }
                }
                catch (Exception)
                {
                    // An assembly whose look-up fails is skipped.
                }
            }
            return null;
        }
    }

    // The operations on the open scene: inspect_project, identify_assets, install_outfit,
    // create_toggle, validate_avatar and analyze_performance, with the mesh counts that the
    // preview bake reports as well.
    internal static class BridgeSceneOperations
    {
        internal static BridgeResult InspectProject(BridgeCommand command)
        {
            var scene = SceneManager.GetActiveScene();
            if (!scene.IsValid() || !scene.isLoaded)
            {
                return BridgeResult.Reject(command, "project.no_scene", "请先打开包含 Avatar 的场景。");
            }
            var result = BridgeResult.Success(command);
            result.diagnostics.Add(BridgeDiagnostic.Info("project.ready", "Unity 项目和当前场景可以读取。"));
            return result;
        }

        internal static BridgeResult IdentifyAssets(BridgeCommand command)
        {
            var payload = command.payload;
            if (!BridgeObjectLookup.TryResolve(payload.avatarGlobalObjectId, out var avatar) ||
                !BridgeObjectLookup.TryResolve(payload.outfitGlobalObjectId, out var outfit))
            {
                return BridgeResult.Reject(command, "selection.not_found", "找不到已选择的 Avatar 或衣装，请重新选择。");
            }
            var result = BridgeResult.Success(command);
            result.data.avatarName = avatar.name;
            result.data.outfitName = outfit.name;
            result.diagnostics.Add(BridgeDiagnostic.Info("selection.identified", "已确认 " + avatar.name + " 与 " + outfit.name + "。"));
            return result;
        }

        internal static BridgeResult InstallOutfit(BridgeCommand command)
        {
            var payload = command.payload;
            if (!BridgeObjectLookup.TryResolve(payload.avatarGlobalObjectId, out var avatar) ||
                !BridgeObjectLookup.TryResolve(payload.avatarArmatureGlobalObjectId, out var avatarArmature) ||
                !BridgeObjectLookup.TryResolve(payload.outfitGlobalObjectId, out var outfit) ||
                !BridgeObjectLookup.TryResolve(payload.outfitArmatureGlobalObjectId, out var outfitArmature))
            {
                return BridgeResult.Reject(command, "outfit.selection_incomplete", "Avatar、衣装或 Armature 选择已失效。");
            }
            if (outfit == avatar || avatar.transform.IsChildOf(outfit.transform))
            {
                return BridgeResult.Reject(command, "outfit.invalid_hierarchy", "衣装不能是 Avatar 的父对象。");
            }
            var result = BridgeResult.Success(command);
            if (command.dryRun)
            {
                result.diagnostics.Add(BridgeDiagnostic.Info("outfit.dry_run", "衣装安装检查通过，尚未修改项目。"));
                return result;
            }
            if (!outfit.transform.IsChildOf(avatar.transform))
            {
                Undo.SetTransformParent(outfit.transform, avatar.transform, "TELVO: attach outfit");
            }
            var merge = outfitArmature.GetComponent<ModularAvatarMergeArmature>();
            if (merge == null)
            {
                merge = Undo.AddComponent<ModularAvatarMergeArmature>(outfitArmature);
            }
            Undo.RecordObject(merge, "TELVO: configure Merge Armature");
            merge.mergeTarget = new AvatarObjectReference(avatarArmature);
            merge.InferPrefixSuffix();
            EditorUtility.SetDirty(merge);
            EditorSceneManager.MarkSceneDirty(avatar.scene);
            result.changedPaths.Add(BridgeObjectLookup.HierarchyPath(outfit));
            result.diagnostics.Add(BridgeDiagnostic.Info("outfit.installed", "已创建并配置 MA Merge Armature。"));
            return result;
        }

        internal static BridgeResult CreateToggle(BridgeCommand command)
        {
            var payload = command.payload;
            if (!BridgeObjectLookup.TryResolve(payload.avatarGlobalObjectId, out var avatar) ||
                !BridgeObjectLookup.TryResolve(payload.outfitGlobalObjectId, out var outfit))
            {
                return BridgeResult.Reject(command, "toggle.selection_incomplete", "Avatar 或衣装选择已失效。");
            }
            if (string.IsNullOrWhiteSpace(payload.toggleName))
            {
                return BridgeResult.Reject(command, "toggle.name_required", "请输入衣装开关名称。");
            }
            var result = BridgeResult.Success(command);
            if (command.dryRun)
            {
                result.diagnostics.Add(BridgeDiagnostic.Info("toggle.dry_run", "开关创建检查通过，尚未修改项目。"));
                return result;
            }
            var label = payload.toggleName.Trim();
            var name = "TELVO Toggle - " + label;
            GameObject toggle = null;
            foreach (Transform child in avatar.transform)
            {
                if (child.name == name)
                {
                    toggle = child.gameObject;
                    break;
                }
            }
            if (toggle == null)
            {
                toggle = new GameObject(name);
                Undo.RegisterCreatedObjectUndo(toggle, "TELVO: create outfit toggle");
                Undo.SetTransformParent(toggle.transform, avatar.transform, "TELVO: parent outfit toggle");
            }

            if (toggle.GetComponent<ModularAvatarMenuInstaller>() == null)
            {
                Undo.AddComponent<ModularAvatarMenuInstaller>(toggle);
            }
            var item = GetOrAdd<ModularAvatarMenuItem>(toggle);
            Undo.RecordObject(item, "TELVO: configure menu item");
            item.label = label;
            item.PortableControl.Type = PortableControlType.Toggle;
            item.PortableControl.Value = 1;
            item.isDefault = outfit.activeSelf;

            var objectToggle = GetOrAdd<ModularAvatarObjectToggle>(toggle);
            Undo.RecordObject(objectToggle, "TELVO: configure object toggle");
            objectToggle.Objects = new List<ToggledObject>
            {
                new ToggledObject { Object = new AvatarObjectReference(outfit), Active = true },
            };
            EditorUtility.SetDirty(item);
            EditorUtility.SetDirty(objectToggle);
            EditorSceneManager.MarkSceneDirty(avatar.scene);

            result.changedPaths.Add(BridgeObjectLookup.HierarchyPath(toggle));
            result.diagnostics.Add(BridgeDiagnostic.Info("toggle.created", "已创建 MA 菜单项和衣装开关。"));
            return result;
        }

        // Unity's destroyed-object null is not C#'s null, so "??" cannot pick the fallback.
        private static T GetOrAdd<T>(GameObject holder) where T : Component
        {
            var existing = holder.GetComponent<T>();
            return existing != null ? existing : Undo.AddComponent<T>(holder);
        }

        internal static BridgeResult ValidateAvatar(BridgeCommand command)
        {
            var payload = command.payload;
            if (!BridgeObjectLookup.TryResolve(payload.avatarGlobalObjectId, out var avatar) ||
                !BridgeObjectLookup.TryResolve(payload.outfitGlobalObjectId, out var outfit) ||
                !BridgeObjectLookup.TryResolve(payload.outfitArmatureGlobalObjectId, out var outfitArmature))
            {
                return BridgeResult.Reject(command, "validation.selection_incomplete", "验证对象已经失效。");
            }
            if (!outfit.transform.IsChildOf(avatar.transform))
            {
                return BridgeResult.Reject(command, "validation.outfit_not_attached", "衣装尚未放入 Avatar 层级。");
            }
            if (outfitArmature.GetComponent<ModularAvatarMergeArmature>() == null)
            {
                return BridgeResult.Reject(command, "validation.merge_missing", "衣装 Armature 缺少 MA Merge Armature。");
            }
            var result = BridgeResult.Success(command);
            result.diagnostics.Add(BridgeDiagnostic.Info("validation.passed", "衣装层级、Merge Armature 和选择引用检查通过。"));
            return result;
        }

        internal sealed class MeshStatistics
        {
            public int Renderers;
            public int MaterialSlots;
            public int Bones;
            public int Triangles;
        }

        internal static MeshStatistics CountMeshes(GameObject avatar)
        {
            var statistics = new MeshStatistics();
            long triangles = 0;
            foreach (var renderer in avatar.GetComponentsInChildren<SkinnedMeshRenderer>(true))
            {
                statistics.Renderers++;
                statistics.MaterialSlots += renderer.sharedMaterials.Length;
                statistics.Bones += renderer.bones == null ? 0 : renderer.bones.Length;
                triangles += MeshTriangles(renderer.sharedMesh);
            }
            statistics.Triangles = triangles > int.MaxValue ? int.MaxValue : (int)triangles;
            return statistics;
        }

        private static int MeshTriangles(Mesh mesh)
        {
            if (mesh == null)
            {
                return 0;
            }
            long indices = 0;
            for (var i = 0; i < mesh.subMeshCount; i++)
            {
                indices += (long)mesh.GetIndexCount(i);
            }
            var count = indices / 3;
            return count > int.MaxValue ? int.MaxValue : (int)count;
        }

        internal static BridgeResult AnalyzePerformance(BridgeCommand command)
        {
            if (!BridgeObjectLookup.TryResolve(command.payload.avatarGlobalObjectId, out var avatar))
            {
                return BridgeResult.Reject(command, "performance.avatar_not_found", "找不到要分析的 Avatar。");
            }
            var statistics = CountMeshes(avatar);
            var result = BridgeResult.Success(command);
            result.data.basis = "local_estimate";
            result.data.skinnedMeshRenderers = statistics.Renderers;
            result.data.materialSlots = statistics.MaterialSlots;
            result.data.bones = statistics.Bones;
            result.data.triangles = statistics.Triangles;
            if (statistics.Triangles > 70000)
            {
                result.data.recommendations.Add("三角面较多，建议检查衣装遮挡区域与 LOD/网格合并方案。");
            }
            if (statistics.MaterialSlots > 16)
            {
                result.data.recommendations.Add("材质槽较多，建议合并可共用贴图和材质的部件。");
            }
            if (statistics.Renderers > 8)
            {
                result.data.recommendations.Add("Skinned Mesh Renderer 较多，可评估 Avatar Optimizer 的合并功能。");
            }
            result.diagnostics.Add(BridgeDiagnostic.Info("performance.estimated", "已生成本地结构估算；这不是 VRChat 官方性能等级。"));
            return result;
        }
    }

    // The inspections of protocol version 3: findings are diagnostics; the status stays
    // "succeeded".
    internal static class BridgeInspections
    {
        internal static BridgeResult InspectAvatarReferences(BridgeCommand command)
        {
            if (!BridgeObjectLookup.TryResolve(command.payload.avatarGlobalObjectId, out var avatar))
            {
                return BridgeResult.Reject(command, "validation.avatar_not_found", "找不到要检查的 Avatar。");
            }
            var result = BridgeResult.Success(command);
            foreach (var renderer in avatar.GetComponentsInChildren<Renderer>(true))
            {
                if (renderer is SkinnedMeshRenderer skinned && skinned.sharedMesh == null)
                {
                    result.diagnostics.Add(BridgeDiagnostic.Error("references.missing_mesh",
                        "SkinnedMeshRenderer「" + renderer.name + "」的网格引用丢失。"));
                }
                var materials = renderer.sharedMaterials;
                for (var slot = 0; slot < materials.Length; slot++)
                {
                    if (materials[slot] == null)
                    {
                        result.diagnostics.Add(BridgeDiagnostic.Error("references.missing_material",
                            "Renderer「" + renderer.name + "」材质槽 " + slot + " 引用丢失。"));
                    }
                }
            }
            foreach (var transform in avatar.GetComponentsInChildren<Transform>(true))
            {
                foreach (var component in transform.GetComponents<Component>())
                {
                    if (component == null)
                    {
                        result.diagnostics.Add(BridgeDiagnostic.Error("references.missing_script",
                            "层级中存在脚本缺失的组件（m_Script 空引用）。"));
                    }
                }
            }
            if (result.diagnostics.Count == 0)
            {
                result.diagnostics.Add(BridgeDiagnostic.Info("references.clean", "Avatar 层级内网格、材质槽与脚本引用完整。"));
            }
            return result;
        }

        internal static BridgeResult InspectLighting(BridgeCommand command)
        {
            var scene = SceneManager.GetActiveScene();
            if (BridgeObjectLookup.TryResolve(command.payload.avatarGlobalObjectId, out var avatar) && avatar.scene.IsValid())
            {
                scene = avatar.scene;
            }
            if (!scene.IsValid())
            {
                return BridgeResult.Reject(command, "lighting.scene_invalid", "没有可检查的有效场景。");
            }
            int baked = 0, realtime = 0, probes = 0;
            foreach (var root in scene.GetRootGameObjects())
            {
                foreach (var light in root.GetComponentsInChildren<Light>(true))
                {
                    if (light.lightmapBakeType == LightmapBakeType.Baked) baked++;
                    else realtime++;
                }
                probes += root.GetComponentsInChildren<ReflectionProbe>(true).Length;
            }
            var result = BridgeResult.Success(command);
            const string Note = "本操作报告观察事实，不是官方光照评级。";
            if (realtime > 0)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("lighting.realtime_lights_present",
                    "场景存在 " + realtime + " 个非纯烘焙光源（实时/混合）；光照烘焙状态可能影响观感一致性。" + Note));
            }
            else if (baked > 0)
            {
                result.diagnostics.Add(BridgeDiagnostic.Info("lighting.baked_only",
                    "场景 " + baked + " 个光源均为纯烘焙；另观察到 " + probes + " 个反射探针。" + Note));
            }
            else
            {
                result.diagnostics.Add(BridgeDiagnostic.Info("lighting.clean", "场景无光源；观察到 " + probes + " 个反射探针。" + Note));
            }
            return result;
        }

        internal static BridgeResult InspectUploadReadiness(BridgeCommand command)
        {
            if (!BridgeObjectLookup.TryResolve(command.payload.avatarGlobalObjectId, out var avatar))
            {
                return BridgeResult.Reject(command, "validation.avatar_not_found", "找不到要检查的 Avatar。");
            }
            var result = BridgeResult.Success(command);
            var descriptorType = BridgeObjectLookup.FindType("VRC.SDK3.Avatars.Components.VRCAvatarDescriptor");
            if (descriptorType == null)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("upload_readiness.sdk_absent",
                    "本项目未检测到 VRChat Avatar SDK 前置组件；上传前置未就绪。这是前置观察，不是官方 SDK 判定。"));
            }
            else if (avatar.GetComponent(descriptorType) == null)
            {
                result.diagnostics.Add(BridgeDiagnostic.Error("upload_readiness.descriptor_missing", "Avatar 上缺少 VRCAvatarDescriptor 组件。"));
            }
            else if (!avatar.GetComponents<Component>().Any(c => c != null && c.GetType().Name == "PipelineManager"))
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("upload_readiness.pipeline_missing",
                    "Avatar 上缺少 PipelineManager 组件（SDK 上传管道前置）。"));
            }
            else
            {
                result.diagnostics.Add(BridgeDiagnostic.Info("upload_readiness.clean",
                    "Avatar Descriptor 与 PipelineManager 前置组件在位。这是前置观察，不是官方 SDK 判定。"));
            }
            result.diagnostics.Add(BridgeDiagnostic.Info("upload_readiness.build_target",
                "活动构建目标：" + EditorUserBuildSettings.activeBuildTarget + "。"));
            return result;
        }
    }

    // The operations that bring files into the project: import_unity_package,
    // materialize_extracted_package, create_local_vpm_package and validate_asset_paths.
    internal static class BridgePackageOperations
    {
        private static readonly Regex PackageIdPattern = new Regex("^[a-z0-9][a-z0-9._-]{2,127}$");
        private const string ImportedMessage = "Unity Package 已完成受控导入。";

        private static HashSet<string> AssetPathSet()
        {
            return new HashSet<string>(AssetDatabase.GetAllAssetPaths(), StringComparer.Ordinal);
        }

        private static void AddImportDiagnostics(BridgeResult result, int before, int after, int imported)
        {
            result.diagnostics.Add(BridgeDiagnostic.Info("package.import_debug",
                "beforeAssets=" + before + " afterAssets=" + after + " imported=" + imported));
            result.diagnostics.Add(BridgeDiagnostic.Info("package.imported", ImportedMessage));
        }

        internal static BridgeResult ImportUnityPackage(BridgeCommand command)
        {
            var payload = command.payload;
            var source = payload.sourcePackagePath;
            if (string.IsNullOrWhiteSpace(source) || !Path.IsPathRooted(source) || !File.Exists(source))
            {
                return BridgeResult.Reject(command, "package.source_missing", "找不到待导入的 Unity Package。");
            }
            if (!string.Equals(Path.GetExtension(source), ".unitypackage", StringComparison.OrdinalIgnoreCase))
            {
                return BridgeResult.Reject(command, "package.source_type_invalid", "来源文件不是 .unitypackage。");
            }
            if (string.IsNullOrWhiteSpace(payload.sourcePackageSha256) ||
                !BridgeProjectFiles.DigestEquals(payload.sourcePackageSha256, BridgeProjectFiles.FileDigest(source)))
            {
                return BridgeResult.Reject(command, "package.source_drift", "来源包摘要已变化，请重新检查。");
            }
            var result = BridgeResult.Success(command);
            if (command.dryRun)
            {
                result.diagnostics.Add(BridgeDiagnostic.Info("package.import_ready", "来源包可读取，尚未导入。"));
                return result;
            }
            var before = AssetPathSet();
            AssetDatabase.ImportPackage(source, false);
            AssetDatabase.Refresh(ImportAssetOptions.ForceSynchronousImport);
            var after = AssetPathSet();
            var imported = after.Where(path => path.StartsWith("Assets/", StringComparison.Ordinal) && !before.Contains(path))
                .OrderBy(path => path, StringComparer.Ordinal).ToList();
            result.changedPaths.AddRange(imported);
            result.data.importedAssetPaths.AddRange(imported);
            AddImportDiagnostics(result, before.Count, after.Count, imported.Count);
            return result;
        }

        internal static BridgeResult MaterializeExtractedPackage(BridgeCommand command)
        {
            var payload = command.payload;
            var folder = payload.sourcePackagePath;
            if (string.IsNullOrWhiteSpace(folder) || !Directory.Exists(folder))
            {
                return BridgeResult.Reject(command, "package.source_missing", "找不到待物化的解包目录。");
            }
            var manifestPath = Path.Combine(folder, "manifest.sha256");
            if (!File.Exists(manifestPath))
            {
                return BridgeResult.Reject(command, "package.manifest_missing", "解包目录缺少 manifest.sha256。");
            }
            if (string.IsNullOrWhiteSpace(payload.manifestSha256) ||
                !BridgeProjectFiles.DigestEquals(payload.manifestSha256, BridgeProjectFiles.FileDigest(manifestPath)))
            {
                return BridgeResult.Reject(command, "package.manifest_drift", "解包清单自身摘要不符，解包内容可能在检查后被替换。");
            }
            var manifest = ParseManifest(File.ReadAllText(manifestPath, Encoding.UTF8));

            var root = BridgeProjectFiles.ProjectRoot();
            var before = AssetPathSet();
            var imported = new List<string>();
            foreach (var entry in Directory.GetDirectories(folder))
            {
                var pathnameFile = Path.Combine(entry, "pathname");
                if (!File.Exists(pathnameFile))
                {
                    continue;
                }
                var logical = File.ReadAllText(pathnameFile, Encoding.UTF8).Trim().Replace('\\', '/');
                if (!SafeExtractedPathname(logical))
                {
                    continue;
                }
                var target = Path.Combine(root, logical);
                var asset = Path.Combine(entry, "asset");
                if (File.Exists(asset))
                {
                    Verify(entry, "asset", manifest);
                    Directory.CreateDirectory(Path.GetDirectoryName(target));
                    File.Copy(asset, target, true);
                }
                else
                {
                    Directory.CreateDirectory(target);
                }
                var meta = Path.Combine(entry, "asset.meta");
                if (File.Exists(meta))
                {
                    Verify(entry, "asset.meta", manifest);
                    File.Copy(meta, target + ".meta", true);
                }
                imported.Add(logical);
            }
            imported.Sort(StringComparer.Ordinal);
            AssetDatabase.Refresh(ImportAssetOptions.ForceSynchronousImport);
            var result = BridgeResult.Success(command);
            result.changedPaths.AddRange(imported);
            result.data.importedAssetPaths.AddRange(imported);
            AddImportDiagnostics(result, before.Count, AssetPathSet().Count, imported.Count);
            return result;
        }

        // Lines of manifest.sha256: the digest, two spaces, the path; a later line for the same
        // path replaces an earlier one.
        internal static Dictionary<string, string> ParseManifest(string text)
        {
            var manifest = new Dictionary<string, string>(StringComparer.Ordinal);
            using (var reader = new StringReader(text ?? ""))
            {
                string line;
                while ((line = reader.ReadLine()) != null)
                {
                    var split = line.IndexOf("  ", StringComparison.Ordinal);
                    if (split <= 0)
                    {
                        continue;
                    }
                    manifest[line.Substring(split + 2)] = line.Substring(0, split);
                }
            }
            return manifest;
        }

        // A pathname from an extracted package: below Assets/ or Packages/, with no empty, "."
        // or ".." segment, no NUL and no ":", so that it cannot name a place outside the project.
        internal static bool SafeExtractedPathname(string logical)
        {
            if (string.IsNullOrEmpty(logical) ||
                !(logical.StartsWith("Assets/", StringComparison.Ordinal) || logical.StartsWith("Packages/", StringComparison.Ordinal)) ||
                logical.IndexOf('\0') >= 0 || logical.IndexOf(':') >= 0)
            {
                return false;
            }
            foreach (var segment in logical.Split('/'))
            {
                if (segment.Length == 0 || segment == "." || segment == "..")
                {
                    return false;
                }
            }
            return true;
        }

        // Checks one file of an extracted sub-folder against the manifest; its key is its path
        // relative to the extracted folder.
        private static void Verify(string entry, string name, Dictionary<string, string> manifest)
        {
            var key = Path.GetFileName(entry) + "/" + name;
            string digest;
            if (!manifest.TryGetValue(key, out digest))
            {
                throw new InvalidDataException("解包文件不在清单中，key=" + key);
            }
            if (!BridgeProjectFiles.DigestEquals(digest, BridgeProjectFiles.FileDigest(Path.Combine(entry, name))))
            {
                throw new InvalidDataException("摘要不一致，key=" + key);
            }
        }

        internal static BridgeResult CreateLocalVpmPackage(BridgeCommand command)
        {
            var payload = command.payload;
            if (!PackageIdPattern.IsMatch(payload.packageId ?? "") || string.IsNullOrWhiteSpace(payload.packageDisplayName) ||
                string.IsNullOrWhiteSpace(payload.packageVersion))
            {
                return BridgeResult.Reject(command, "vpm.manifest_invalid", "本地 VPM 包身份或版本无效。");
            }
            var root = BridgeProjectFiles.ProjectRoot();
            var marker = Path.Combine(root, ".telvo", "staging.json");
            if (!File.Exists(marker) || string.IsNullOrWhiteSpace(payload.stagingToken) ||
                File.ReadAllText(marker, Encoding.UTF8).Trim() != payload.stagingToken)
            {
                return BridgeResult.Reject(command, "vpm.staging_required", "该操作只允许在 TELVO 暂存项目中执行。");
            }
            var packageRoot = "Packages/" + payload.packageId;
            if (AssetDatabase.IsValidFolder(packageRoot))
            {
                return BridgeResult.Reject(command, "vpm.package_root_exists", "目标本地包目录已经存在。");
            }
            var result = BridgeResult.Success(command);
            result.data.packageRoot = packageRoot;
            if (command.dryRun)
            {
                result.diagnostics.Add(BridgeDiagnostic.Info("vpm.creation_ready", "暂存项目可转换为本地 VPM 包。"));
                return result;
            }

            var packageFolder = Path.Combine(root, "Packages", payload.packageId);
            var runtime = Path.Combine(packageFolder, "Runtime");
            Directory.CreateDirectory(runtime);
            var assets = Path.Combine(root, "Assets");
            var folders = Directory.GetDirectories(assets).Select(Path.GetFileName).OrderBy(n => n, StringComparer.Ordinal).ToList();
            var files = Directory.GetFiles(assets).Select(Path.GetFileName).OrderBy(n => n, StringComparer.Ordinal).ToList();
            foreach (var name in folders)
            {
                var from = Path.Combine(assets, name);
                if (!Directory.Exists(from))
                {
                    throw new IOException("source entry missing: " + from);
                }
                if (string.Equals(name, "Editor", StringComparison.OrdinalIgnoreCase))
                {
                    Directory.Move(from, Path.Combine(packageFolder, "Editor"));
                    result.changedPaths.Add(packageRoot + "/Editor");
                }
                else
                {
                    Directory.Move(from, Path.Combine(runtime, name));
                    result.changedPaths.Add(packageRoot + "/Runtime/" + name);
                }
            }
            foreach (var name in files)
            {
                if (name.EndsWith(".meta", StringComparison.OrdinalIgnoreCase))
                {
                    continue;
                }
                var from = Path.Combine(assets, name);
                if (!File.Exists(from))
                {
                    throw new IOException("source entry missing: " + from);
                }
                File.Move(from, Path.Combine(runtime, name));
                result.changedPaths.Add(packageRoot + "/Runtime/" + name);
            }

            var manifest = LocalPackageJson(payload.packageId, payload.packageDisplayName, payload.packageVersion,
                payload.packageDependencies);
            File.WriteAllText(Path.Combine(packageFolder, "package.json"), manifest, new UTF8Encoding(false));

            AssetDatabase.Refresh(ImportAssetOptions.ForceSynchronousImport);
            result.changedPaths.Add(packageRoot + "/package.json");
            result.diagnostics.Add(BridgeDiagnostic.Info("vpm.package_created", "已生成 local-reusable VPM 包。"));
            return result;
        }

        // The package.json of a local VPM package; dependencies sorted by package id.
        internal static string LocalPackageJson(string packageId, string displayName, string version,
            IEnumerable<BridgePackageDependency> dependencies)
        {
            var members = (dependencies ?? new List<BridgePackageDependency>())
                .Where(d => d != null)
                .OrderBy(d => d.packageId ?? "", StringComparer.Ordinal)
                .Select(d => Quote(d.packageId) + ":" + Quote(d.version));
            var manifest = new StringBuilder();
            manifest.Append("{\n");
            manifest.Append("  \"name\": ").Append(Quote(packageId)).Append(",\n");
            manifest.Append("  \"displayName\": ").Append(Quote(displayName)).Append(",\n");
            manifest.Append("  \"version\": ").Append(Quote(version)).Append(",\n");
            manifest.Append("  \"unity\": \"2022.3\",\n");
            manifest.Append("  \"vpmDependencies\": {").Append(string.Join(",", members)).Append("}\n");
            manifest.Append("}\n");
            return manifest.ToString();
        }

        private static string Quote(string text)
        {
            var escaped = (text ?? "").Replace("\\", "\\\\").Replace("\"", "\\\"").Replace("\r", "\\r").Replace("\n", "\\n");
            return "\"" + escaped + "\"";
        }

        internal static BridgeResult ValidateAssetPaths(BridgeCommand command)
        {
            var paths = command.payload.expectedAssetPaths;
            if (paths == null || paths.Count == 0 || paths.Any(p => string.IsNullOrWhiteSpace(p) ||
                    !(p.StartsWith("Assets/", StringComparison.Ordinal) || p.StartsWith("Packages/", StringComparison.Ordinal))))
            {
                return BridgeResult.Reject(command, "validation.asset_paths_invalid", "最小结构验证缺少有效素材路径。");
            }
            var missing = paths.Where(p => AssetDatabase.LoadMainAssetAtPath(p) == null).ToList();
            if (missing.Count > 0)
            {
                var rejected = BridgeResult.Reject(command, "validation.asset_load_failed", "至少一个计划素材无法由 AssetDatabase 加载。");
                rejected.diagnostics.Add(BridgeDiagnostic.Error("validation.missing_assets", "missing: " + string.Join("; ", missing)));
                return rejected;
            }
            var result = BridgeResult.Success(command);
            result.data.loadedAssetPaths.AddRange(paths.OrderBy(p => p, StringComparer.Ordinal));
            result.diagnostics.Add(BridgeDiagnostic.Info("validation.minimum_structure_passed",
                "计划素材可由 AssetDatabase 加载；该结果不代表 Avatar 或衣装语义正确。"));
            return result;
        }
    }

    // The approved production plan and the roll-back: execute_production_job runs the plan's
    // jobs after a pre-job snapshot; restore_project puts a snapshot back.
    internal static class BridgeProductionJobs
    {
        [Serializable]
        private sealed class BridgePlanDocument
        {
            public string schemaVersion = "";
            public string planId = "";
            public BridgePlanTarget target;
            public List<BridgePlanJob> jobs;
        }

        [Serializable]
        private sealed class BridgePlanTarget
        {
            public string avatarInstanceId = "";
        }

        [Serializable]
        private sealed class BridgePlanJob
        {
            public string jobId = "";
            public string kind = "";
            public BridgeResolvedSource resolvedSource;
            public string assetId = "";
            public string selectorId = "";
            public string bone = "";
            public string objectPath = "";
            public bool active;
            public BridgeLocalTransform localTransform;
            public BridgeObjectSelector selector;
            public string sourcePackagePath = "";
            public string sourcePackageSha256 = "";
            public string manifestSha256 = "";
            public List<string> expectedAssetPaths = new List<string>();
        }

        [Serializable]
        private sealed class BridgeLocalTransform
        {
            public float px, py, pz, qx, qy, qz;
            public float qw = 1, sx = 1, sy = 1, sz = 1;
        }

        [Serializable]
        private sealed class BridgeObjectSelector
        {
            public string selectorId = "";
            public string catalogEntryId = "";
            public List<string> pathHint = new List<string>();
        }

        private sealed class JobOutcome
        {
            public bool Succeeded;
            public string Code = "";
            public string Message = "";
            public string InstanceId = "";

            public static JobOutcome Ok(string message = "", string instance = "")
            {
                return new JobOutcome { Succeeded = true, Message = message, InstanceId = instance };
            }

            public static JobOutcome Failed(string code, string message)
            {
                return new JobOutcome { Code = code, Message = message };
            }
        }

        internal static BridgeResult ExecuteProductionJob(BridgeCommand command)
        {
            var payload = command.payload;
            if (string.IsNullOrWhiteSpace(payload.planHash) || string.IsNullOrWhiteSpace(payload.planSchemaVersion) ||
                string.IsNullOrWhiteSpace(payload.planRef))
            {
                return BridgeResult.Reject(command, "bridge.payload_required", "execute_production_job 需要 planHash、planSchemaVersion 与 planRef。");
            }
            if (payload.planSchemaVersion != "0.3")
            {
                return BridgeResult.Reject(command, "plan_schema_version_unsupported", "计划 schemaVersion " + payload.planSchemaVersion + " 不在支持集合内。");
            }
            var root = BridgeProjectFiles.ProjectRoot();
            var bridgeRoot = Path.GetFullPath(Path.Combine(root, ".telvo", "bridge"));
            var planPath = Path.GetFullPath(Path.Combine(root, payload.planRef.Replace('\\', '/')));
            var prefix = bridgeRoot.TrimEnd(Path.DirectorySeparatorChar) + Path.DirectorySeparatorChar;
            if (!planPath.StartsWith(prefix, StringComparison.Ordinal) || !File.Exists(planPath))
            {
                return BridgeResult.Reject(command, "plan_ref_missing", "计划文件在 job 目录中不存在或越出 job 目录。");
            }
            if (!BridgeProjectFiles.DigestEquals(payload.planHash, BridgeProjectFiles.FileDigest(planPath)))
            {
                return BridgeResult.Reject(command, "plan_hash_mismatch", "计划文件哈希与 planHash 不一致，拒绝执行。");
            }
            BridgePlanDocument plan;
            try
            {
                plan = JsonUtility.FromJson<BridgePlanDocument>(File.ReadAllText(planPath, Encoding.UTF8));
            }
            catch (Exception exception)
            {
                return BridgeResult.Reject(command, "plan_unreadable", "计划文件无法解析：" + exception.Message);
            }
            if (plan == null || plan.jobs == null)
            {
                return BridgeResult.Reject(command, "plan_unreadable", "计划文件缺少作业序列。");
            }
            if (plan.jobs.Count == 0)
            {
                return BridgeResult.Reject(command, "plan_empty", "计划不含任何作业。");
            }

            var receipt = new BridgeResult
            {
                schemaVersion = command.schemaVersion, commandId = command.commandId, operation = command.operation,
                status = "succeeded",
            };
            receipt.data.dryRun = command.dryRun;
            receipt.data.replayed = false;
            receipt.data.planHash = payload.planHash;
            foreach (var job in plan.jobs)
            {
                receipt.data.steps.Add(new BridgeStep { kind = job.kind, status = "pending", resolvedSource = job.resolvedSource });
            }
            if (command.dryRun)
            {
                receipt.data.projectFingerprint = ProjectFingerprint.Compute();
                return receipt;
            }

            receipt.data.projectFingerprintBefore = ProjectFingerprint.Compute();
            string problem;
            var snapshot = ProjectSnapshot.Create(root, out problem);
            if (snapshot == null)
            {
                return BridgeResult.Reject(command, "snapshot_failed", problem);
            }
            receipt.data.snapshotId = snapshot;

            for (var i = 0; i < plan.jobs.Count; i++)
            {
                var job = plan.jobs[i];
                var outcome = RunJob(command, plan, job);
                var step = receipt.data.steps[i];
                if (!outcome.Succeeded)
                {
                    step.status = "failed";
                    receipt.status = "failed";
                    receipt.diagnostics.Add(BridgeDiagnostic.Error(outcome.Code,
                        "作业 " + job.jobId + "（" + job.kind + "）：" + outcome.Message + "；序列已中断，未执行后续作业。"));
                    break;
                }
                step.status = "executed";
                if (!string.IsNullOrEmpty(outcome.Message))
                {
                    step.warning = outcome.Message;
                }
                if (string.IsNullOrEmpty(receipt.data.instanceGlobalObjectId) && !string.IsNullOrEmpty(outcome.InstanceId))
                {
                    receipt.data.instanceGlobalObjectId = outcome.InstanceId;
                }
            }
            AssetDatabase.SaveAssets();
            receipt.data.projectFingerprint = ProjectFingerprint.Compute();
            return receipt;
        }

        private static JobOutcome RunJob(BridgeCommand command, BridgePlanDocument plan, BridgePlanJob job)
        {
            switch (job.kind)
            {
                case "install_modular_asset": return InstallModularAsset(command, job);
                case "attach_to_bone": return AttachToBone(plan, job);
                case "exclude_object": return ExcludeObject(job);
                case "set_object_active": return SetObjectActive(job);
                default:
                    return JobOutcome.Failed("job_kind_unknown", "作业 " + job.jobId + " 的 kind「" + job.kind + "」不在计划词表内。");
            }
        }

        private static JobOutcome InstallModularAsset(BridgeCommand command, BridgePlanJob job)
        {
            if (string.IsNullOrWhiteSpace(job.sourcePackagePath) || string.IsNullOrWhiteSpace(job.manifestSha256))
            {
                return JobOutcome.Failed("source_not_staged", "来源物未由 provider 物化到 job 目录（缺 sourcePackagePath/manifestSha256）。");
            }
            var materialize = new BridgeCommand
            {
                schemaVersion = command.schemaVersion, commandId = command.commandId, operation = "materialize_extracted_package",
                projectId = command.projectId, dryRun = false,
                payload = new BridgePayload { sourcePackagePath = job.sourcePackagePath, manifestSha256 = job.manifestSha256 },
            };
            var imported = BridgePackageOperations.MaterializeExtractedPackage(materialize);
            if (imported.status != "succeeded")
            {
                var error = imported.diagnostics.FirstOrDefault(d => d.severity == "error");
                return error != null
                    ? JobOutcome.Failed(error.code, error.message)
                    : JobOutcome.Failed("source_import_failed", "来源物物化未成功。");
            }
            var prefabPath = imported.data.importedAssetPaths.FirstOrDefault(p => p.EndsWith(".prefab", StringComparison.OrdinalIgnoreCase));
            if (prefabPath == null)
            {
                return JobOutcome.Failed("instance_prefab_missing", "来源物内容已入项目，但未找到可实例化的 prefab 根。");
            }
            var prefab = AssetDatabase.LoadAssetAtPath<GameObject>(prefabPath);
            if (prefab == null)
            {
                return JobOutcome.Failed("instance_prefab_missing", "prefab 无法由 AssetDatabase 加载。");
            }
            var instance = PrefabUtility.InstantiatePrefab(prefab, SceneManager.GetActiveScene()) as GameObject;
            if (instance == null)
            {
                return JobOutcome.Failed("instance_failed", "prefab 实例化失败。");
            }
            if (!string.IsNullOrWhiteSpace(job.assetId))
            {
                instance.name = job.assetId;
            }
            return JobOutcome.Ok("", GlobalObjectId.GetGlobalObjectIdSlow(instance).ToString());
        }

        private static JobOutcome AttachToBone(BridgePlanDocument plan, BridgePlanJob job)
        {
            var target = ResolveSelector(new BridgeObjectSelector { selectorId = job.selectorId });
            if (target == null)
            {
                return JobOutcome.Failed("selector_unresolved", "挂载对象 selectorId「" + job.selectorId + "」无解（场景中无同名对象）。");
            }
            var animator = PlanAvatar(plan);
            if (animator == null)
            {
                return JobOutcome.Failed("avatar_not_found", "目标 Avatar 实例不存在或缺少 Animator。");
            }
            Transform boneTransform = null;
            foreach (HumanBodyBones bone in Enum.GetValues(typeof(HumanBodyBones)))
            {
                if (bone == HumanBodyBones.LastBone || !string.Equals(bone.ToString(), job.bone, StringComparison.OrdinalIgnoreCase))
                {
                    continue;
                }
                boneTransform = animator.isHuman ? animator.GetBoneTransform(bone) : null;
                break;
            }
            if (boneTransform == null)
            {
                return JobOutcome.Failed("bone_not_in_humanoid_mapping", "骨骼「" + job.bone + "」不在 Avatar 的 humanoid 映射内。");
            }
            var local = job.localTransform ?? new BridgeLocalTransform();
            target.transform.SetParent(boneTransform, false);
            target.transform.localPosition = new Vector3(local.px, local.py, local.pz);
            target.transform.localRotation = new Quaternion(local.qx, local.qy, local.qz, local.qw);
            target.transform.localScale = new Vector3(local.sx, local.sy, local.sz);
            return JobOutcome.Ok();
        }

        private static JobOutcome ExcludeObject(BridgePlanJob job)
        {
            var target = ResolveSelector(job.selector);
            if (target == null)
            {
                return JobOutcome.Failed("selector_unresolved", "排除对象 selector 无解（目录条目不可达且 pathHint 无命中）。");
            }
            Type metaType = null;
            foreach (var assembly in AppDomain.CurrentDomain.GetAssemblies())
            {
                foreach (var name in new[] { "VRC.SDKVRCStripe.VRCMetaObject", "VRC.SDK3A.VRCMetaObject", "VRC.SDKBase.VRCMetaObject" })
                {
                    metaType = assembly.GetType(name, false);
                    if (metaType != null) break;
                }
                if (metaType != null) break;
            }
            if (metaType == null)
            {
                return JobOutcome.Failed("exclude_marker_unavailable", "VRCMetaObject 类型未找到（VRCSDK 未在当前项目加载）；对象已定位但未被修改。");
            }
            // The member is looked up before the component is added, so that a refusal leaves the
            // object unchanged as its message says.
            var property = metaType.GetProperty("excluded", BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance);
            var field = property == null ? metaType.GetField("excluded", BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance) : null;
            if (property == null && field == null)
            {
                return JobOutcome.Failed("exclude_marker_unavailable", "VRCMetaObject 上找不到 excluded 成员（SDK 版本差异）；对象已定位但未被修改。");
            }
            var component = target.GetComponent(metaType);
            if (component == null)
            {
                component = target.AddComponent(metaType);
            }
            if (property != null) property.SetValue(component, true);
            else field.SetValue(component, true);
            EditorUtility.SetDirty(component);
            return JobOutcome.Ok();
        }

        private static JobOutcome SetObjectActive(BridgePlanJob job)
        {
            var target = ResolveSelector(job.selector);
            if (target == null)
            {
                return JobOutcome.Failed("selector_unresolved", "对象 selector 无解。");
            }
            target.SetActive(job.active);
            if (target.activeSelf != job.active)
            {
                return JobOutcome.Failed("active_state_mismatch", "激活态未按目标生效。");
            }
            return JobOutcome.Ok();
        }

        private static GameObject ResolveSelector(BridgeObjectSelector selector)
        {
            if (selector == null)
            {
                return null;
            }
            if (selector.pathHint != null && selector.pathHint.Count > 0)
            {
                GameObject parent = null;
                foreach (var name in selector.pathHint)
                {
                    parent = FindChildByName(parent, name);
                    if (parent == null)
                    {
                        return null;
                    }
                }
                return parent;
            }
            if (!string.IsNullOrWhiteSpace(selector.selectorId))
            {
                return FindInScene(selector.selectorId);
            }
            return null;
        }

        private static GameObject FindChildByName(GameObject parent, string name)
        {
            if (parent != null)
            {
                return parent.name == name ? parent : BreadthFirst(parent.transform, name);
            }
            foreach (var root in SceneManager.GetActiveScene().GetRootGameObjects())
            {
                var found = root.name == name ? root : BreadthFirst(root.transform, name);
                if (found != null)
                {
                    return found;
                }
            }
            return null;
        }

        private static GameObject BreadthFirst(Transform start, string name)
        {
            var queue = new Queue<Transform>();
            foreach (Transform child in start) queue.Enqueue(child);
            while (queue.Count > 0)
            {
                var next = queue.Dequeue();
                if (next.name == name) return next.gameObject;
                foreach (Transform child in next) queue.Enqueue(child);
            }
            return null;
        }

        private static GameObject FindInScene(string name)
        {
            var queue = new Queue<Transform>();
            foreach (var root in SceneManager.GetActiveScene().GetRootGameObjects()) queue.Enqueue(root.transform);
            while (queue.Count > 0)
            {
                var next = queue.Dequeue();
                if (next.name == name) return next.gameObject;
                foreach (Transform child in next) queue.Enqueue(child);
            }
            return null;
        }

        private static Animator PlanAvatar(BridgePlanDocument plan)
        {
            GameObject avatar = null;
            if (plan.target != null && !string.IsNullOrWhiteSpace(plan.target.avatarInstanceId))
            {
                avatar = FindInScene(plan.target.avatarInstanceId);
            }
            if (avatar == null)
            {
                avatar = SceneManager.GetActiveScene().GetRootGameObjects()
                    .FirstOrDefault(root => root.GetComponent<Animator>() != null && root.GetComponent<Animator>().isHuman);
            }
            return avatar == null ? null : avatar.GetComponent<Animator>();
        }

        internal static BridgeResult RestoreProject(BridgeCommand command)
        {
            var id = command.payload.snapshotId;
            if (string.IsNullOrWhiteSpace(id))
            {
                return BridgeResult.Reject(command, "bridge.payload_required", "restore_project 需要 snapshotId。");
            }
            var root = BridgeProjectFiles.ProjectRoot();
            if (ProjectSnapshot.VerifyExists(root, id) != null)
            {
                return BridgeResult.Fail(command, "restore_failed", "恢复点不存在或已被清理：" + id);
            }
            var result = new BridgeResult
            {
                schemaVersion = command.schemaVersion, commandId = command.commandId, operation = command.operation,
                status = "succeeded",
            };
            result.data.replayed = false;
            result.data.restoredFrom = id;
            if (!command.dryRun)
            {
                var problem = ProjectSnapshot.Restore(root, id);
                if (problem != null)
                {
                    return BridgeResult.Fail(command, "restore_failed", problem);
                }
                AssetDatabase.Refresh(ImportAssetOptions.ForceSynchronousImport);
                result.changedPaths.AddRange(new[] { "Assets/", "Packages/", "ProjectSettings/" });
            }
            result.data.projectFingerprint = ProjectFingerprint.Compute();
            return result;
        }
    }

    // Pre-job snapshots of the tracked project folders under .telvo/bridge/snapshots.
    public static class ProjectSnapshot
    {
        private static readonly string[] TrackedFolders = { "Assets", "Packages", "ProjectSettings" };
        private static readonly Regex IdPattern = new Regex("^[A-Za-z0-9_-]{1,128}$");

        private static string Store(string root)
        {
            return Path.Combine(root, ".telvo", "bridge", "snapshots");
        }

        // A snapshot id names a folder: only plain ids are taken, so that it cannot lead out of
        // the snapshot store.
        internal static bool ValidId(string id)
        {
            return id != null && IdPattern.IsMatch(id);
        }

        // Returns the new snapshot id, or null with the problem text.
        public static string Create(string root, out string problem)
        {
            problem = null;
            try
            {
                var id = NewUuidV7();
                var folder = Path.Combine(Store(root), id);
                Directory.CreateDirectory(folder);
                foreach (var name in TrackedFolders)
                {
                    var source = Path.Combine(root, name);
                    if (Directory.Exists(source))
                    {
                        CopyTree(source, Path.Combine(folder, name));
                    }
                }
                File.WriteAllText(Path.Combine(folder, "snapshot.meta"), "{\"snapshotId\":\"" + id + "\",\"phase\":\"pre_job\"}",
                    new UTF8Encoding(false));
                return id;
            }
            catch (Exception exception)
            {
                problem = "快照创建失败：" + exception.Message;
                return null;
            }
        }

        // Null when the snapshot exists, else the problem text.
        public static string VerifyExists(string root, string id)
        {
            return ValidId(id) && Directory.Exists(Path.Combine(Store(root), id)) ? null : "恢复点不存在或已被清理：" + id;
        }

        // Null on success, else the problem text; what was moved stays moved.
        public static string Restore(string root, string id)
        {
            try
            {
                if (!ValidId(id))
                {
                    throw new ArgumentException("恢复点不存在或已被清理：" + id);
                }
                var folder = Path.Combine(Store(root), id);
                var replaced = Path.Combine(Store(root), id + ".replaced");
                foreach (var name in TrackedFolders)
                {
                    var copy = Path.Combine(folder, name);
                    if (!Directory.Exists(copy))
                    {
                        continue;
                    }
                    var current = Path.Combine(root, name);
                    if (Directory.Exists(current))
                    {
                        Directory.CreateDirectory(replaced);
                        var parked = Path.Combine(replaced, name);
                        if (Directory.Exists(parked))
                        {
                            Directory.Delete(parked, true);
                        }
                        Directory.Move(current, parked);
                    }
                    CopyTree(copy, current);
                }
                return null;
            }
            catch (Exception exception)
            {
                return "恢复失败：" + exception.Message;
            }
        }

        private static void CopyTree(string source, string target)
        {
            Directory.CreateDirectory(target);
            foreach (var file in Directory.GetFiles(source))
            {
                File.Copy(file, Path.Combine(target, Path.GetFileName(file)), true);
            }
            foreach (var folder in Directory.GetDirectories(source))
            {
                CopyTree(folder, Path.Combine(target, Path.GetFileName(folder)));
            }
        }

        // A version-7 UUID: 48 bits of Unix milliseconds, then random bits with the version and
        // variant set.
        private static string NewUuidV7()
        {
            var bytes = new byte[16];
            using (var random = RandomNumberGenerator.Create())
            {
                random.GetBytes(bytes, 6, 10);
            }
            var millis = DateTimeOffset.UtcNow.ToUnixTimeMilliseconds();
            for (var i = 0; i < 6; i++)
            {
                bytes[i] = (byte)(millis >> (8 * (5 - i)));
            }
            bytes[6] = (byte)((bytes[6] & 0x0F) | 0x70);
            bytes[8] = (byte)((bytes[8] & 0x3F) | 0x80);
            var hex = string.Concat(bytes.Select(b => b.ToString("x2")));
            return hex.Substring(0, 8) + "-" + hex.Substring(8, 4) + "-" + hex.Substring(12, 4) + "-" + hex.Substring(16, 4) + "-" +
                   hex.Substring(20, 12);
        }
    }

    // The fingerprint of the open scene: its path, its dependency hash and the hierarchy with
    // names, active flags and component types.
    public static class ProjectFingerprint
    {
        public static string Compute()
        {
            var scene = SceneManager.GetActiveScene();
            if (!scene.IsValid())
            {
                return "no-scene";
            }
            var hash = string.IsNullOrEmpty(scene.path) ? "unsaved" : AssetDatabase.GetAssetDependencyHash(scene.path).ToString();
            var builder = new StringBuilder();
            builder.Append(scene.path).Append('|').Append(hash);
            foreach (var root in scene.GetRootGameObjects())
            {
                Describe(builder, root.transform);
            }
            return "v1:" + BridgeProjectFiles.Sha256Hex(Encoding.UTF8.GetBytes(builder.ToString()));
        }

        private static void Describe(StringBuilder builder, Transform transform)
        {
            var target = transform.gameObject;
            builder.Append('|').Append(transform.GetSiblingIndex()).Append(':').Append(target.name).Append(':')
                .Append(target.activeSelf ? '1' : '0');
            foreach (var component in target.GetComponents<Component>())
            {
                builder.Append(':').Append(component == null ? "missing" : component.GetType().FullName);
            }
            foreach (Transform child in transform)
            {
                Describe(builder, child);
            }
        }
    }
}
