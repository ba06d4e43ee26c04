#if UNITY_EDITOR
// KelmTextureMemory and its records; the file keeps the name it ships under.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using UnityEditor;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // Decoded texture memory of the active avatar on PC and Android with its rank, and what
    // decides whether KelmTextureImport may change a texture.
    internal static class KelmTextureMemory
    {
        internal const int MaxTextures = 2048;
        private const int MaxTextureSide = 16384;
        private const long MiB = 1048576;

        // Rank upper bounds (inclusive) from "excellent" to "poor"; above them "very_poor".
        internal static readonly long[] PcRankLimits = { 40 * MiB, 75 * MiB, 110 * MiB, 150 * MiB };
        internal static readonly long[] AndroidRankLimits = { 10 * MiB, 18 * MiB, 25 * MiB, 40 * MiB };
        private static readonly string[] RankWords = { "excellent", "good", "medium", "poor" };

        // Block width, block height and bytes per block (a pixel is a 1 x 1 block).
        private sealed class BlockFormat
        {
            public int Width;
            public int Height;
            public int Bytes;
        }

        private static readonly Dictionary<string, BlockFormat> BlockFormats = MakeBlockFormats();

        private static Dictionary<string, BlockFormat> MakeBlockFormats()
        {
            var formats = new Dictionary<string, BlockFormat>(StringComparer.Ordinal);
            Action<int, int, int, string[]> add = (width, height, bytes, names) =>
            {
                foreach (var name in names)
                {
                    formats[name] = new BlockFormat { Width = width, Height = height, Bytes = bytes };
                }
            };
            add(4, 4, 8, new[] { "DXT1", "DXT1Crunched", "BC4", "ETC_RGB4", "ETC_RGB4Crunched", "ETC2_RGB", "ETC2_RGBA1", "EAC_R", "EAC_R_SIGNED" });
            add(4, 4, 16, new[]
            {
                "DXT5", "DXT5Crunched", "BC5", "BC6H", "BC7", "ETC2_RGBA8", "ETC2_RGBA8Crunched", "EAC_RG", "EAC_RG_SIGNED", "ASTC_4x4",
                "ASTC_RGB_4x4", "ASTC_RGBA_4x4",
            });
            add(5, 5, 16, new[] { "ASTC_5x5" });
            add(6, 6, 16, new[] { "ASTC_6x6" });
            add(8, 8, 16, new[] { "ASTC_8x8" });
            add(10, 10, 16, new[] { "ASTC_10x10" });
            add(12, 12, 16, new[] { "ASTC_12x12" });
            add(1, 1, 1, new[] { "Alpha8", "R8" });
            add(1, 1, 2, new[] { "RGB16", "RGBA16", "ARGB16", "R16", "RHalf", "RG16" });
            add(1, 1, 3, new[] { "RGB24" });
            add(1, 1, 4, new[] { "RGBA32", "ARGB32", "BGRA32", "RFloat", "RGHalf" });
            add(1, 1, 8, new[] { "RGBAHalf", "RGFloat" });
            add(1, 1, 16, new[] { "RGBAFloat" });
            return formats;
        }

        // Decoded bytes of a texture, whole blocks per side, every mip level down to 1 x 1 when
        // it has mipmaps; -1 when the rules cannot size it.
        internal static long TextureBytes(int width, int height, bool mipmap, string format, int faces)
        {
            BlockFormat block;
            if (format == null || !BlockFormats.TryGetValue(format, out block) || (faces != 1 && faces != 6) ||
                width <= 0 || height <= 0 || width > MaxTextureSide || height > MaxTextureSide)
            {
                return -1;
            }
            long total = 0;
            long w = width, h = height;
            while (true)
            {
                total += (w + block.Width - 1) / block.Width * ((h + block.Height - 1) / block.Height) * block.Bytes * faces;
                if (!mipmap || (w == 1 && h == 1))
                {
                    return total;
                }
                w = Math.Max(1, w / 2);
                h = Math.Max(1, h / 2);
            }
        }

        // The rank word of a decoded total on "pc" or "android".
        internal static string TextureRank(long bytes, string platform)
        {
            if (bytes < 0 || (platform != "pc" && platform != "android"))
            {
                return "unknown";
            }
            var limits = platform == "android" ? AndroidRankLimits : PcRankLimits;
            for (var i = 0; i < limits.Length; i++)
            {
                if (bytes <= limits[i])
                {
                    return RankWords[i];
                }
            }
            return "very_poor";
        }

        internal static string BuildTargetName(string platform)
        {
            return platform == "android" ? "Android" : "Standalone";
        }

        internal static bool PowerOfTwo(int value)
        {
            return value > 0 && (value & (value - 1)) == 0;
        }

        // One texture's entry for a platform, as the import rules decide it.
        public static void FillTextureInfo(Texture texture, string platform, HashSet<Texture> shared, TextureInfo info)
        {
            var path = AssetDatabase.GetAssetPath(texture) ?? "";
            string guid;
            long localId;
            info.id = AssetDatabase.TryGetGUIDAndLocalFileIdentifier(texture, out guid, out localId) && !string.IsNullOrEmpty(guid)
                ? guid + ":" + localId
                : "generated:" + texture.GetInstanceID();
            info.path = path;
            info.width = texture.width;
            info.height = texture.height;
            info.format = "Unknown";
            info.reason = "unsupported_texture";
            info.faces = 1;

            var texture2D = texture as Texture2D;
            var cube = texture as Cubemap;
            if (texture2D != null)
            {
                var importer = AssetImporter.GetAtPath(path) as TextureImporter;
                if (importer != null && importer.textureShape == TextureImporterShape.Texture2D)
                {
                    int width, height;
                    importer.GetSourceTextureWidthAndHeight(out width, out height);
                    var settings = importer.GetPlatformTextureSettings(BuildTargetName(platform));
                    info.maxSize = settings.overridden ? settings.maxTextureSize : importer.maxTextureSize;
                    info.mipmap = importer.mipmapEnabled;
                    var format = settings.overridden ? settings.format : importer.GetDefaultPlatformTextureSettings().format;
                    if (format == TextureImporterFormat.Automatic)
                    {
                        format = importer.GetAutomaticFormat(BuildTargetName(platform));
                    }
                    var formatName = format.ToString();
                    var powers = PowerOfTwo(width) && PowerOfTwo(height);
                    if (powers)
                    {
                        while (Math.Max(width, height) > info.maxSize && Math.Max(width, height) > 1)
                        {
                            width = Math.Max(1, width / 2);
                            height = Math.Max(1, height / 2);
                        }
                        info.format = formatName;
                    }
                    info.width = width;
                    info.height = height;
                    if (shared.Contains(texture))
                    {
                        info.reason = "shared_with_other_avatar";
                    }
                    else if (!powers)
                    {
                        info.reason = "non_power_of_two";
                    }
                    else if (importer.textureType != TextureImporterType.Default || !importer.sRGBTexture ||
                             importer.filterMode == FilterMode.Point || formatName.Contains("Half") || formatName.Contains("Float") ||
                             formatName.Contains("HDR") || formatName == "BC6H" ||
                             path.EndsWith(".exr", StringComparison.OrdinalIgnoreCase) || path.EndsWith(".hdr", StringComparison.OrdinalIgnoreCase))
                    {
                        info.reason = "specialized_texture";
                    }
                    else if (!SafeTextureFile(path) || AssetDatabase.LoadMainAssetAtPath(path) != texture)
                    {
                        info.reason = "read_only_texture";
                    }
                    else
                    {
                        info.reason = "";
                    }
                }
                else
                {
                    info.format = texture2D.format.ToString();
                    info.mipmap = texture2D.mipmapCount > 1;
                    info.reason = "no_texture_importer";
                }
            }
            else if (cube != null)
            {
                info.faces = 6;
                info.mipmap = cube.mipmapCount > 1;
                var buildsAndroid = EditorUserBuildSettings.activeBuildTarget == BuildTarget.Android;
                info.format = buildsAndroid == (platform == "android") ? cube.format.ToString() : "Unknown";
            }

            info.format = PlatformFormat(info.format, platform);
            var bytes = TextureBytes(info.width, info.height, info.mipmap, info.format, info.faces);
            info.known = bytes >= 0;
            info.estimatedBytes = info.known ? bytes : 0;
            if (!info.known && info.reason.Length == 0)
            {
                info.reason = "unsupported_format";
            }
            info.editable = info.known && info.reason.Length == 0;
        }

        // A mobile format on PC or a desktop format on Android is expanded by Unity: its
        // compressed size is not that platform's memory.
        internal static string PlatformFormat(string format, string platform)
        {
            var mobile = format.StartsWith("ASTC", StringComparison.Ordinal) || format.StartsWith("ETC", StringComparison.Ordinal) ||
                         format.StartsWith("EAC", StringComparison.Ordinal);
            var desktop = format.StartsWith("BC", StringComparison.Ordinal) || format.StartsWith("DXT", StringComparison.Ordinal);
            return (mobile && platform == "pc") || (desktop && platform == "android") ? "Unknown" : format;
        }

        // Whether a texture file may be changed: a plain asset path whose file and .meta lie in
        // the project, exist, are reached through no link or junction, and are open for edit.
        public static bool SafeTextureFile(string path)
        {
            return SafeProjectFile(KelmHelpers.ProjectRoot(), path) && AssetDatabase.IsOpenForEdit(path);
        }

        internal static bool SafeProjectFile(string root, string path)
        {
            if (!KelmHelpers.SafeAssetPath(path) || path.EndsWith(".meta", StringComparison.OrdinalIgnoreCase))
            {
                return false;
            }
            var project = Path.GetFullPath(root).TrimEnd(Path.DirectorySeparatorChar);
            foreach (var file in new[] { path, path + ".meta" })
            {
                var full = Path.GetFullPath(Path.Combine(project, file));
                if (!BridgeEntryPoint.IsBelow(project, full) || !File.Exists(full))
                {
                    return false;
                }
                for (var current = full; current.Length >= project.Length; current = Path.GetDirectoryName(current))
                {
                    var attributes = current == full ? File.GetAttributes(current) : new DirectoryInfo(current).Attributes;
                    if ((attributes & FileAttributes.ReparsePoint) != 0)
                    {
                        return false;
                    }
                    if (current.Length == project.Length)
                    {
                        break;
                    }
                }
            }
            return true;
        }

        internal static List<Texture> TexturesOf(GameObject target)
        {
            return EditorUtility.CollectDependencies(new UnityEngine.Object[] { target }).OfType<Texture>()
                .Where(texture => texture != null).Distinct()
                .OrderBy(texture => AssetDatabase.GetAssetPath(texture) ?? "", StringComparer.Ordinal)
                .ThenBy(texture => texture.name, StringComparer.Ordinal)
                .ToList();
        }

        // The two reports ("pc", then "android") of the active avatar; none without it.
        public static List<TextureMemoryReport> Measure(string avatarGlobalObjectId)
        {
            var reports = new List<TextureMemoryReport>();
            var avatar = KelmHelpers.FindOwned(avatarGlobalObjectId);
            if (avatar == null)
            {
                return reports;
            }
            var textures = TexturesOf(avatar);
            if (textures.Count > MaxTextures)
            {
                throw new InvalidOperationException("The texture inventory exceeds its supported limit.");
            }
            var shared = new HashSet<Texture>();
            var descriptor = KelmHelpers.AvatarDescriptorType();
            if (descriptor != null)
            {
                foreach (var root in avatar.scene.GetRootGameObjects())
                {
                    foreach (var other in root.GetComponentsInChildren(descriptor, true))
                    {
                        if (other.gameObject != avatar)
                        {
                            shared.UnionWith(EditorUtility.CollectDependencies(new UnityEngine.Object[] { other.gameObject }).OfType<Texture>());
                        }
                    }
                }
            }
            foreach (var platform in new[] { "pc", "android" })
            {
                var report = new TextureMemoryReport { platform = platform };
                foreach (var texture in textures)
                {
                    var info = new TextureInfo();
                    FillTextureInfo(texture, platform, shared, info);
                    report.textures.Add(info);
                    report.totalBytes += info.estimatedBytes;
                }
                report.complete = report.textures.All(info => info.known);
                report.rank = report.complete ? TextureRank(report.totalBytes, platform) : "unknown";
                reports.Add(report);
            }
            return reports;
        }
    }

    [Serializable]
    public sealed class TextureInfo
    {
        public string id = "";
        public string path = "";
        public string format = "";
        public string reason = "";
        public int width;
        public int height;
        public int faces;
        public int maxSize;
        public bool mipmap;
        public bool known;
        public bool editable;
        public long estimatedBytes;
    }

    [Serializable]
    public sealed class TextureMemoryReport
    {
        public string platform = "";
        public string rank = "";
        public List<TextureInfo> textures = new List<TextureInfo>();
        public long totalBytes;
        public bool complete;
    }

    [Serializable]
    public sealed class TextureImportChange
    {
        public string path = "";
        public string platform = "";
        public string format = "";
        public int maxSize;
    }
}
#endif
