// The documents the editor package writes, default and filled, rendered with Unity's JSON rules
// into tests/fixtures/kelm-bridge/ for the system's readers and the fake Unity. The test fails
// when a fixture is stale; TELVO_UPDATE_FIXTURES=1 rewrites them.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using NUnit.Framework;
using Telvo.Editor.Bridge;

namespace Telvo.Editor.Tests
{
    [TestFixture]
    public class FixtureTests
    {
        private const string RunId = "run-7f3a";
        private const string CommandId = "run-7f3a-0192d1e4-7b2a-7c3d-8e4f-5a6b7c8d9e0f";
        private const string AvatarId = "GlobalObjectId_V1-2-3c5e9a0b1d2f4e6a8b7c9d0e1f2a3b4c-1200746532-0";
        private const string OutfitId = "GlobalObjectId_V1-2-3c5e9a0b1d2f4e6a8b7c9d0e1f2a3b4c-873442011-0";
        private const string SwitchId = "GlobalObjectId_V1-2-3c5e9a0b1d2f4e6a8b7c9d0e1f2a3b4c-55120934-0";

        private static readonly Dictionary<string, Func<string>> Documents = new Dictionary<string, Func<string>>
        {
            { "kelm-result.default.json", () => UnityJson.Write(new KelmProductionResult()) },
            { "kelm-result.filled.json", () => UnityJson.Write(FilledResult()) },
            { "bridge-result-v1.default.json", () => UnityJson.Write(new BridgeResult()) },
            { "bridge-result-v1.filled.json", () => UnityJson.Write(FilledBridgeResult(1)) },
            { "bridge-result-v4.default.json", () => BridgeResultJson.Serialize(new BridgeResult { schemaVersion = 4 }) },
            { "bridge-result-v4.filled.json", () => BridgeResultJson.Serialize(FilledBridgeResult(4)) },
            { "open-receipt.default.json", () => UnityJson.Write(new OpenReceipt()) },
            { "open-receipt.filled.json", () => UnityJson.Write(new OpenReceipt { runId = RunId, avatarSelected = true, sdkPanelRequested = true }) },
            { "close-receipt.default.json", () => UnityJson.Write(new CloseReceipt()) },
            { "close-receipt.filled.json", () => UnityJson.Write(FilledCloseReceipt()) },
            { "upload-progress.default.json", () => UnityJson.Write(new UploadLine()) },
            { "upload-progress.filled.json", () => UnityJson.Write(new UploadLine
                {
                    runId = RunId, uploadId = "upload-1", stage = "uploading", progress = 0.25f, status = "Uploading Avatar bundle",
                }) },
            { "upload-receipt.default.json", () => UnityJson.Write(new UploadReceipt()) },
            { "upload-receipt.filled.json", () => UnityJson.Write(FilledUploadReceipt()) },
            { "local-test-journal.default.json", () => UnityJson.Write(new LocalTestJournal()) },
            { "local-test-journal.filled.json", () => UnityJson.Write(new LocalTestJournal
                {
                    runId = RunId, testId = "test-1", avatarGlobalObjectId = AvatarId, blueprintId = "", hadPipeline = false,
                }) },
            { "local-test-progress.default.json", () => UnityJson.Write(new LocalTestLine()) },
            { "local-test-progress.filled.json", () => UnityJson.Write(new LocalTestLine
                {
                    runId = RunId, testId = "test-1", stage = "building", status = "",
                }) },
            { "local-test-receipt.default.json", () => UnityJson.Write(new LocalTestReceipt()) },
            { "local-test-receipt.filled.json", () => UnityJson.Write(FilledLocalTestReceipt()) },
            { "fit-changes.default.json", () => UnityJson.Write(new FitChangesFile()) },
            { "fit-changes.filled.json", () => UnityJson.Write(new FitChangesFile
                {
                    runId = RunId, writtenAt = "2025-03-01T09:30:15.1234567Z", fitChanges = { FitChange() },
                }) },
            { "fit-baseline.default.json", () => UnityJson.Write(new FitBaseline()) },
            { "fit-baseline.filled.json", () => UnityJson.Write(new FitBaseline
                {
                    runId = RunId,
                    garments =
                    {
                        new BaselineGarment
                        {
                            sourceId = "src-dress", ownerKey = "outfit-" + KelmHelpers.ShortHash("src-dress"),
                            objects = { FitObject("", 0f, 0f, 1f), FitObject("Armature/Hips", 0f, 0.5f, 1f) },
                        },
                    },
                }) },
            { "ownership.default.json", () => UnityJson.Write(new KelmOwnershipFile()) },
            { "ownership.filled.json", () => UnityJson.Write(FilledOwners()) },
            { "face-tracking-marker.default.json", () => UnityJson.Write(new FtMarker()) },
            { "face-tracking-marker.filled.json", () => UnityJson.Write(new FtMarker
                {
                    runId = RunId, commandId = CommandId, menuId = Menu().id, sourceId = Menu().sourceId, scriptPath = Menu().scriptPath,
                    menuPath = Menu().menuPath, appliedAt = "2025-03-01T09:40:00.0000000Z",
                }) },
        };

