using System;
using System.Collections.Generic;

namespace Telvo.Editor.Bridge
{
    // The request of a Kelm batch run and its result: what every operation reads and reports.
    [Serializable]
    public sealed class KelmProductionRequest
    {
        public string schemaVersion = "";
        public string runId = "";
        public List<KelmRequestSource> sources = new List<KelmRequestSource>();
        public KelmSelection selection;
        public ApplyTarget applyTarget;
        public List<string> sdkFixes = new List<string>();
        public FtPatch faceTrackingPatch;
        public List<TextureImportChange> textureChanges = new List<TextureImportChange>();
        public OutfitRemoval outfitRemoval;
        public OptimizerRequest optimizer;

        // The existing avatar the run applies to, or the scope of a new one, and the sources
        // it may write.
        [Serializable]
        public sealed class ApplyTarget
        {
            public string avatarGlobalObjectId = "";
            public string newAvatarKey = "";
            public List<string> writeSourceIds = new List<string>();
        }
    }

    [Serializable]
    public sealed class KelmRequestSource
    {
        public string sourceId = "";
        public string role = "";
        public List<string> assetPaths = new List<string>();
    }

    [Serializable]
    public sealed class KelmSelection
    {
        public string avatarPrefab = "";
        public List<KelmSelectedOutfit> outfits = new List<KelmSelectedOutfit>();
    }

    [Serializable]
    public sealed class KelmSelectedOutfit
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
    public sealed class KelmProductionResult
    {
        public int schemaVersion = 5;
        public string commandId = "";
        public string operation = "";
        public string status = "failed";
        public List<string> changedPaths = new List<string>();
        public List<BridgeDiagnostic> diagnostics = new List<BridgeDiagnostic>();
        public KelmResultData data = new KelmResultData();
    }

    [Serializable]
    public sealed class KelmResultData
    {
        public string editorVersion = "";
        public string projectFingerprint = "";
        public string avatarName = "";
        public string avatarGlobalObjectId = "";
        public List<KelmPrefabCandidate> prefabs = new List<KelmPrefabCandidate>();
        public List<string> materialPaths = new List<string>();
        public List<KelmOutfitInstance> instances = new List<KelmOutfitInstance>();
        public bool sdkDescriptorRecognized;
        public string officialSdkChecks = "not_run";
        public string visualReview = "pending";
        public int missingReferences;
        public bool hasMissingScripts;
        public KelmSelection observedSelection;
        public List<string> usedSourceIds = new List<string>();
        public List<KelmAvatarObservation> avatars = new List<KelmAvatarObservation>();
        public List<string> missingShaderMaterials = new List<string>();
        public string sdkSignedIn = "unknown";
        public List<KelmPreviewImage> previews = new List<KelmPreviewImage>();
        public List<KelmMaterialUse> materialUse = new List<KelmMaterialUse>();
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
    public sealed class KelmPreviewImage
    {
        public string view = "";
        public string path = "";
    }

    [Serializable]
    public sealed class KelmPrefabCandidate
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
    public sealed class KelmOutfitInstance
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
    public sealed class KelmAvatarObservation
    {
        public string globalObjectId = "";
        public string name = "";
        public bool activeTarget;
        public KelmSelection observedSelection;
        public List<KelmOutfitInstance> instances = new List<KelmOutfitInstance>();
        public bool sdkDescriptorRecognized;
        public int missingReferences;
    }

    [Serializable]
    public sealed class KelmMaterialUse
    {
        public string owner = "";
        public string renderer = "";
        public string material = "";
    }
}
