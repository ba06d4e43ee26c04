// The Kelm entry point's Unity-free rules: texture sizes and ranks, path rules, face-tracking
// vocabularies, menu ids, SDK texts, failure reasons, close ids and expiry, switch groups, the
// temporary blueprint id, fit comparison and mesh buffer sizes.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Security.Cryptography;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading.Tasks;
using NUnit.Framework;
using Telvo.Editor.Bridge;

namespace Telvo.Editor.Tests
{
    [TestFixture]
    public class KelmHelpersTests
    {
        [TestCase(2048, 2048, true, "DXT5", 1, 5592432L)]
        [TestCase(2048, 2048, false, "DXT5", 1, 4194304L)]
        [TestCase(1000, 1000, false, "DXT1", 1, 500000L)]
        [TestCase(10, 10, false, "ASTC_5x5", 1, 64L)]
        [TestCase(11, 11, false, "ASTC_5x5", 1, 144L)]
        [TestCase(2, 2, false, "BC7", 1, 16L)]
        [TestCase(256, 256, false, "RGBA32", 6, 1572864L)]
        [TestCase(4, 1, true, "RGB24", 1, 21L)]
        [TestCase(16384, 1, false, "R8", 1, 16384L)]
        [TestCase(16385, 1, false, "R8", 1, -1L)]
        [TestCase(0, 16, false, "R8", 1, -1L)]
        [TestCase(16, 16, false, "R8", 2, -1L)]
        [TestCase(16, 16, false, "Unknown", 1, -1L)]
        [TestCase(16, 16, false, "PVRTC_RGB4", 1, -1L)]
        public void TextureBytesFollowTheDecodedSizeRules(int width, int height, bool mipmap, string format, int faces, long bytes)
        {
            Assert.AreEqual(bytes, KelmTextureMemory.TextureBytes(width, height, mipmap, format, faces));
        }

        [TestCase(41943040L, "pc", "excellent")]
        [TestCase(41943041L, "pc", "good")]
        [TestCase(157286400L, "pc", "poor")]
        [TestCase(157286401L, "pc", "very_poor")]
        [TestCase(10485760L, "android", "excellent")]
        [TestCase(18874368L, "android", "good")]
        [TestCase(26214401L, "android", "poor")]
        [TestCase(0L, "android", "excellent")]
        [TestCase(-1L, "pc", "unknown")]
        [TestCase(1L, "quest", "unknown")]
        public void TextureRanksTakeInclusiveUpperBounds(long bytes, string platform, string rank)
        {
            Assert.AreEqual(rank, KelmTextureMemory.TextureRank(bytes, platform));
        }

        // The editor's rank limits are the system's: read from its texture records header.
        [TestCase("kPcTextureRankLimits", "pc")]
        [TestCase("kAndroidTextureRankLimits", "android")]
        public void RankLimitsEqualTheSystemsTable(string constant, string platform)
        {
            var header = File.ReadAllText(Path.Combine(SourceDir(), "src", "orchestrator", "kelm_production", "texture_records.hpp"));
            var match = Regex.Match(header, constant + @"\[4\]\s*=\s*\{([^}]*)\}");
            Assert.IsTrue(match.Success, constant + " not found");
            var system = match.Groups[1].Value.Split(',').Select(text => long.Parse(text.Trim())).ToArray();
            CollectionAssert.AreEqual(system, platform == "pc" ? KelmTextureMemory.PcRankLimits : KelmTextureMemory.AndroidRankLimits);
        }

        [TestCase("ASTC_6x6", "pc", "Unknown")]
        [TestCase("ETC2_RGBA8", "pc", "Unknown")]
        [TestCase("EAC_R", "pc", "Unknown")]
        [TestCase("BC7", "android", "Unknown")]
        [TestCase("DXT5", "android", "Unknown")]
        [TestCase("DXT5", "pc", "DXT5")]
        [TestCase("ASTC_4x4", "android", "ASTC_4x4")]
        [TestCase("RGBA32", "android", "RGBA32")]
        public void ExpandedFormatsAreUnknownOnTheirOtherPlatform(string format, string platform, string expected)
        {
            Assert.AreEqual(expected, KelmTextureMemory.PlatformFormat(format, platform));
        }

