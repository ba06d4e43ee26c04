using System;
using System.Globalization;
using System.IO;

namespace Telvo.Editor.Bridge
{
    // "kelm_turntable": renders the finished avatar's turntable frames below
    // .telvo/turntables/<command id>.
    internal sealed class KelmTurntable : KelmOperation
    {
        private const string TurntableRoot = ".telvo/turntables";
        private const int TurntableFrameCount = 60;
        private const int TurntableSize = 512;

        public override string Name => "kelm_turntable";

        public override void AfterFingerprint(KelmBatch batch)
        {
            BakeTurntable(batch.Command, batch.Result, batch.Root);
        }

        private static void BakeTurntable(BridgeCommand command, KelmProductionResult result, string root)
        {
            var id = command.commandId ?? "";
            if (!KelmHelpers.PlainId(id, 160, true))
            {
                throw new InvalidOperationException("The turntable needs a plain command identity.");
            }
            var avatar = string.IsNullOrEmpty(result.data.avatarGlobalObjectId) ? null : KelmHelpers.FindOwned(result.data.avatarGlobalObjectId);
            if (avatar == null)
            {
                throw new InvalidOperationException("The finished Avatar is missing from the work scene. Check the work project again.");
            }
            var folder = TurntableRoot + "/" + id;
            var full = Path.Combine(root, ".telvo", "turntables", id);
            Directory.CreateDirectory(full);
            BridgePreviewBake.RenderTurntable(avatar, TurntableSize, TurntableFrameCount,
                i => Path.Combine(full, "frame-" + i.ToString("D2", CultureInfo.InvariantCulture) + ".png"));
            result.data.turntable = new TurntableFacts { folder = folder, frames = TurntableFrameCount, size = TurntableSize };
            result.changedPaths.Add(folder);
        }
    }
}