        private static string FixtureDir()
        {
            return Path.Combine(KelmHelpersTests.SourceDir(), "tests", "fixtures", "kelm-bridge");
        }

        private static IEnumerable<string> Names()
        {
            return Documents.Keys.OrderBy(name => name, StringComparer.Ordinal);
        }

        [TestCaseSource("Names")]
        public void FixtureIsCurrent(string name)
        {
            var path = Path.Combine(FixtureDir(), name);
            var text = Documents[name]();
            if (Environment.GetEnvironmentVariable("TELVO_UPDATE_FIXTURES") == "1")
            {
                Directory.CreateDirectory(FixtureDir());
                File.WriteAllText(path, text);
            }
            Assert.IsTrue(File.Exists(path), name + " is missing; run the tests with TELVO_UPDATE_FIXTURES=1");
            Assert.AreEqual(text, File.ReadAllText(path), name + " is stale; run the tests with TELVO_UPDATE_FIXTURES=1");
        }

        [Test]
        public void NoOtherFixtures()
        {
            var present = Directory.GetFiles(FixtureDir(), "*.json").Select(Path.GetFileName).OrderBy(name => name, StringComparer.Ordinal);
            CollectionAssert.AreEqual(Names(), present);
        }

        // ---- Filled documents ---------------------------------------------------------------

        private static BridgeResult FilledBridgeResult(int version)
        {
            var command = new BridgeCommand
            {
                schemaVersion = version, commandId = "cmd-1", operation = "execute_production_job", projectId = "project-1",
                payload = new BridgePayload { planHash = "sha256:" + new string('a', 64), planSchemaVersion = "0.3" },
            };
            var result = BridgeResult.Success(command);
            result.operation = "execute_production_job";
            result.changedPaths.Add("Assets/Outfit/Dress.prefab");
            result.diagnostics.Add(BridgeDiagnostic.Info("package.imported", "Unity Package 已完成受控导入。"));
            result.diagnostics.Add(BridgeDiagnostic.Warning("x.warning", "line \"one\"\nline two"));
            var data = result.data;
            data.projectFingerprint = "v1:" + new string('b', 64);
            data.projectFingerprintBefore = "v1:" + new string('c', 64);
            data.importedAssetPaths.Add("Assets/Outfit/Dress.prefab");
            data.commandFingerprint = "sha256:" + new string('d', 64);
            data.planHash = command.payload.planHash;
            data.snapshotId = "0192d1e4-7b2a-7c3d-8e4f-5a6b7c8d9e0f";
            data.instanceGlobalObjectId = OutfitId;
            data.steps.Add(new BridgeStep
            {
                kind = "install_modular_asset", status = "executed",
                resolvedSource = new BridgeResolvedSource { sourceKind = "original", artifactSha256 = new string('e', 64), warehouseItemId = "wh-1" },
            });
            data.steps.Add(new BridgeStep
            {
                kind = "attach_to_bone", status = "failed", warning = "",
                resolvedSource = new BridgeResolvedSource { sourceKind = "generated_vpm", artifactSha256 = new string('f', 64) },
            });
            data.steps.Add(new BridgeStep { kind = "set_object_active" });
            return result;
        }

        private static CloseReceipt FilledCloseReceipt()
        {
            return new CloseReceipt
            {
                runId = RunId, closeId = "0192d1e4-7b2a-7c3d-8e4f-5a6b7c8d9e0f", outcome = "saved", scenesSaved = true, assetsSaved = true,
                reason = "", detail = "",
            };
        }

        private static SdkReview Review()
        {
            return new SdkReview
            {
                state = "checked", platform = "pc", overall = "Medium",
                issues =
                {
                    new SdkIssue { level = "error", text = "Avatar has too many PhysBone components.", canFix = false },
                    new SdkIssue { level = "warning", text = "Texture import settings can be improved.", canFix = true },
                },
                stats = { new SdkStat { category = "PolyCount", rating = "Good", text = "Polygons: 48000 (Good)" } },
            };
        }

