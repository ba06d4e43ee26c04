using System;
using System.Collections.Generic;
using System.Linq;
using UnityEditor;

namespace Telvo.Editor.Bridge
{
    // "kelm_texture_import": the reviewed import changes that shrink or recompress textures of
    // the active avatar, each checked against a fresh texture memory report.
    internal sealed class KelmTextureImport : KelmOperation
    {
        private const int MaxTextureChanges = 2048;

        public override string Name => "kelm_texture_import";

        public override bool FingerprintBound => true;

        public override bool Reviewed => true;

        public override bool RendersPreviews => false;

        // The changes need the observed avatar; the result then reports the scene as changed.
        public override void AfterObservation(KelmBatch batch)
        {
            ApplyTextureImports(batch.Request, batch.Result);
            KelmSceneObservation.ObserveScene(batch.Request, batch.Result, null);
        }

        // Applies the reviewed import changes: all are checked before the first importer changes.
        private static void ApplyTextureImports(KelmProductionRequest request, KelmProductionResult result)
        {
            var changes = request.textureChanges ?? new List<TextureImportChange>();
            if (changes.Count == 0 || changes.Count > MaxTextureChanges || changes.Any(change => change == null) ||
                changes.Select(change => change.path).Distinct(StringComparer.Ordinal).Count() != changes.Count)
            {
                throw new InvalidOperationException("Choose distinct reviewed texture paths.");
            }
            var reports = KelmTextureMemory.Measure(result.data.avatarGlobalObjectId);
            var formats = new List<TextureImporterFormat>();
            foreach (var change in changes)
            {
                var report = reports.FirstOrDefault(r => r.platform == change.platform);
                var info = report == null ? null : report.textures.FirstOrDefault(t => t.path == change.path && t.editable);
                var target = change.platform == "android" ? "ASTC_4x4" : "BC7";
                var size = change.maxSize;
                var named = Enum.GetNames(typeof(TextureImporterFormat)).Contains(change.format ?? "");
                if (info == null || !KelmTextureMemory.SafeTextureFile(change.path) || !KelmTextureMemory.PowerOfTwo(size) || size < 32 || size > info.maxSize ||
                    (size < 512 && size != info.maxSize) || !named || (change.format != info.format && change.format != target))
                {
                    throw new InvalidOperationException("Texture import change is outside the reviewed safe scope.");
                }
                formats.Add((TextureImporterFormat)Enum.Parse(typeof(TextureImporterFormat), change.format));
            }
            for (var i = 0; i < changes.Count; i++)
            {
                var change = changes[i];
                var importer = (TextureImporter)AssetImporter.GetAtPath(change.path);
                var settings = importer.GetPlatformTextureSettings(KelmTextureMemory.BuildTargetName(change.platform));
                settings.overridden = true;
                settings.maxTextureSize = change.maxSize;
                settings.format = formats[i];
                if (change.format == "BC7" || change.format == "ASTC_4x4")
                {
                    settings.crunchedCompression = false;
                }
                importer.SetPlatformTextureSettings(settings);
                importer.SaveAndReimport();
                result.changedPaths.Add(change.path + ".meta");
            }
        }
    }
}
