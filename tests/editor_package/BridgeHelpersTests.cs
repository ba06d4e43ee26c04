// The base bridge's Unity-free rules: the bridge path check, manifest lines, extracted
// pathnames, the local package.json, the compact version-4 results and the pre-job snapshots.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using NUnit.Framework;
using Telvo.Editor.Bridge;

namespace Telvo.Editor.Tests
{
    [TestFixture]
    public class BridgeHelpersTests
    {
        private const string Root = "/work/project";

        [TestCase(".telvo/bridge/cmd.request.json", "/work/project/.telvo/bridge/cmd.request.json")]
        [TestCase(".telvo/bridge/sub/deep/cmd.json", "/work/project/.telvo/bridge/sub/deep/cmd.json")]
        [TestCase("/work/project/.telvo/bridge/cmd.json", "/work/project/.telvo/bridge/cmd.json")]
        [TestCase(".telvo/bridge/x/../cmd.json", "/work/project/.telvo/bridge/cmd.json")]
        [TestCase(".telvo/bridge", null)]
        [TestCase(".telvo/bridge/", null)]
        [TestCase(".telvo/bridge-old/cmd.json", null)]
        [TestCase(".telvo/bridge/../cmd.json", null)]
        [TestCase("/etc/passwd", null)]
        [TestCase("", null)]
        // Letter case separates folders on this file system; only Windows ignores it.
        [TestCase(".telvo/BRIDGE/cmd.json", null)]
        public void SafeBridgePathConfinesToTheBridgeFolder(string candidate, string expected)
        {
            if (expected == null)
            {
                var refused = Assert.Throws<UnauthorizedAccessException>(() => BridgeEntryPoint.SafeBridgePath(Root, candidate));
                Assert.AreEqual("桥接文件必须位于当前项目的 .telvo/bridge 目录中。", refused.Message);
            }
            else
            {
                Assert.AreEqual(expected, BridgeEntryPoint.SafeBridgePath(Root, candidate));
            }
        }

        [TestCase("sha256:AA  Assets/a.prefab", "Assets/a.prefab", "sha256:AA")]
        [TestCase("d1  a/asset\nd2  a/asset", "a/asset", "d2")]
        [TestCase("d1  a/asset\r\nd2  b/asset\r\n", "b/asset", "d2")]
        [TestCase("d1  dir/with  two spaces", "dir/with  two spaces", "d1")]
        [TestCase("d1 a/asset", "a/asset", null)]
        [TestCase("  a/asset", "a/asset", null)]
        [TestCase("", "a/asset", null)]
        public void ManifestLinesSplitAtTheFirstDoubleSpace(string text, string key, string digest)
        {
            var manifest = BridgePackageOperations.ParseManifest(text);
            string found;
            Assert.AreEqual(digest != null, manifest.TryGetValue(key, out found));
            Assert.AreEqual(digest, found);
        }

        [TestCase("Assets/Avatar/Body.prefab", true)]
        [TestCase("Packages/com.creator.kit/Runtime/a.cs", true)]
        [TestCase("Assets/../../outside.txt", false)]
        [TestCase("Assets/./a.prefab", false)]
        [TestCase("Assets//a.prefab", false)]
        [TestCase("Assets/", false)]
        [TestCase("Assets/a:b.prefab", false)]
        [TestCase("Assets/a\0.prefab", false)]
        [TestCase("ProjectSettings/x.asset", false)]
        [TestCase("assets/a.prefab", false)]
        public void ExtractedPathnamesStayInTheProject(string pathname, bool safe)
        {
            Assert.AreEqual(safe, BridgePackageOperations.SafeExtractedPathname(pathname));
        }