        private static UploadReceipt FilledUploadReceipt()
        {
            return new UploadReceipt
            {
                runId = RunId, uploadId = "upload-1", outcome = "succeeded", blueprintId = "avtr_0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
                firstUpload = true, sceneSaved = true, sdkSignIn = "telvo_session", canPublishAvatars = true,
                canPublishAvatarsObserved = true, sdkReview = Review(),
            };
        }

        private static LocalTestReceipt FilledLocalTestReceipt()
        {
            return new LocalTestReceipt
            {
                runId = RunId, testId = "test-1", outcome = "failed", reason = "validation", detail = "The Avatar failed validation.",
                errors = { "Avatar has no Animator.", "Descriptor view position is missing." }, canPublishAvatars = false,
                canPublishAvatarsObserved = true, sdkSignIn = "panel", sdkReview = Review(),
            };
        }

        private static FitObject FitObject(string path, float x, float rotationY, float scale)
        {
            return new FitObject
            {
                path = path,
                localPosition = new FitVec3 { x = x, y = 0.125f, z = -0.5f },
                localRotation = new FitQuat { x = 0f, y = rotationY, z = 0f, w = 1f },
                localScale = new FitVec3 { x = scale, y = scale, z = scale },
            };
        }

        private static FitChangeEntry FitChange()
        {
            return new FitChangeEntry
            {
                sourceId = "src-dress",
                moved = { FitObject("Armature/Hips/Skirt#2", 0.25f, 0f, 1.5f) },
                missing = { "Armature/Hips/Ribbon" },
            };
        }

        private static KelmOwnershipFile FilledOwners()
        {
            var hash = KelmHelpers.ShortHash("src-dress");
            return new KelmOwnershipFile
            {
                runId = RunId, activeAvatarKey = "",
                objects =
                {
                    new KelmOwnershipEntry { key = "avatar", globalObjectId = AvatarId, prefabGuid = "8f2e4d6c0b1a39587665544332211000" },
                    new KelmOwnershipEntry { key = "outfit-" + hash, globalObjectId = OutfitId, prefabGuid = "1a2b3c4d5e6f70819203a4b5c6d7e8f9" },
                    new KelmOwnershipEntry { key = "menu-" + hash, globalObjectId = SwitchId, prefabGuid = "menu" },
                },
            };
        }

        private static FtMenu Menu()
        {
            return new FtMenu
            {
                id = KelmFaceTracking.FtMenuId("src-ft", "Assets/Creator/Editor/FaceTracking.cs", "Creator/Face Tracking/Apply"),
                sourceId = "src-ft", scriptPath = "Assets/Creator/Editor/FaceTracking.cs", menuPath = "Creator/Face Tracking/Apply",
            };
        }

        private static KelmSelection Selection()
        {
            return new KelmSelection
            {
                avatarPrefab = "Assets/Avatar/Body.prefab",
                outfits =
                {
                    new KelmSelectedOutfit
                    {
                        sourceId = "src-dress", prefabPath = "Assets/Dress/Dress.prefab", mode = "merge_armature", toggleName = "Dress",
                        active = true, saved = true, group = "Clothes",
                    },
                },
            };
        }

        private static TextureMemoryReport TextureReport(string platform, string format, long bytes)
        {
            return new TextureMemoryReport
            {
                platform = platform, rank = KelmTextureMemory.TextureRank(bytes, platform), totalBytes = bytes, complete = true,
                textures =
                {
                    new TextureInfo
                    {
                        id = "4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f90:2800000", path = "Assets/Avatar/Textures/Body.png", format = format,
                        reason = "", width = 2048, height = 2048, faces = 1, maxSize = 2048, mipmap = true, known = true, editable = true,
                        estimatedBytes = bytes,
                    },
                },
            };
        }