        [TestCase("Assets/Avatar/Body.prefab", true)]
        [TestCase("Assets/a b/c.mat", true)]
        [TestCase("Assets/../x.prefab", false)]
        [TestCase("Assets/./x.prefab", false)]
        [TestCase("Assets//x.prefab", false)]
        [TestCase("Assets/x/", false)]
        [TestCase("Assets\\x.prefab", false)]
        [TestCase("Assets/c:x.prefab", false)]
        [TestCase("Assets/x\0.prefab", false)]
        [TestCase("Packages/x.prefab", false)]
        [TestCase("assets/x.prefab", false)]
        [TestCase("", false)]
        [TestCase(null, false)]
        public void SafeAssetPathsArePlainPathsBelowAssets(string path, bool safe)
        {
            Assert.AreEqual(safe, KelmHelpers.SafeAssetPath(path));
        }

        [TestCase("Assets/Avatar/a.mat", null, true)]
        [TestCase("Packages/com.creator.kit/a.mat", "{root}/Packages/com.creator.kit", true)]
        [TestCase("Packages/com.vrchat.base/a.asset", "/home/user/.cache/unity3d/com.vrchat.base@3.10.0", false)]
        [TestCase("Packages/com.missing/a.asset", null, false)]
        [TestCase("Packages/com.creator.kit/a.mat", "{root}/packages/com.creator.kit", false)]
        [TestCase("ProjectSettings/TagManager.asset", null, false)]
        [TestCase("", null, false)]
        public void ProjectAssetsAreAssetsAndEmbeddedPackages(string path, string packageFolder, bool expected)
        {
            const string root = "/work/project";
            var folder = packageFolder == null ? null : packageFolder.Replace("{root}", root);
            Assert.AreEqual(expected, KelmCloseJob.IsProjectAsset(path, root, ignored => folder));
        }

        [TestCase("Assets/Textures/a.png", true)]
        [TestCase("Assets/Textures/no-meta.png", false)]
        [TestCase("Assets/Textures/a.png.meta", false)]
        [TestCase("Assets/Linked/b.png", false)]
        [TestCase("Assets/Textures/../Textures/a.png", false)]
        [TestCase("Assets/Textures/missing.png", false)]
        public void SafeTextureFilesLieInTheProjectWithoutLinks(string path, bool safe)
        {
            var root = TempTree.Make();
            var outside = TempTree.Make();
            try
            {
                TempTree.Write(root, "Assets/Textures/a.png", "png");
                TempTree.Write(root, "Assets/Textures/a.png.meta", "meta");
                TempTree.Write(root, "Assets/Textures/no-meta.png", "png");
                TempTree.Write(outside, "b.png", "png");
                TempTree.Write(outside, "b.png.meta", "meta");
                MakeLink(Path.Combine(root, "Assets", "Linked"), outside);
                Assert.AreEqual(safe, KelmTextureMemory.SafeProjectFile(root, path));
            }
            finally
            {
                Directory.Delete(root, true);
                Directory.Delete(outside, true);
            }
        }

        [System.Runtime.InteropServices.DllImport("libc", SetLastError = true)]
        private static extern int symlink(string target, string link);

        // A symbolic link made by the system call itself: no child process for mono to wait on.
        private static void MakeLink(string link, string target)
        {
            Assert.AreEqual(0, symlink(target, link), "symlink " + link + " -> " + target + ": errno " +
                            System.Runtime.InteropServices.Marshal.GetLastWin32Error());
        }

        [TestCase(".telvo/previews/run-1/front.png", true)]
        [TestCase(".telvo/previews/run-1/missing.png", false)]
        [TestCase(".telvo/previews/../previews/run-1/front.png", false)]
        [TestCase(".telvo/Previews/run-1/front.png", false)]
        [TestCase("Assets/front.png", false)]
        [TestCase("", false)]
        public void FirstUploadThumbnailsComeFromThePreviews(string thumbnail, bool found)
        {
            var root = TempTree.Make();
            try
            {
                TempTree.Write(root, ".telvo/previews/run-1/front.png", "png");
                TempTree.Write(root, "Assets/front.png", "png");
                Assert.AreEqual(found, KelmUploadJob.ThumbnailFile(root, thumbnail) != null);
            }
            finally
            {
                Directory.Delete(root, true);
            }
        }

        [TestCase("{\"schemaVersion\":\"0.1\",\"selection\":null,\"optimizer\":{\"enabled\":true}}", "optimizer,schemaVersion")]
        [TestCase("{ \"a\" : [1, {\"b\": \"}\"}], \"c\\\"d\": \"x,y\", \"e\": 5 }", "a,c\"d,e")]
        [TestCase("{\"nested\":{\"optimizer\":1}}", "nested")]
        [TestCase("[1]", "")]
        [TestCase("", "")]
        public void RequestRecordsArePresentOnlyWhenTheTextHasThem(string json, string members)
        {
            var present = KelmBatchRun.JsonTopLevelMembers(json).OrderBy(name => name, StringComparer.Ordinal);
            Assert.AreEqual(members, string.Join(",", present));
        }