        [Test]
        public void LocalPackageJsonSortsDependenciesAndEscapesTexts()
        {
            var dependencies = new List<BridgePackageDependency>
            {
                new BridgePackageDependency { packageId = "com.z", version = "1.0.0" },
                new BridgePackageDependency { packageId = "com.a", version = ">=2 <3" },
            };
            Assert.AreEqual(
                "{\n  \"name\": \"com.creator.kit\",\n  \"displayName\": \"Kit \\\"A\\\" \\\\ B\\r\\n\",\n  \"version\": \"0.1.0\",\n" +
                "  \"unity\": \"2022.3\",\n  \"vpmDependencies\": {\"com.a\":\">=2 <3\",\"com.z\":\"1.0.0\"}\n}\n",
                BridgePackageOperations.LocalPackageJson("com.creator.kit", "Kit \"A\" \\ B\r\n", "0.1.0", dependencies));
            Assert.AreEqual(
                "{\n  \"name\": \"p.q.r\",\n  \"displayName\": \"P\",\n  \"version\": \"1\",\n  \"unity\": \"2022.3\",\n  \"vpmDependencies\": {}\n}\n",
                BridgePackageOperations.LocalPackageJson("p.q.r", "P", "1", new List<BridgePackageDependency>()));
        }

        private static BridgeResult Version4(string operation, string status)
        {
            var command = new BridgeCommand { schemaVersion = 4, commandId = "c-1", operation = operation, payload = new BridgePayload() };
            var result = status == "succeeded" ? BridgeResult.Success(command) : BridgeResult.Fail(command, "x.y", "m");
            result.diagnostics.Clear();
            return result;
        }

        private const string EmptyData =
            "{\"projectFingerprint\":\"\",\"projectFingerprintBefore\":\"\",\"avatarName\":\"\",\"outfitName\":\"\",\"basis\":\"\"," +
            "\"triangles\":0,\"materialSlots\":0,\"skinnedMeshRenderers\":0,\"bones\":0,\"recommendations\":[],\"importedAssetPaths\":[]," +
            "\"packageRoot\":\"\",\"loadedAssetPaths\":[],\"replayed\":false,\"dryRun\":false,\"steps\":[]}";

        [Test]
        public void CompactResultsLeaveOutEmptyOptionalMembers()
        {
            Assert.AreEqual(
                "{\"schemaVersion\":4,\"commandId\":\"c-1\",\"operation\":\"build_preview\",\"status\":\"succeeded\",\"changedPaths\":[]," +
                "\"diagnostics\":[],\"data\":" + EmptyData + "}",
                BridgeResultJson.Serialize(Version4("build_preview", "succeeded")));
        }

        [Test]
        public void CompactFailedProductionJobKeepsDataOnlyWithASnapshot()
        {
            var failed = Version4("execute_production_job", "failed");
            failed.data.planHash = "";
            Assert.AreEqual(
                "{\"schemaVersion\":4,\"commandId\":\"c-1\",\"operation\":\"execute_production_job\",\"status\":\"failed\"," +
                "\"changedPaths\":[],\"diagnostics\":[]}",
                BridgeResultJson.Serialize(failed));
            failed.data.snapshotId = "s-1";
            StringAssert.Contains("\"data\":{", BridgeResultJson.Serialize(failed));
            StringAssert.Contains("\"snapshotId\":\"s-1\"", BridgeResultJson.Serialize(failed));
        }

        [Test]
        public void CompactStepsAndTextsFollowUnitysEscapes()
        {
            var result = Version4("execute_production_job", "succeeded");
            result.changedPaths.Add("Assets/\"q\"\\b\n\u0001é");
            result.data.steps.Add(new BridgeStep
            {
                kind = "install_modular_asset",
                status = "executed",
                resolvedSource = new BridgeResolvedSource { sourceKind = "original", artifactSha256 = "ab" },
            });
            result.data.steps.Add(new BridgeStep { kind = "set_object_active" });
            var json = BridgeResultJson.Serialize(result);
            StringAssert.Contains("\"changedPaths\":[\"Assets/\\\"q\\\"\\\\b\\n\\u0001é\"]", json);
            StringAssert.Contains(
                "\"steps\":[{\"kind\":\"install_modular_asset\",\"status\":\"executed\",\"warning\":\"\"," +
                "\"resolvedSource\":{\"sourceKind\":\"original\",\"artifactSha256\":\"ab\"}}," +
                "{\"kind\":\"set_object_active\",\"status\":\"pending\",\"warning\":\"\"}]", json);
            StringAssert.DoesNotContain("\"planHash\"", json);
        }

