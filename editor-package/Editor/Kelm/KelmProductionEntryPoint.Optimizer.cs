// KelmOptimizerWarnings and the optimizer records; the file keeps the name it ships under.
using System;
using System.Collections.Generic;
using System.Linq;

namespace Telvo.Editor.Bridge
{
    // The Avatar Optimizer's records, and the warning every observation gives when an optimized
    // avatar shows face-tracking activity. The switch and its measurement are KelmOptimizer.
    internal static class KelmOptimizerWarnings
    {
        internal const string OptimizerTypeName = "Anatawa12.AvatarOptimizer.TraceAndOptimize";

        // "osc_gimmick_possible" when an optimized avatar shows face-tracking activity.
        public static List<string> Observe(KelmResultData data)
        {
            var warnings = new List<string>();
            var avatar = KelmHelpers.FindOwned(data.avatarGlobalObjectId);
            var optimizer = BridgeObjectLookup.FindType(OptimizerTypeName);
            var facts = data.faceTracking;
            if (avatar == null || optimizer == null || avatar.GetComponent(optimizer) == null || facts == null)
            {
                return warnings;
            }
            if (facts.manualReplayRequired || facts.state == "parameters_found" || facts.parameters.Count > 0 ||
                facts.components.Any(name => !name.StartsWith("nadena.dev.modular_avatar", StringComparison.Ordinal)))
            {
                warnings.Add("osc_gimmick_possible");
            }
            return warnings;
        }
    }

    [Serializable]
    public sealed class OptimizerRequest
    {
        public bool enabled;
    }

    [Serializable]
    public sealed class OptimizerMetrics
    {
        public string platform = "";
        public string overall = "";
        public List<SdkStat> stats = new List<SdkStat>();
        public long triangles;
        public int materialSlots;
        public int meshes;
        public int skinnedMeshes;
        public long textureBytes;
        public bool textureComplete;
        public long meshBytes;
        public bool meshComplete;
        public int physBones;
        public bool physBonesKnown;
    }

    [Serializable]
    public sealed class OptimizerReport
    {
        public string state = "not_run";
        public bool localMeasurementOnly = true;
        public bool enabled;
        public string measuredAt = "";
        public OptimizerMetrics before = new OptimizerMetrics();
        public OptimizerMetrics after = new OptimizerMetrics();
        public string detail = "";
    }
}