        [TestCase("abc", "ba7816bf8f01cfea")]
        [TestCase("", "e3b0c44298fc1c14")]
        public void ShortHashIsTheDigestsFirstEightBytes(string text, string hash)
        {
            Assert.AreEqual(hash, KelmHelpers.ShortHash(text));
        }

        [TestCase("arkit", 52, 0, 0)]
        [TestCase("unified", 0, 12, 0)]
        [TestCase("sranipal", 0, 0, 12)]
        [TestCase("mixed", 2, 1, 1)]
        [TestCase("none", 0, 0, 0)]
        public void FaceTrackingProfilesCountTheirVocabularies(string mesh, int arkit, int unified, int sranipal)
        {
            var shapes = new Dictionary<string, string[]>
            {
                { "arkit", VocabularyOf(0) },
                { "unified", VocabularyOf(1) },
                { "sranipal", VocabularyOf(2) },
                { "mixed", new[] { "jawOpen", "tongueOut", "JawOpen", "Jaw_Open", "jawopen", "Body" } },
                { "none", new string[0] },
            }[mesh];
            var profiles = KelmFaceTracking.MatchFtProfiles(shapes);
            CollectionAssert.AreEqual(new[] { "arkit52-v1", "unified-core12-v1", "sranipal-core12-v1" }, profiles.Select(p => p.id));
            CollectionAssert.AreEqual(new[] { 52, 12, 12 }, profiles.Select(p => p.referenceCount));
            CollectionAssert.AreEqual(new[] { arkit, unified, sranipal }, profiles.Select(p => p.matched.Count));
        }

        private static string[] VocabularyOf(int index)
        {
            var names = new[] { "Arkit52", "UnifiedCore12", "SranipalCore12" };
            return (string[])typeof(KelmFaceTracking).GetField(names[index], BindingFlags.NonPublic | BindingFlags.Static).GetValue(null);
        }

        [TestCase("FT/v2/JawOpen", true)]
        [TestCase("FT/EyeLid", true)]
        [TestCase("ft/EyeLid", false)]
        [TestCase("VRCFT/Blink", true)]
        [TestCase("Avatar/v2/Thing", true)]
        [TestCase("EyeTrackingActive", true)]
        [TestCase("LipTrackingActive", true)]
        [TestCase("FacialExpressionsDisabled", true)]
        [TestCase("jawOpen", true)]
        [TestCase("Tongue_LongStep2", true)]
        [TestCase("JawOpen", true)]
        [TestCase("jawopen", false)]
        [TestCase("Outfit/Toggle", false)]
        [TestCase("", false)]
        public void FaceTrackingParameterNames(string name, bool recognised)
        {
            Assert.AreEqual(recognised, KelmFaceTracking.FtParameterName(name));
        }

        [TestCase("src-1", "Assets/Creator/Editor/Patch.cs", "Creator/Face Tracking/Apply")]
        [TestCase("", "", "")]
        public void MenuIdsHashSourceScriptAndPath(string source, string script, string menu)
        {
            using (var sha = SHA256.Create())
            {
                var expected = string.Concat(sha.ComputeHash(Encoding.UTF8.GetBytes(source + "\n" + script + "\n" + menu)).Select(b => b.ToString("x2")));
                Assert.AreEqual(expected, KelmFaceTracking.FtMenuId(source, script, menu));
            }
            Assert.AreEqual("c00ba25d30dbf829376c3c775f295f8ad295ca2319c5d1f507817ab0bbcdf69e",
                KelmFaceTracking.FtMenuId("src-1", "Assets/Creator/Editor/Patch.cs", "Creator/Face Tracking/Apply"));
        }

        [TestCase("Creator/Face Tracking/Apply", true)]
        [TestCase("Tools/Creator FT", true)]
        [TestCase("Creator", false)]
        [TestCase("/Creator/Apply", false)]
        [TestCase("Creator//Apply", false)]
        [TestCase("Creator/Apply/", false)]
        [TestCase("Creator/Apply %g", false)]
        [TestCase("Creator/Apply #g", false)]
        [TestCase("Creator/Apply &g", false)]
        [TestCase("Creator/Apply _g", false)]
        [TestCase("Creator/Apply\tnow", false)]
        [TestCase("Window/Creator", false)]
        [TestCase("VRChat SDK/Creator", false)]
        [TestCase("CONTEXT/Transform/Creator", false)]
        public void OfferableMenuPaths(string path, bool offered)
        {
            Assert.AreEqual(offered, KelmFaceTracking.OfferableMenuPath(path));
        }

