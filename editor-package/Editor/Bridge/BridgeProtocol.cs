using System;
using System.Collections.Generic;

namespace Telvo.Editor.Bridge
{
    // The command file of a batch bridge run, as the system writes it.
    [Serializable]
    public sealed class BridgeCommand
    {
        public int schemaVersion = 1;
        public string commandId = "";
        public string operation = "";
        public string projectId = "";
        public bool dryRun;
        public string expectedProjectFingerprint = "";
        public BridgePayload payload;
    }

    // Parameters of a command; each operation reads only its own fields.
    [Serializable]
    public sealed class BridgePayload
    {
        public string avatarGlobalObjectId = "";
        public string avatarArmatureGlobalObjectId = "";
        public string outfitGlobalObjectId = "";
        public string outfitArmatureGlobalObjectId = "";
        public string toggleName = "";
        public string sourcePackagePath = "";
        public string sourcePackageSha256 = "";
        public string manifestSha256 = "";
        public string packageId = "";
        public string packageDisplayName = "";
        public string packageVersion = "";
        public List<BridgePackageDependency> packageDependencies = new List<BridgePackageDependency>();
        public string stagingToken = "";
        public List<string> expectedAssetPaths = new List<string>();
        public string planHash = "";
        public string planSchemaVersion = "";
        public string planRef = "";
        public string snapshotId = "";
    }

    [Serializable]
    public sealed class BridgePackageDependency
    {
        public string packageId = "";
        public string version = "";
    }

    [Serializable]
    public sealed class BridgeDiagnostic
    {
        public string code = "";
        public string severity = "info";
        public string message = "";

        public static BridgeDiagnostic Info(string code, string message) => Make(code, "info", message);
        public static BridgeDiagnostic Warning(string code, string message) => Make(code, "warning", message);
        public static BridgeDiagnostic Error(string code, string message) => Make(code, "error", message);

        private static BridgeDiagnostic Make(string code, string severity, string message)
        {
            return new BridgeDiagnostic { code = code ?? "", severity = severity, message = message ?? "" };
        }
    }

    // One job of a production plan and what became of it.
    [Serializable]
    public sealed class BridgeStep
    {
        public string kind = "";
        public string status = "pending";
        public string warning = "";
        public BridgeResolvedSource resolvedSource;
    }

    [Serializable]
    public sealed class BridgeResolvedSource
    {
        public string sourceKind = "";
        public string artifactSha256 = "";
        public string warehouseItemId = "";
    }

    // The facts a result carries.
    [Serializable]
    public sealed class BridgeData
    {
        public string projectFingerprint = "";
        public string projectFingerprintBefore = "";
        public string avatarName = "";
        public string outfitName = "";
        public string basis = "";
        public int triangles;
        public int materialSlots;
        public int skinnedMeshRenderers;
        public int bones;
        public List<string> recommendations = new List<string>();
        public List<string> importedAssetPaths = new List<string>();
        public string packageRoot = "";
        public List<string> loadedAssetPaths = new List<string>();
        public string commandFingerprint = "";
        public bool replayed;
        public bool dryRun;
        public string planHash = "";
        public List<BridgeStep> steps = new List<BridgeStep>();
        public string snapshotId = "";
        public string restoredFrom = "";
        public string instanceGlobalObjectId = "";
    }

    // The result file of a batch bridge run.
    [Serializable]
    public sealed class BridgeResult
    {
        public int schemaVersion = 1;
        public string commandId = "";
        public string operation = "";
        public string status = "rejected";
        public List<string> changedPaths = new List<string>();
        public List<BridgeDiagnostic> diagnostics = new List<BridgeDiagnostic>();
        public BridgeData data = new BridgeData();

        public static BridgeResult Success(BridgeCommand command)
        {
            var result = new BridgeResult { commandId = CorrelationId(command), status = "succeeded" };
            return ForCommand(result, command);
        }

        public static BridgeResult Reject(BridgeCommand command, string code, string message)
        {
            var result = new BridgeResult { commandId = CorrelationId(command), status = "rejected" };
            result.diagnostics.Add(BridgeDiagnostic.Error(code, message));
            return ForCommand(result, command);
        }

        public static BridgeResult Fail(BridgeCommand command, string code, string message)
        {
            var result = new BridgeResult { commandId = CorrelationId(command), status = "failed" };
            result.diagnostics.Add(BridgeDiagnostic.Error(code, message));
            return ForCommand(result, command);
        }

        public static string CorrelationId(BridgeCommand command)
        {
            if (command == null || string.IsNullOrWhiteSpace(command.commandId))
            {
                return "unknown";
            }
            return command.commandId;
        }

        // Version-4 results name their operation and dry-run flag; production jobs and restores
        // carry the plan hash and the snapshot they came from.
        public static BridgeResult ForCommand(BridgeResult result, BridgeCommand command)
        {
            if (result == null || command == null || command.schemaVersion != 4)
            {
                return result;
            }
            if (result.data == null)
            {
                result.data = new BridgeData();
            }
            result.schemaVersion = 4;
            result.operation = command.operation ?? "";
            result.data.dryRun = command.dryRun;
            var payload = command.payload;
            if (payload != null)
            {
                if (command.operation == "execute_production_job" && string.IsNullOrEmpty(result.data.planHash))
                {
                    result.data.planHash = payload.planHash ?? "";
                }
                if (command.operation == "restore_project" && string.IsNullOrEmpty(result.data.restoredFrom))
                {
                    result.data.restoredFrom = payload.snapshotId ?? "";
                }
            }
            return result;
        }
    }
}
