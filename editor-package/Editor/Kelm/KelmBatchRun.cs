using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using UnityEditor;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // The plumbing of every Kelm batch run: reads the bridge command and the production request,
    // checks that both belong to this work project, lets the operation open (or make) the work
    // scene, checks the reviewed fingerprint, observes the scene around the operation's own
    // steps, and writes one result; any failure becomes the result's "kelm.production.failed".
    internal static class KelmBatchRun
    {
        private const string CompanyName = "TELVO";
        private const string ProductName = "TELVO Avatar Work";
        private const int MaxSources = 64;
        private const int MaxCandidatePreviews = 128;
        private const int AvatarPreviewSize = 512;
        private const int CandidatePreviewSize = 256;

        private static readonly KelmOperation[] Operations =
        {
            new KelmPrepare(), new KelmInspect(), new KelmAssemble(), new KelmSdkFix(), new KelmOutfitRemove(), new KelmOptimizer(),
            new KelmTextureImport(), new KelmTurntable(), new KelmFaceTrackingPatch(),
        };

        public static void Run()
        {
            var result = new KelmProductionResult();
            string resultPath = null;
            KelmOperation operation = null;
            try
            {
                resultPath = BridgeEntryPoint.SafeBridgePath(Argument("-telvoResult"));
                var requestPath = BridgeEntryPoint.SafeBridgePath(Argument("-telvoRequest"));
                var command = JsonUtility.FromJson<BridgeCommand>(File.ReadAllText(requestPath, Encoding.UTF8));
                if (command == null)
                {
                    throw new InvalidDataException("The Bridge command is empty.");
                }
                result.commandId = command.commandId ?? "";
                result.operation = command.operation ?? "";
                operation = Find(result.operation);
                var batch = Process(command, result);
                if (batch.Operation.ContinuesInEditor(batch, resultPath))
                {
                    return;
                }
                result.status = "succeeded";
            }
            catch (Exception exception)
            {
                result.status = "failed";
                result.diagnostics.Add(BridgeDiagnostic.Error("kelm.production.failed",
                    exception.GetType().Name + ": " + exception.Message));
            }
            KelmHelpers.LogStage("finishing");
            if (resultPath != null)
            {
                KelmHelpers.AtomicWrite(resultPath, JsonUtility.ToJson(result, true));
            }
            // An interactive-only operation has its own editor, which ends with it.
            if (Application.isBatchMode || (operation != null && operation.InteractiveOnly))
            {
                EditorApplication.Exit(result.status == "succeeded" ? 0 : 1);
            }
        }

        private static KelmOperation Find(string name)
        {
            return Operations.FirstOrDefault(operation => operation.Name == name);
        }

        private static string Argument(string name)
        {
            var arguments = Environment.GetCommandLineArgs();
            var index = Array.IndexOf(arguments, name);
            if (index < 0 || index + 1 >= arguments.Length)
            {
                throw new ArgumentException("Missing Bridge argument.");
            }
            return arguments[index + 1];
        }

        // The checks and the operation; throws on the first failure, returns the batch.
        private static KelmBatch Process(BridgeCommand command, KelmProductionResult result)
        {
            KelmHelpers.LogStage("bridge");
            var operation = CheckCommand(command);
            var root = KelmHelpers.ProjectRoot();
            var batch = new KelmBatch
            {
                Operation = operation, Command = command, Result = result, Root = root, Request = ReadRequest(command, root),
            };
            var request = batch.Request;
            operation.OpenScene(batch);
            if (operation.FingerprintBound)
            {
                CheckFingerprint(command);
            }
            BrandProject();

            var data = result.data;
            data.sdkSignedIn = KelmSdkReview.SdkSignedIn();
            data.editorVersion = Application.unityVersion;
            data.prefabs = KelmSceneObservation.Inspect(request);
            data.materialPaths = KelmSceneObservation.MaterialPaths(request);

            operation.BeforeObservation(batch);
            KelmSceneObservation.ObserveScene(request, result, null);
            operation.AfterObservation(batch);
            ObserveActiveAvatar(request, result);
            if (operation.KeepsObservedSelection && data.observedSelection == null)
            {
                throw new InvalidOperationException("The saved scene does not retain the verified Avatar relationships.");
            }
            if (operation.Reviewed)
            {
                data.sdkReview = KelmSdkReview.ReviewWithSdk(KelmHelpers.FindOwned(data.avatarGlobalObjectId), null);
            }
            operation.AfterReview(batch);
            data.projectFingerprint = ProjectFingerprint.Compute();
            operation.AfterFingerprint(batch);
            if (operation.RendersPreviews)
            {
                RenderPreviews(command, result, root, operation.CandidatePreviews);
            }
            return batch;
        }

        // The bridge command's own checks; answers its operation.
        private static KelmOperation CheckCommand(BridgeCommand command)
        {
            if (command.schemaVersion != 5 || string.IsNullOrEmpty(command.commandId) || string.IsNullOrEmpty(command.projectId))
            {
                throw new InvalidOperationException("KELM requires Bridge v5 and bound command/project identities.");
            }
            if (!KelmHelpers.SupportedEditors.Contains(Application.unityVersion))
            {
                throw new InvalidOperationException("Unsupported actual Editor version: " + Application.unityVersion);
            }
            var operation = Find(command.operation ?? "");
            if (operation == null)
            {
                throw new InvalidOperationException("Unknown KELM operation.");
            }
            if (operation.InteractiveOnly && Application.isBatchMode)
            {
                throw new InvalidOperationException("Creator patch menus require a dedicated interactive Editor session.");
            }
            if (command.dryRun != operation.DryRun)
            {
                throw new InvalidOperationException("Invalid operation write mode.");
            }
            return operation;
        }

        // The production request the command names, unchanged since it was hashed and bound to
        // this work project, with safe asset paths only.
        private static KelmProductionRequest ReadRequest(BridgeCommand command, string root)
        {
            var planRef = command.payload == null ? "" : command.payload.planRef ?? "";
            var planHash = command.payload == null ? "" : command.payload.planHash ?? "";
            var requestPath = BridgeEntryPoint.SafeBridgePath(Path.Combine(root, planRef));
            var requestBytes = File.ReadAllBytes(requestPath);
            if (KelmHelpers.Sha256Hex(requestBytes) != planHash)
            {
                throw new InvalidOperationException("Production request hash changed.");
            }
            var request = ParseRequest(new UTF8Encoding(false).GetString(requestBytes));
            if (request == null || request.schemaVersion != "0.1" || request.runId != command.projectId ||
                request.sources == null || request.sources.Count > MaxSources)
            {
                throw new InvalidOperationException("Production request binding is invalid.");
            }
            if (KelmHelpers.ReadRunMarker(root) != request.runId)
            {
                throw new InvalidOperationException("This is not the bound KELM work project.");
            }
            foreach (var source in request.sources)
            {
                if (source == null || source.assetPaths == null || !source.assetPaths.All(KelmHelpers.SafeAssetPath))
                {
                    throw new InvalidOperationException("A source contains an unsafe asset path.");
                }
            }
            return request;
        }

        private static void CheckFingerprint(BridgeCommand command)
        {
            var expected = command.expectedProjectFingerprint ?? "";
            if (expected.Length == 0 || expected != ProjectFingerprint.Compute())
            {
                throw new InvalidOperationException("The scene changed. Reinspect and review the plan.");
            }
        }

        // The work project builds under the system's company and product names.
        private static void BrandProject()
        {
            if (PlayerSettings.companyName != CompanyName || PlayerSettings.productName != ProductName)
            {
                PlayerSettings.companyName = CompanyName;
                PlayerSettings.productName = ProductName;
                AssetDatabase.SaveAssets();
            }
        }

        // The facts of the active avatar that every result reports beside the scene observation.
        private static void ObserveActiveAvatar(KelmProductionRequest request, KelmProductionResult result)
        {
            var data = result.data;
            data.textureMemory = KelmTextureMemory.Measure(data.avatarGlobalObjectId);
            data.outfitRemoval = KelmRemovalInventory.Observe(request, data);
            data.faceTracking = KelmFaceTracking.Observe(request, data.avatarGlobalObjectId);
            data.optimizerWarnings = KelmOptimizerWarnings.Observe(data);
            data.missingShaderMaterials = KelmSceneObservation.MissingShaderMaterials(request, data.avatarGlobalObjectId);
            if (data.missingShaderMaterials.Count > 0)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.shaders.missing",
                    data.missingShaderMaterials.Count + " materials use a shader that is not in the project."));
            }
        }

        // Reads the production request. Unity's reader fills absent records with empty ones, so a
        // record member that the text leaves out or sets to null is made absent here.
        private static KelmProductionRequest ParseRequest(string text)
        {
            var request = JsonUtility.FromJson<KelmProductionRequest>(text);
            if (request == null)
            {
                return null;
            }
            var present = JsonTopLevelMembers(text);
            if (!present.Contains("selection")) request.selection = null;
            if (!present.Contains("applyTarget")) request.applyTarget = null;
            if (!present.Contains("faceTrackingPatch")) request.faceTrackingPatch = null;
            if (!present.Contains("outfitRemoval")) request.outfitRemoval = null;
            if (!present.Contains("optimizer")) request.optimizer = null;
            if (request.applyTarget != null && string.IsNullOrEmpty(request.applyTarget.avatarGlobalObjectId))
            {
                request.applyTarget = null;
            }
            if (request.selection != null && request.selection.outfits != null)
            {
                foreach (var outfit in request.selection.outfits)
                {
                    if (outfit != null && outfit.fit != null && (outfit.fit.objects == null || outfit.fit.objects.Count == 0))
                    {
                        outfit.fit = null;
                    }
                }
            }
            return request;
        }

        // The names of the members of a JSON object whose value is not null. A text that is not
        // an object gives none.
        internal static HashSet<string> JsonTopLevelMembers(string text)
        {
            var members = new HashSet<string>(StringComparer.Ordinal);
            var at = SkipSpace(text, 0);
            if (at >= text.Length || text[at] != '{')
            {
                return members;
            }
            at = SkipSpace(text, at + 1);
            while (at < text.Length && text[at] == '"')
            {
                var keyEnd = SkipString(text, at);
                var key = Unescape(text.Substring(at + 1, Math.Max(0, keyEnd - at - 2)));
                at = SkipSpace(text, keyEnd);
                if (at >= text.Length || text[at] != ':')
                {
                    break;
                }
                at = SkipSpace(text, at + 1);
                if (string.CompareOrdinal(text, at, "null", 0, 4) != 0)
                {
                    members.Add(key);
                }
                at = SkipSpace(text, SkipValue(text, at));
                if (at < text.Length && text[at] == ',')
                {
                    at = SkipSpace(text, at + 1);
                }
            }
            return members;
        }

        // The text of a JSON string's contents with its escapes resolved.
        private static string Unescape(string raw)
        {
            var builder = new StringBuilder(raw.Length);
            for (var i = 0; i < raw.Length; i++)
            {
                var c = raw[i];
                if (c != '\\' || i + 1 >= raw.Length)
                {
                    builder.Append(c);
                    continue;
                }
                var e = raw[++i];
                switch (e)
                {
                    case 'n': builder.Append('\n'); break;
                    case 'r': builder.Append('\r'); break;
                    case 't': builder.Append('\t'); break;
                    case 'b': builder.Append('\b'); break;
                    case 'f': builder.Append('\f'); break;
                    case 'u':
                        int code;
                        if (i + 4 < raw.Length &&
                            int.TryParse(raw.Substring(i + 1, 4), NumberStyles.HexNumber, CultureInfo.InvariantCulture, out code))
                        {
                            builder.Append((char)code);
                            i += 4;
                        }
                        break;
                    default: builder.Append(e); break;
                }
            }
            return builder.ToString();
        }

        private static int SkipSpace(string text, int at)
        {
            while (at < text.Length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            {
                at++;
            }
            return at;
        }

        // The index just after the string that starts at `at`.
        private static int SkipString(string text, int at)
        {
            at++;
            while (at < text.Length && text[at] != '"')
            {
                at += text[at] == '\\' ? 2 : 1;
            }
            return Math.Min(at + 1, text.Length);
        }

        // The index just after the value that starts at `at`.
        private static int SkipValue(string text, int at)
        {
            var depth = 0;
            while (at < text.Length)
            {
                var c = text[at];
                if (c == '"')
                {
                    at = SkipString(text, at);
                    if (depth == 0)
                    {
                        return at;
                    }
                    continue;
                }
                if (c == '{' || c == '[')
                {
                    depth++;
                }
                else if (c == '}' || c == ']')
                {
                    if (depth == 0)
                    {
                        return at;
                    }
                    depth--;
                    if (depth == 0)
                    {
                        return at + 1;
                    }
                }
                else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'))
                {
                    return at;
                }
                at++;
            }
            return at;
        }

        // ---- Previews -----------------------------------------------------------------------

        // The avatar's still images and, when asked, one image of each candidate prefab, below
        // .telvo/previews/<command id>; a failure is a warning.
        private static void RenderPreviews(BridgeCommand command, KelmProductionResult result, string root, bool withCandidates)
        {
            KelmHelpers.LogStage("previews");
            var id = command.commandId ?? "";
            if (!KelmHelpers.PlainId(id, 160, true))
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.preview.failed", "Previews need a plain command identity."));
                return;
            }
            var relative = ".telvo/previews/" + id;
            var folder = Path.Combine(root, ".telvo", "previews", id);
            try
            {
                Directory.CreateDirectory(folder);
            }
            catch (Exception exception)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.preview.failed",
                    "The preview folder could not be created: " + exception.Message));
                return;
            }

            var failures = new List<string>();
            var avatar = KelmHelpers.FindOwned(result.data.avatarGlobalObjectId);
            if (avatar != null)
            {
                var names = new[] { "front", "side", "back" };
                var views = new List<BridgePreviewBake.View>();
                for (var i = 0; i < names.Length; i++)
                {
                    views.Add(new BridgePreviewBake.View { Path = Path.Combine(folder, names[i] + ".png"), Yaw = i * 90f });
                }
                try
                {
                    BridgePreviewBake.RenderStills(avatar, AvatarPreviewSize, views);
                    foreach (var name in names)
                    {
                        result.data.previews.Add(new KelmPreviewImage { view = name, path = relative + "/" + name + ".png" });
                    }
                }
                catch (Exception exception)
                {
                    failures.Add(avatar.name + ": " + exception.Message);
                }
            }
            if (withCandidates)
            {
                var candidates = result.data.prefabs;
                for (var i = 0; i < candidates.Count && i < MaxCandidatePreviews; i++)
                {
                    var candidate = candidates[i];
                    var file = "candidate-" + i.ToString("D3", CultureInfo.InvariantCulture) + ".png";
                    try
                    {
                        var prefab = AssetDatabase.LoadAssetAtPath<GameObject>(candidate.path);
                        if (prefab == null)
                        {
                            throw new InvalidOperationException("The prefab no longer loads.");
                        }
                        BridgePreviewBake.RenderStills(prefab, CandidatePreviewSize,
                            new List<BridgePreviewBake.View> { new BridgePreviewBake.View { Path = Path.Combine(folder, file), Yaw = 0f } });
                        candidate.preview = relative + "/" + file;
                    }
                    catch (Exception exception)
                    {
                        failures.Add(candidate.path + ": " + exception.Message);
                    }
                }
            }
            if (failures.Count > 0)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("kelm.preview.failed",
                    failures.Count + " preview images could not be rendered. First: " + failures[0]));
            }
        }
    }
}