        [Test]
        public void MenuPathsLongerThan400CharactersAreNotOffered()
        {
            Assert.IsTrue(KelmFaceTracking.OfferableMenuPath("Creator/" + new string('a', 392)));
            Assert.IsFalse(KelmFaceTracking.OfferableMenuPath("Creator/" + new string('a', 393)));
        }

        [TestCase("  Fix the\r\n descriptor  ", "Fix the\n descriptor")]
        [TestCase("", "")]
        [TestCase(null, "")]
        public void SdkTextRemovesCarriageReturnsAndTrims(string text, string expected)
        {
            Assert.AreEqual(expected, KelmSdkReview.SdkText(text));
        }

        [TestCase(600, 600, false)]
        [TestCase(601, 600, true)]
        [TestCase(700, 600, true)]
        public void SdkTextKeepsAtMost600CodeUnits(int length, int kept, bool cut)
        {
            var text = KelmSdkReview.SdkText(new string('x', length));
            Assert.AreEqual(kept, text.Length);
            Assert.AreEqual(cut, text.EndsWith("\u2026", StringComparison.Ordinal));
        }

        [TestCase(typeof(ValidationException), "invalid", "validation")]
        [TestCase(typeof(CopyrightOwnershipAgreementException), "x", "agreement_declined")]
        [TestCase(typeof(OwnershipException), "You must AGREE to the terms", "agreement_declined")]
        [TestCase(typeof(OwnershipException), "not yours", "ownership")]
        [TestCase(typeof(BuildBlockedException), "no upload Permission", "no_publish_permission")]
        [TestCase(typeof(BuildBlockedException), "blocked", "build_blocked")]
        [TestCase(typeof(BuilderException), "x", "build")]
        [TestCase(typeof(UploadException), "Thumbnail required", "thumbnail_missing")]
        [TestCase(typeof(UploadException), "x", "upload")]
        [TestCase(typeof(BundleExistsException), "x", "upload")]
        [TestCase(typeof(ApiErrorException), "x", "upload")]
        [TestCase(typeof(ApiModeratedException), "bad THUMBNAIL", "thumbnail_missing")]
        [TestCase(typeof(TaskCanceledException), "x", "cancelled")]
        [TestCase(typeof(OperationCanceledException), "x", "cancelled")]
        [TestCase(typeof(InvalidOperationException), "x", "unknown")]
        public void ClassifyNamesTheInnermostException(Type type, string message, string reason)
        {
            var inner = (Exception)Activator.CreateInstance(type, message);
            var errors = new List<string>();
            Assert.AreEqual(reason, KelmEditorJob.Classify(inner, errors));
            Assert.AreEqual(reason, KelmEditorJob.Classify(new TargetInvocationException(new AggregateException(inner)), errors));
        }

        [Test]
        public void ValidationErrorsAreAddedUpTo32()
        {
            var exception = new ValidationException("invalid");
            exception.Errors.AddRange(new[] { "", null, "first" });
            exception.Errors.AddRange(Enumerable.Range(0, 40).Select(i => "error " + i));
            var errors = new List<string>();
            Assert.AreEqual("validation", KelmEditorJob.Classify(new TargetInvocationException(exception), errors));
            Assert.AreEqual(32, errors.Count);
            Assert.AreEqual("first", errors[0]);
            Assert.AreEqual("error 30", errors[31]);
        }

        [TestCase("0192d1e4-7b2a-7c3d-8e4f-5a6b7c8d9e0f", true)]
        [TestCase("run-1", true)]
        [TestCase("run_1", false)]
        [TestCase("run 1", false)]
        [TestCase("", false)]
        [TestCase(null, false)]
        public void CloseIdsArePlain(string id, bool plain)
        {
            Assert.AreEqual(plain, KelmCloseJob.PlainCloseId(id));
        }

        [Test]
        public void CloseIdsHaveAtMost100Characters()
        {
            Assert.IsTrue(KelmCloseJob.PlainCloseId(new string('a', 100)));
            Assert.IsFalse(KelmCloseJob.PlainCloseId(new string('a', 101)));
        }

