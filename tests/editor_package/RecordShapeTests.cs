// Every record the package reads or writes: its fields in order with their initial values.
// Texts start empty and lists empty, never null; a record field starts as a record or, where the
// data is optional, as null. Notation: text "x", number, true/false, [] (empty list), {} (a
// record), null.
using System;
using System.Collections;
using System.Globalization;
using System.Linq;
using System.Reflection;
using NUnit.Framework;
using Telvo.Editor.Bridge;

namespace Telvo.Editor.Tests
{
    [TestFixture]
    public class RecordShapeTests
    {
        // The base bridge's command and result records.
        [TestCase(typeof(BridgeCommand),
            "schemaVersion=1 commandId=\"\" operation=\"\" projectId=\"\" dryRun=false expectedProjectFingerprint=\"\" payload=null")]
        [TestCase(typeof(BridgePayload),
            "avatarGlobalObjectId=\"\" avatarArmatureGlobalObjectId=\"\" outfitGlobalObjectId=\"\" outfitArmatureGlobalObjectId=\"\" " +
            "toggleName=\"\" sourcePackagePath=\"\" sourcePackageSha256=\"\" manifestSha256=\"\" packageId=\"\" packageDisplayName=\"\" " +
            "packageVersion=\"\" packageDependencies=[] stagingToken=\"\" expectedAssetPaths=[] planHash=\"\" planSchemaVersion=\"\" " +
            "planRef=\"\" snapshotId=\"\"")]
        [TestCase(typeof(BridgePackageDependency), "packageId=\"\" version=\"\"")]
        [TestCase(typeof(BridgeDiagnostic), "code=\"\" severity=\"info\" message=\"\"")]
        [TestCase(typeof(BridgeStep), "kind=\"\" status=\"pending\" warning=\"\" resolvedSource=null")]
        [TestCase(typeof(BridgeResolvedSource), "sourceKind=\"\" artifactSha256=\"\" warehouseItemId=\"\"")]
        [TestCase(typeof(BridgeData),
            "projectFingerprint=\"\" projectFingerprintBefore=\"\" avatarName=\"\" outfitName=\"\" basis=\"\" triangles=0 materialSlots=0 " +
            "skinnedMeshRenderers=0 bones=0 recommendations=[] importedAssetPaths=[] packageRoot=\"\" loadedAssetPaths=[] " +
            "commandFingerprint=\"\" replayed=false dryRun=false planHash=\"\" steps=[] snapshotId=\"\" restoredFrom=\"\" " +
            "instanceGlobalObjectId=\"\"")]
        [TestCase(typeof(BridgeResult),
            "schemaVersion=1 commandId=\"\" operation=\"\" status=\"rejected\" changedPaths=[] diagnostics=[] data={}")]
        // The Kelm production request and result.
        [TestCase(typeof(KelmProductionRequest),
            "schemaVersion=\"\" runId=\"\" sources=[] selection=null applyTarget=null sdkFixes=[] faceTrackingPatch=null " +
            "textureChanges=[] outfitRemoval=null optimizer=null")]
        [TestCase(typeof(KelmRequestSource), "sourceId=\"\" role=\"\" assetPaths=[]")]
        [TestCase(typeof(KelmSelection), "avatarPrefab=\"\" outfits=[]")]
        [TestCase(typeof(KelmSelectedOutfit),
            "sourceId=\"\" prefabPath=\"\" mode=\"\" bone=\"\" toggleName=\"\" active=false saved=true group=\"\" fit=null")]
        [TestCase(typeof(KelmProductionRequest.ApplyTarget), "avatarGlobalObjectId=\"\" newAvatarKey=\"\" writeSourceIds=[]")]
        [TestCase(typeof(KelmProductionResult),
            "schemaVersion=5 commandId=\"\" operation=\"\" status=\"failed\" changedPaths=[] diagnostics=[] data={}")]
        [TestCase(typeof(KelmResultData),
            "editorVersion=\"\" projectFingerprint=\"\" avatarName=\"\" avatarGlobalObjectId=\"\" prefabs=[] materialPaths=[] instances=[] " +
            "sdkDescriptorRecognized=false officialSdkChecks=\"not_run\" visualReview=\"pending\" missingReferences=0 " +
            "hasMissingScripts=false observedSelection=null usedSourceIds=[] avatars=[] missingShaderMaterials=[] " +
            "sdkSignedIn=\"unknown\" previews=[] materialUse=[] turntable={} sdkReview={} sdkFixesApplied=[] fitChanges=[] " +
            "fitSkipped=[] faceTracking=null textureMemory=[] outfitRemoval=[] outfitRemovalApplied=[] optimizerReport={} " +
            "optimizerWarnings=[]")]
        [TestCase(typeof(KelmPreviewImage), "view=\"\" path=\"\"")]
        [TestCase(typeof(KelmMaterialUse), "owner=\"\" renderer=\"\" material=\"\"")]
        [TestCase(typeof(TurntableFacts), "folder=\"\" frames=0 size=0")]
        // Source inspection and scene observation.
        [TestCase(typeof(KelmPrefabCandidate),
            "sourceId=\"\" path=\"\" name=\"\" prefabGuid=\"\" objectPaths=[] isAvatar=false hasSkinnedMesh=false " +
            "hasMergeArmature=false hasMissingScripts=false hasVrcFury=false humanoidBones=[] preview=\"\" parameterBudget={} footprint={}")]
        [TestCase(typeof(KelmOutfitInstance),
            "sourceId=\"\" prefabPath=\"\" globalObjectId=\"\" binding=\"\" bindingVerified=false menuVerified=false menuModified=false " +
            "exists=false prefabMatches=false bone=\"\" toggleName=\"\" active=false")]
        [TestCase(typeof(KelmAvatarObservation),
            "globalObjectId=\"\" name=\"\" activeTarget=false observedSelection=null instances=[] sdkDescriptorRecognized=false " +
            "missingReferences=0")]
        [TestCase(typeof(KelmOwnershipFile), "runId=\"\" activeAvatarKey=\"\" objects=[]")]
        [TestCase(typeof(KelmOwnershipEntry), "key=\"\" globalObjectId=\"\" prefabGuid=\"\"")]
        // Interactive jobs: open and close.
        [TestCase(typeof(OpenRequest), "schemaVersion=\"\" runId=\"\" avatarGlobalObjectId=\"\"")]
        [TestCase(typeof(OpenReceipt), "schemaVersion=\"0.1\" runId=\"\" avatarSelected=false sdkPanelRequested=false")]
        [TestCase(typeof(CloseRequest), "schemaVersion=\"\" runId=\"\" closeId=\"\" confirmed=false expiresAt=\"\"")]
        [TestCase(typeof(CloseReceipt),
            "schemaVersion=\"0.1\" runId=\"\" closeId=\"\" outcome=\"failed\" scenesSaved=false assetsSaved=false editorClosed=false " +
            "reason=\"save_failed\" detail=\"\"")]
        // Upload and local test.
        [TestCase(typeof(UploadRequest),
            "schemaVersion=\"\" runId=\"\" uploadId=\"\" avatarGlobalObjectId=\"\" avatarName=\"\" thumbnail=\"\" rightsConfirmed=false")]
        [TestCase(typeof(UploadLine), "schemaVersion=\"0.1\" runId=\"\" uploadId=\"\" stage=\"\" progress=-1 status=\"\"")]
        [TestCase(typeof(UploadReceipt),
            "schemaVersion=\"0.1\" runId=\"\" uploadId=\"\" outcome=\"failed\" blueprintId=\"\" reason=\"\" detail=\"\" errors=[] " +
            "firstUpload=false sceneSaved=false sdkSignIn=\"panel\" canPublishAvatars=false canPublishAvatarsObserved=false sdkReview={}")]
        [TestCase(typeof(UploadCancel), "schemaVersion=\"\" runId=\"\" uploadId=\"\"")]
        [TestCase(typeof(SessionHandoff), "schemaVersion=\"\" createdAt=\"\" username=\"\" auth=\"\" twoFactorAuth=\"\"")]
        [TestCase(typeof(LocalTestRequest), "schemaVersion=\"\" runId=\"\" testId=\"\" avatarGlobalObjectId=\"\"")]
        [TestCase(typeof(LocalTestJournal),
            "schemaVersion=\"0.1\" runId=\"\" testId=\"\" avatarGlobalObjectId=\"\" blueprintId=\"\" hadPipeline=false")]
        [TestCase(typeof(LocalTestLine), "schemaVersion=\"0.1\" runId=\"\" testId=\"\" stage=\"\" status=\"\"")]
        [TestCase(typeof(LocalTestReceipt),
            "schemaVersion=\"0.1\" runId=\"\" testId=\"\" outcome=\"failed\" reason=\"\" detail=\"\" errors=[] canPublishAvatars=false " +
            "canPublishAvatarsObserved=false sdkSignIn=\"panel\" sdkReview={}")]
        // SDK review.
        [TestCase(typeof(SdkReview), "state=\"not_run\" platform=\"\" overall=\"\" issues=[] stats=[] detail=\"\"")]
        [TestCase(typeof(SdkIssue), "level=\"\" text=\"\" canFix=false")]
        [TestCase(typeof(SdkStat), "category=\"\" rating=\"\" text=\"\"")]
        // Saved fits.
        [TestCase(typeof(FitVec3), "x=0 y=0 z=0")]
        [TestCase(typeof(FitQuat), "x=0 y=0 z=0 w=0")]
        [TestCase(typeof(FitObject), "path=\"\" localPosition=null localRotation=null localScale=null")]
        [TestCase(typeof(FitObjects), "objects=[]")]
        [TestCase(typeof(FitChangeEntry), "sourceId=\"\" moved=[] missing=[]")]
        [TestCase(typeof(FitSkipEntry), "sourceId=\"\" paths=[]")]
        [TestCase(typeof(BaselineGarment), "sourceId=\"\" ownerKey=\"\" objects=[]")]
        [TestCase(typeof(FitBaseline), "schemaVersion=\"0.1\" runId=\"\" garments=[]")]
        [TestCase(typeof(FitChangesFile), "schemaVersion=\"0.1\" runId=\"\" writtenAt=\"\" fitChanges=[]")]
        // Texture memory, footprint and parameter budget.
        [TestCase(typeof(TextureInfo),
            "id=\"\" path=\"\" format=\"\" reason=\"\" width=0 height=0 faces=0 maxSize=0 mipmap=false known=false editable=false " +
            "estimatedBytes=0")]
        [TestCase(typeof(TextureMemoryReport), "platform=\"\" rank=\"\" textures=[] totalBytes=0 complete=false")]
        [TestCase(typeof(TextureImportChange), "path=\"\" platform=\"\" format=\"\" maxSize=0")]
        [TestCase(typeof(Footprint),
            "triangles=0 materialSlots=0 meshes=0 skinnedMeshes=0 textureBytes=0 textureComplete=false meshBytes=0 meshComplete=false " +
            "physBones=0 physBonesKnown=false")]
        [TestCase(typeof(ParameterBudget),
            "expressionParametersObserved=false expressionParameters=[] maComponents=[] unresolvedPrefixConfigs=0 truncated=false")]
        [TestCase(typeof(ParameterEntry), "name=\"\" bits=0 unique=false")]
        [TestCase(typeof(ParameterComponent), "path=\"\" parameters=[]")]
        // Optimizer.
        [TestCase(typeof(OptimizerRequest), "enabled=false")]
        [TestCase(typeof(OptimizerMetrics),
            "platform=\"\" overall=\"\" stats=[] triangles=0 materialSlots=0 meshes=0 skinnedMeshes=0 textureBytes=0 " +
            "textureComplete=false meshBytes=0 meshComplete=false physBones=0 physBonesKnown=false")]
        [TestCase(typeof(OptimizerReport),
            "state=\"not_run\" localMeasurementOnly=true enabled=false measuredAt=\"\" before={} after={} detail=\"\"")]
        // Face tracking.
        [TestCase(typeof(FtFacts),
            "schemaVersion=\"0.1\" evidence=\"unity_source\" observedAt=\"\" state=\"\" runtime=\"unknown\" builtParameterBudget=\"unknown\" " +
            "truncated=false manualReplayRequired=false expressionParametersObserved=false sourceSyncedParameterBits=0 meshes=[] " +
            "parameters=[] components=[] patchMenus=[]")]
        [TestCase(typeof(FtMesh), "renderer=\"\" blendShapeCount=0 missingMesh=false profiles=[]")]
        [TestCase(typeof(FtProfile), "id=\"\" referenceCount=0 matched=[]")]
        [TestCase(typeof(FtMenu), "id=\"\" sourceId=\"\" scriptPath=\"\" menuPath=\"\"")]
        [TestCase(typeof(FtPatch), "menuId=\"\" avatarGlobalObjectId=\"\" confirmTrustedCode=false")]
        [TestCase(typeof(FtMarker),
            "schemaVersion=\"0.1\" runId=\"\" commandId=\"\" menuId=\"\" sourceId=\"\" scriptPath=\"\" menuPath=\"\" appliedAt=\"\" " +
            "replay=\"manual\"")]
        [TestCase(typeof(FtSession), "request=null result=null output=\"\" avatarId=\"\" selectionJson=\"\" menu=null")]
        // Outfit removal.
        [TestCase(typeof(OutfitRemoval), "sourceId=\"\" avatarGlobalObjectId=\"\" roots=[] objects=[] blockedReason=\"\"")]
        [TestCase(typeof(RemovalRoot), "kind=\"\" globalObjectId=\"\"")]
        [TestCase(typeof(RemovalObject), "globalObjectId=\"\" path=\"\" typeName=\"\" manual=false")]
        [TestCase(typeof(RemovalApplied), "sourceId=\"\" avatarGlobalObjectId=\"\" deletedObjectIds=[]")]
        public void RecordFieldsAndInitialValues(Type record, string expected)
        {
            Assert.IsTrue(record.IsSerializable, record.Name + " is serializable for Unity's JSON utility");
            var instance = Activator.CreateInstance(record);
            var fields = record.GetFields(BindingFlags.Public | BindingFlags.Instance)
                .Select(field => field.Name + "=" + Shown(field.GetValue(instance)));
            Assert.AreEqual(expected, string.Join(" ", fields));
        }

        private static string Shown(object value)
        {
            if (value == null)
            {
                return "null";
            }
            if (value is string)
            {
                return "\"" + value + "\"";
            }
            if (value is bool)
            {
                return (bool)value ? "true" : "false";
            }
            if (value is IList)
            {
                return ((IList)value).Count == 0 ? "[]" : "[...]";
            }
            if (value is IFormattable)
            {
                return ((IFormattable)value).ToString(null, CultureInfo.InvariantCulture);
            }
            return "{}";
        }
    }
}