        [TestCase("0192d1e4-7b2a-7c3d-8e4f-5a6b7c8d9e0f", true)]
        [TestCase("snap_1", true)]
        [TestCase("../Assets", false)]
        [TestCase("a/b", false)]
        [TestCase("", false)]
        public void SnapshotIdsArePlainNames(string id, bool valid)
        {
            Assert.AreEqual(valid, ProjectSnapshot.ValidId(id));
        }

        [Test]
        public void SnapshotsCopyAndRestoreTheTrackedFolders()
        {
            var root = TempTree.Make();
            try
            {
                TempTree.Write(root, "Assets/a.txt", "one");
                TempTree.Write(root, "ProjectSettings/p.asset", "settings");
                TempTree.Write(root, "Library/cache.bin", "cache");
                string problem;
                var id = ProjectSnapshot.Create(root, out problem);
                Assert.IsNull(problem);
                StringAssert.IsMatch("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$", id);
                var store = Path.Combine(root, ".telvo", "bridge", "snapshots", id);
                Assert.AreEqual("{\"snapshotId\":\"" + id + "\",\"phase\":\"pre_job\"}", File.ReadAllText(Path.Combine(store, "snapshot.meta")));
                Assert.IsFalse(Directory.Exists(Path.Combine(store, "Library")));
                Assert.IsNull(ProjectSnapshot.VerifyExists(root, id));

                TempTree.Write(root, "Assets/a.txt", "two");
                TempTree.Write(root, "Assets/new.txt", "new");
                TempTree.Write(root, "Packages/manifest.json", "{}");
                Assert.IsNull(ProjectSnapshot.Restore(root, id));
                Assert.AreEqual("one", File.ReadAllText(Path.Combine(root, "Assets", "a.txt")));
                Assert.IsFalse(File.Exists(Path.Combine(root, "Assets", "new.txt")));
                Assert.AreEqual("two", File.ReadAllText(Path.Combine(store + ".replaced", "Assets", "a.txt")));
                // The snapshot had no Packages copy: the project's folder stays as it is.
                Assert.AreEqual("{}", File.ReadAllText(Path.Combine(root, "Packages", "manifest.json")));
            }
            finally
            {
                Directory.Delete(root, true);
            }
        }

        [TestCase("missing-id", null)]
        [TestCase("../../Assets", "恢复失败：恢复点不存在或已被清理：../../Assets")]
        [TestCase("x/y", "恢复失败：恢复点不存在或已被清理：x/y")]
        public void UnknownOrUnsafeSnapshotsAreRefused(string id, string restoreProblem)
        {
            var root = TempTree.Make();
            try
            {
                TempTree.Write(root, ".telvo/bridge/snapshots/x/y/Assets/a.txt", "inside the store");
                Assert.AreEqual("恢复点不存在或已被清理：" + id, ProjectSnapshot.VerifyExists(root, id));
                Assert.AreEqual(restoreProblem, ProjectSnapshot.Restore(root, id));
                Assert.IsFalse(Directory.Exists(Path.Combine(root, "Assets")));
            }
            finally
            {
                Directory.Delete(root, true);
            }
        }
    }

    internal static class TempTree
    {
        public static string Make()
        {
            var root = Path.Combine(Path.GetTempPath(), "telvo-editor-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(root);
            return root;
        }

        public static void Write(string root, string relative, string text)
        {
            var path = Path.Combine(root, relative);
            Directory.CreateDirectory(Path.GetDirectoryName(path));
            File.WriteAllText(path, text);
        }
    }
}