        [TestCase("2025-01-01T00:02:00Z", true)]
        [TestCase("2025-01-01T00:02:00.123456789Z", true)]
        [TestCase("2025-01-01T00:02:00", true)]
        [TestCase("2025-01-01T09:02:00+09:00", true)]
        [TestCase("2025-01-01T00:03:00Z", true)]
        [TestCase("2025-01-01T00:03:01Z", false)]
        [TestCase("2025-01-01T00:10:00Z", false)]
        [TestCase("2025-01-01T00:00:00Z", false)]
        [TestCase("2024-12-31T23:59:00Z", false)]
        [TestCase("tomorrow", false)]
        [TestCase("", false)]
        public void CloseRequestsExpire(string expiresAt, bool usable)
        {
            var now = new DateTimeOffset(2025, 1, 1, 0, 0, 0, TimeSpan.Zero);
            Assert.AreEqual(usable, KelmCloseJob.CloseExpiryUsable(expiresAt, now));
        }

        [TestCase("", true)]
        [TestCase("Hats", true)]
        [TestCase("hair_long-2", true)]
        [TestCase("abcdefghijklmnopqrstuvwxyz012345", true)]
        [TestCase("abcdefghijklmnopqrstuvwxyz0123456", false)]
        [TestCase("two words", false)]
        [TestCase("帽子", false)]
        [TestCase(null, false)]
        public void SwitchGroups(string group, bool valid)
        {
            Assert.AreEqual(valid, KelmHelpers.ValidSwitchGroup(group));
        }

        [TestCase("recipe-1", true)]
        [TestCase("recipe-dress-b", true)]
        [TestCase("recipe-Dress", false)]
        [TestCase("recipe-", true)]
        [TestCase("recipes-1", false)]
        [TestCase("avatar-1", false)]
        [TestCase("recipe_1", false)]
        public void NewAvatarScopes(string key, bool valid)
        {
            Assert.AreEqual(valid, KelmAssemble.ValidNewAvatarKey(key));
        }

        [Test]
        public void NewAvatarScopesHaveAtMost60Characters()
        {
            Assert.IsTrue(KelmAssemble.ValidNewAvatarKey("recipe-" + new string('a', 53)));
            Assert.IsFalse(KelmAssemble.ValidNewAvatarKey("recipe-" + new string('a', 54)));
        }

        // The GUID's first three groups are the digest's first 8 bytes in reversed order within
        // each group; the last two are bytes 8 to 15 in order.
        [TestCase("run-1", "avtr_b2c09738-beaa-ffa4-68cc-3f889f5c3f0d")]
        [TestCase("", null)]
        public void LocalTestBlueprintIds(string runId, string expected)
        {
            byte[] d;
            using (var sha = SHA256.Create())
            {
                d = sha.ComputeHash(Encoding.UTF8.GetBytes("telvo-local-test/" + runId));
            }
            Func<int[], string> hex = indices => string.Concat(indices.Select(i => d[i].ToString("x2")));
            var built = "avtr_" + hex(new[] { 3, 2, 1, 0 }) + "-" + hex(new[] { 5, 4 }) + "-" + hex(new[] { 7, 6 }) + "-" +
                        hex(new[] { 8, 9 }) + "-" + hex(new[] { 10, 11, 12, 13, 14, 15 });
            Assert.AreEqual(built, KelmLocalTestJob.LocalTestBlueprintId(runId));
            if (expected != null)
            {
                Assert.AreEqual(expected, KelmLocalTestJob.LocalTestBlueprintId(runId));
            }
        }

        [TestCase("Bone", 1, 1, "Bone")]
        [TestCase("Bone", 2, 2, "Bone#2")]
        [TestCase("Bone#1", 1, 1, "Bone#1")]
        public void FitPathSegmentsNumberSharedNames(string name, int index, int count, string segment)
        {
            Assert.AreEqual(segment, KelmObjectPaths.PathSegment(name, index, count));
        }

        [TestCase("Bone#2", true, "Bone", 2)]
        [TestCase("Bone#12", true, "Bone", 12)]
        [TestCase("Bone", false, "Bone", 1)]
        [TestCase("Bone#", false, "Bone#", 1)]
        [TestCase("Bone#x1", false, "Bone#x1", 1)]
        [TestCase("Bone#0", false, "Bone#0", 1)]
        [TestCase("A#B#3", true, "A#B", 3)]
        public void FitPathSegmentsParse(string segment, bool indexed, string name, int index)
        {
            string parsedName;
            int parsedIndex;
            Assert.AreEqual(indexed, KelmObjectPaths.ParsePathSegment(segment, out parsedName, out parsedIndex));
            Assert.AreEqual(name, parsedName);
            Assert.AreEqual(index, parsedIndex);
        }