        private static KelmProductionResult FilledResult()
        {
            var result = new KelmProductionResult { commandId = CommandId, operation = "kelm_assemble", status = "succeeded" };
            result.changedPaths.AddRange(new[] { KelmHelpers.ScenePath, KelmOwnership.OwnershipPath });
            result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.shaders.missing", "1 materials use a shader that is not in the project."));
            var data = result.data;
            data.editorVersion = "2022.3.22f1";
            data.projectFingerprint = "v1:" + new string('a', 64);
            data.avatarName = "Body";
            data.avatarGlobalObjectId = AvatarId;
            data.prefabs.Add(new KelmPrefabCandidate
            {
                sourceId = "src-body", path = "Assets/Avatar/Body.prefab", name = "Body", prefabGuid = "8f2e4d6c0b1a39587665544332211000",
                objectPaths = { "", "Armature", "Armature/Hips", "Body" }, isAvatar = true, hasSkinnedMesh = true,
                humanoidBones = { "Hips", "Spine", "Head" }, preview = ".telvo/previews/" + CommandId + "/candidate-000.png",
                parameterBudget = new ParameterBudget
                {
                    expressionParametersObserved = true,
                    expressionParameters = { new ParameterEntry { name = "Dress", bits = 1 } },
                    maComponents =
                    {
                        new ParameterComponent { path = "", parameters = { new ParameterEntry { name = "FT/v2/JawOpen", bits = 8, unique = true } } },
                    },
                    unresolvedPrefixConfigs = 1,
                },
                footprint = new Footprint
                {
                    triangles = 48000, materialSlots = 6, meshes = 3, skinnedMeshes = 2, textureBytes = 5592432, textureComplete = true,
                    meshBytes = 406000, meshComplete = true, physBones = 12, physBonesKnown = true,
                },
            });
            data.materialPaths.Add("Assets/Dress/Materials/Dress.mat");
            data.instances.Add(new KelmOutfitInstance
            {
                sourceId = "src-dress", prefabPath = "Assets/Dress/Dress.prefab", globalObjectId = OutfitId, binding = "merge_armature",
                bindingVerified = true, menuVerified = true, menuModified = true, exists = true, prefabMatches = true, bone = "",
                toggleName = "Dress", active = true,
            });
            data.sdkDescriptorRecognized = true;
            data.observedSelection = Selection();
            data.usedSourceIds.AddRange(new[] { "src-body", "src-dress" });
            data.avatars.Add(new KelmAvatarObservation
            {
                globalObjectId = AvatarId, name = "Body", activeTarget = true, observedSelection = Selection(),
                instances = data.instances, sdkDescriptorRecognized = true,
            });
            data.missingShaderMaterials.Add("Assets/Dress/Materials/Lace.mat");
            data.sdkSignedIn = "yes";
            foreach (var view in new[] { "front", "side", "back" })
            {
                data.previews.Add(new KelmPreviewImage { view = view, path = ".telvo/previews/" + CommandId + "/" + view + ".png" });
            }
            data.materialUse.Add(new KelmMaterialUse { owner = "src-dress", renderer = "Dress/Skirt", material = "Assets/Dress/Materials/Dress.mat" });
            data.sdkReview = Review();
            data.fitChanges.Add(FitChange());
            data.fitSkipped.Add(new FitSkipEntry { sourceId = "src-dress", paths = { "Armature/Hips/Ribbon" } });
            data.faceTracking = new FtFacts
            {
                observedAt = "2025-03-01T09:30:15.1234567Z", state = "observed", expressionParametersObserved = true,
                sourceSyncedParameterBits = 17,
                meshes =
                {
                    new FtMesh { renderer = "Body", blendShapeCount = 3, profiles = KelmFaceTracking.MatchFtProfiles(new[] { "jawOpen", "JawOpen", "Body_Big" }) },
                },
                parameters = { "FT/v2/JawOpen" },
                components = { "nadena.dev.modular_avatar.core.ModularAvatarParameters" },
                patchMenus = { Menu() },
            };
            data.textureMemory.Add(TextureReport("pc", "DXT5", 5592432));
            data.textureMemory.Add(TextureReport("android", "ASTC_4x4", 5592432));
            data.outfitRemoval.Add(new OutfitRemoval
            {
                sourceId = "src-dress", avatarGlobalObjectId = AvatarId,
                roots = { new RemovalRoot { kind = "outfit", globalObjectId = OutfitId }, new RemovalRoot { kind = "menu", globalObjectId = SwitchId } },
                objects =
                {
                    new RemovalObject { globalObjectId = SwitchId, path = "TELVO switch " + KelmHelpers.ShortHash("src-dress"), typeName = "UnityEngine.GameObject" },
                    new RemovalObject { globalObjectId = OutfitId, path = "Dress", typeName = "UnityEngine.GameObject", manual = false },
                },
            });
            data.optimizerReport = new OptimizerReport
            {
                state = "measured", enabled = true, measuredAt = "2025-03-01T09:31:00.0000000Z",
                before = new OptimizerMetrics { platform = "pc", overall = "Poor", triangles = 70000, meshes = 4, skinnedMeshes = 4 },
                after = new OptimizerMetrics { platform = "pc", overall = "Medium", triangles = 52000, meshes = 1, skinnedMeshes = 1 },
            };
            data.optimizerWarnings.Add("osc_gimmick_possible");
            return result;
        }
    }
}
