using System;
using System.Collections.Generic;

namespace Telvo.Editor.Bridge
{
    // The request of a Kelm batch run and its result: what every operation reads and reports.
    [Serializable]
    public sealed class Request
    {
        public string schemaVersion = "";
        public string runId = "";
        public List<Source> sources = new List<Source>();
        public Selection selection;
        public ApplyTarget applyTarget;
        public List<string> sdkFixes = new List<string>();
        public FtPatch faceTrackingPatch;
        public List<TextureImportChange> textureChanges = new List<TextureImportChange>();
        public OutfitRemoval outfitRemoval;
        public OptimizerRequest optimizer;
    }

    [Serializable]
    public sealed class Source
    {
        public string sourceId = "";
        public string role = "";
        public List<string> assetPaths = new List<string>();
    }

    [Serializable]
    public sealed class Selection
    {
        public string avatarPrefab = "";
        public List<Outfit> outfits = new List<Outfit>();
    }

    [Serializable]
    public sealed class Outfit
    {
        public string sourceId = "";
        public string prefabPath = "";
        public string mode = "";
        public string bone = "";
        public string toggleName = "";
        public bool active;
        public bool saved = true;
        public string group = "";
        public FitObjects fit;
    }

    [Serializable]
    public sealed class ApplyTarget
    {
        public string avatarGlobalObjectId = "";
        public string newAvatarKey = "";
        public List<string> writeSourceIds = new List<string>();
    }

    [Serializable]
    public sealed class Result
    {
        public int schemaVersion = 5;
        public string commandId = "";
        public string operation = "";
        public string status = "failed";
        public List<string> changedPaths = new List<string>();
        public List<BridgeDiagnostic> diagnostics = new List<BridgeDiagnostic>();
        public Data data = new Data();
    }

    [Serializable]
    public sealed class Data
    {
        public string editorVersion = "";
        public string projectFingerprint = "";
        public string avatarName = "";
        public string avatarGlobalObjectId = "";
        public List<Candidate> prefabs = new List<Candidate>();
        public List<string> materialPaths = new List<string>();
        public List<BoundObject> instances = new List<BoundObject>();
        public bool sdkDescriptorRecognized;
        public string officialSdkChecks = "not_run";
        public string visualReview = "pending";
        public int missingReferences;
        public bool hasMissingScripts;
        public Selection observedSelection;
        public List<string> usedSourceIds = new List<string>();
        public List<AvatarObservation> avatars = new List<AvatarObservation>();
        public List<string> missingShaderMaterials = new List<string>();
        public string sdkSignedIn = "unknown";
        public List<PreviewImage> previews = new List<PreviewImage>();
        public List<MaterialUse> materialUse = new List<MaterialUse>();
        public TurntableFacts turntable = new TurntableFacts();
        public SdkReview sdkReview = new SdkReview();
        public List<string> sdkFixesApplied = new List<string>();
        public List<FitChangeEntry> fitChanges = new List<FitChangeEntry>();
        public List<FitSkipEntry> fitSkipped = new List<FitSkipEntry>();
        public FtFacts faceTracking;
        public List<TextureMemoryReport> textureMemory = new List<TextureMemoryReport>();
        public List<OutfitRemoval> outfitRemoval = new List<OutfitRemoval>();
        public List<RemovalApplied> outfitRemovalApplied = new List<RemovalApplied>();
        public OptimizerReport optimizerReport = new OptimizerReport();
        public List<string> optimizerWarnings = new List<string>();
    }

    [Serializable]
    public sealed class PreviewImage
    {
        public string view = "";
        public string path = "";
    }

    [Serializable]
    public sealed class Candidate
    {
        public string sourceId = "";
        public string path = "";
        public string name = "";
        public string prefabGuid = "";
        public List<string> objectPaths = new List<string>();
        public bool isAvatar;
        public bool hasSkinnedMesh;
        public bool hasMergeArmature;
        public bool hasMissingScripts;
        public bool hasVrcFury;
        public List<string> humanoidBones = new List<string>();
        public string preview = "";
        public ParameterBudget parameterBudget = new ParameterBudget();
        public Footprint footprint = new Footprint();
    }

    [Serializable]
    public sealed class BoundObject
    {
        public string sourceId = "";
        public string prefabPath = "";
        public string globalObjectId = "";
        public string binding = "";
        public bool bindingVerified;
        public bool menuVerified;
        public bool menuModified;
        public bool exists;
        public bool prefabMatches;
        public string bone = "";
        public string toggleName = "";
        public bool active;
    }

    [Serializable]
    public sealed class AvatarObservation
    {
        public string globalObjectId = "";
        public string name = "";
        public bool activeTarget;
        public Selection observedSelection;
        public List<BoundObject> instances = new List<BoundObject>();
        public bool sdkDescriptorRecognized;
        public int missingReferences;
    }

    [Serializable]
    public sealed class MaterialUse
    {
        public string owner = "";
        public string renderer = "";
        public string material = "";
    }
}