        [TestCase(0.00005, 0.0, 0.0, false)]
        [TestCase(0.0002, 0.0, 0.0, true)]
        [TestCase(0.0, 0.005, 0.0, false)]
        [TestCase(0.0, 0.02, 0.0, true)]
        [TestCase(0.0, 0.0, 0.00005, false)]
        [TestCase(0.0, 0.0, 0.0002, true)]
        [TestCase(0.0, 180.0, 0.0, true)]
        public void FitsMoveBeyondTheirThresholds(double offset, double degrees, double grow, bool moved)
        {
            var baseline = Fit(0.1f, 0f, 1f, 1f);
            var radians = degrees * Math.PI / 180;
            var current = Fit(0.1f + (float)offset, (float)Math.Sin(radians / 2), (float)Math.Cos(radians / 2), 1f + (float)grow);
            Assert.AreEqual(moved, KelmFits.Moved(baseline, current));
        }

        [Test]
        public void FitsCompareOnlyTheComponentsTheBaselineHas()
        {
            var baseline = new FitObject { path = "Hips", localRotation = Fit(0f, 0f, 1f, 1f).localRotation };
            Assert.IsFalse(KelmFits.Moved(baseline, Fit(5f, 0f, 1f, 3f)));
            Assert.AreEqual(180.0, KelmFits.AngleDegrees(new FitQuat { w = 1 }, new FitQuat { y = 1 }), 1e-9);
            Assert.AreEqual(0.0, KelmFits.AngleDegrees(new FitQuat { w = 1 }, new FitQuat { w = -1 }), 1e-9);
        }

        private static FitObject Fit(float x, float rotationY, float rotationW, float scale)
        {
            return new FitObject
            {
                path = "",
                localPosition = new FitVec3 { x = x },
                localRotation = new FitQuat { y = rotationY, w = rotationW },
                localScale = new FitVec3 { x = scale, y = 1, z = 1 },
            };
        }

        [TestCase("Float32", 4)]
        [TestCase("SInt32", 4)]
        [TestCase("UInt32", 4)]
        [TestCase("Float16", 2)]
        [TestCase("UNorm16", 2)]
        [TestCase("SNorm16", 2)]
        [TestCase("UInt16", 2)]
        [TestCase("SInt16", 2)]
        [TestCase("UNorm8", 1)]
        [TestCase("SInt8", 1)]
        public void VertexAttributeSizes(string format, int bytes)
        {
            Assert.AreEqual(bytes, KelmFootprint.VertexAttributeSize(format));
        }

        [Test]
        public void MeshBytesAreVerticesTimesStrideAndIndices()
        {
            // Position, normal and tangent as 32-bit floats (3, 3 and 4 components), 16-bit indices.
            var stride = KelmFootprint.VertexAttributeSize("Float32") * (3 + 3 + 4);
            Assert.AreEqual(406000L, KelmFootprint.MeshBufferBytes(stride, 10000, 3000, 2));
        }

        internal static string SourceDir()
        {
            var dir = Environment.GetEnvironmentVariable("TELVO_SOURCE_DIR");
            Assert.IsFalse(string.IsNullOrEmpty(dir), "TELVO_SOURCE_DIR names the source tree");
            return dir;
        }
    }

    // Exceptions named like the VRChat SDK's, which Classify knows only by their simple names.
    public class ValidationException : Exception
    {
        public readonly List<string> Errors = new List<string>();
        public ValidationException(string message) : base(message) { }
    }

    public class CopyrightOwnershipAgreementException : Exception
    {
        public CopyrightOwnershipAgreementException(string message) : base(message) { }
    }

    public class OwnershipException : Exception
    {
        public OwnershipException(string message) : base(message) { }
    }

    public class BuildBlockedException : Exception
    {
        public BuildBlockedException(string message) : base(message) { }
    }

    public class BuilderException : Exception
    {
        public BuilderException(string message) : base(message) { }
    }

    public class UploadException : Exception
    {
        public UploadException(string message) : base(message) { }
    }

    public class BundleExistsException : Exception
    {
        public BundleExistsException(string message) : base(message) { }
    }

    public class ApiErrorException : Exception
    {
        public ApiErrorException(string message) : base(message) { }
    }

    public class ApiModeratedException : Exception
    {
        public ApiModeratedException(string message) : base(message) { }
    }
}
