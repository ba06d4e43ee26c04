using System;
using System.Collections.Generic;
using System.Linq;
using UnityEditor;
using UnityEditor.SceneManagement;

namespace Telvo.Editor.Bridge
{
    // "kelm_sdk_fix": runs the SDK's Auto Fix for the issues the user chose, as the SDK lists
    // them now, and saves the work scene when any applied.
    internal sealed class KelmSdkFix : KelmOperation
    {
        public override string Name => "kelm_sdk_fix";

        public override bool FingerprintBound => true;

        public override bool Reviewed => true;

        public override void BeforeObservation(KelmBatch batch)
        {
            ApplySdkFixes(batch.Request, batch.Result);
        }

        private static void ApplySdkFixes(KelmProductionRequest request, KelmProductionResult result)
        {
            var wanted = new List<string>();
            foreach (var text in request.sdkFixes ?? new List<string>())
            {
                if (!string.IsNullOrEmpty(text) && !wanted.Contains(text))
                {
                    wanted.Add(text);
                }
            }
            if (wanted.Count == 0 || wanted.Count > KelmSdkReview.MaxSdkFixes || wanted.Any(text => text.Length > KelmSdkReview.MaxSdkText))
            {
                throw new InvalidOperationException("The SDK fix request is invalid.");
            }
            var avatar = RequireActiveAvatar(request);
            var applied = result.data.sdkFixesApplied;
            var failures = new List<string>();
            KelmSdkReview.ReviewWithSdk(avatar, (level, text, fix) =>
            {
                if (fix == null || !wanted.Contains(text) || applied.Contains(text))
                {
                    return;
                }
                try
                {
                    fix.DynamicInvoke();
                    applied.Add(text);
                }
                catch (Exception exception)
                {
                    failures.Add(KelmSdkReview.SdkText(text) + ": " + KelmSdkReview.Unwrap(exception).Message);
                }
            });
            var unavailable = wanted.Count - applied.Count - failures.Count;
            if (unavailable > 0)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.sdk.fix_unavailable",
                    unavailable + " chosen items no longer offer an SDK fix."));
            }
            foreach (var failure in failures.Take(KelmSdkReview.MaxSdkFixes))
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.sdk.fix_failed", failure));
            }
            if (applied.Count == 0)
            {
                return;
            }
            SaveWorkScene(avatar.scene, "Could not save the work scene.");
            result.changedPaths.Add(KelmHelpers.ScenePath);
        }
    }
}
