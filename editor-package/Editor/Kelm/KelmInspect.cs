namespace Telvo.Editor.Bridge
{
    // "kelm_inspect": observes the sources and the work scene without changing them, with a
    // preview of every candidate prefab.
    internal sealed class KelmInspect : KelmOperation
    {
        public override string Name => "kelm_inspect";

        public override bool DryRun => true;

        public override bool Reviewed => true;

        public override bool CandidatePreviews => true;
    }
}
