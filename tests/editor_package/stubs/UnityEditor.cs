// Stand-in for the UnityEditor assembly, written for compiling the editor package outside Unity:
// only the types and members that the package's scripts use, with Unity's names and signatures.
// Every body throws.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Reflection;
using UnityEngine;
using UnityEngine.SceneManagement;
using Object = UnityEngine.Object;

namespace UnityEditor
{
    internal static class Missing
    {
        public static Exception Unity()
        {
            return new NotImplementedException("Unity is not available outside the editor.");
        }
    }

    [AttributeUsage(AttributeTargets.Method)]
    public sealed class InitializeOnLoadMethodAttribute : Attribute
    {
    }

    [AttributeUsage(AttributeTargets.Method, AllowMultiple = true)]
    public sealed class MenuItem : Attribute
    {
        public string menuItem;
        public bool validate;
        public MenuItem(string itemName) { }
        public MenuItem(string itemName, bool isValidateFunction) { }
        public MenuItem(string itemName, bool isValidateFunction, int priority) { }
    }

    public sealed class MenuCommand
    {
    }

    public enum ImportAssetOptions { Default = 0, ForceSynchronousImport = 8 }
    public enum BuildTarget { StandaloneWindows64 = 19, Android = 13 }
    public enum PrefabUnpackMode { OutermostRoot = 0, Completely = 1 }
    public enum InteractionMode { AutomatedAction = 0, UserAction = 1 }
    public enum MessageType { None = 0, Info = 1, Warning = 2, Error = 3 }
    public enum TextureImporterShape { Texture2D = 1, TextureCube = 2 }
    public enum TextureImporterType { Default = 0, NormalMap = 1 }
    public enum SerializedPropertyType { Integer = 0, Boolean = 1, Float = 2, String = 3, ObjectReference = 5, Enum = 7 }

    public enum TextureImporterFormat
    {
        Automatic = -1, DXT1 = 10, DXT5 = 12, RGB16 = 7, RGB24 = 3, Alpha8 = 1, ARGB16 = 2, RGBA32 = 4, ARGB32 = 5, RGBA16 = 13,
        BC6H = 24, BC7 = 25, BC4 = 26, BC5 = 27, DXT1Crunched = 28, DXT5Crunched = 29, ETC_RGB4 = 34, EAC_R = 41,
        EAC_R_SIGNED = 42, EAC_RG = 43, EAC_RG_SIGNED = 44, ETC2_RGB4 = 45, ETC2_RGB4_PUNCHTHROUGH_ALPHA = 46, ETC2_RGBA8 = 47,
        ASTC_4x4 = 48, ASTC_5x5 = 49, ASTC_6x6 = 50, ASTC_8x8 = 51, ASTC_10x10 = 52, ASTC_12x12 = 53, RG16 = 62, R8 = 63,
        ETC_RGB4Crunched = 64, ETC2_RGBA8Crunched = 65, R16 = 9, RHalf = 15, RGHalf = 16, RGBAHalf = 17, RFloat = 18,
        RGFloat = 19, RGBAFloat = 20,
    }

    public static class AssetDatabase
    {
        public static bool IsValidFolder(string path) { throw Missing.Unity(); }
        public static string CreateFolder(string parentFolder, string newFolderName) { throw Missing.Unity(); }
        public static T LoadAssetAtPath<T>(string assetPath) where T : Object { throw Missing.Unity(); }
        public static Object LoadMainAssetAtPath(string assetPath) { throw Missing.Unity(); }
        public static string AssetPathToGUID(string path) { throw Missing.Unity(); }
        public static string GUIDToAssetPath(string guid) { throw Missing.Unity(); }
        public static string GetAssetPath(Object assetObject) { throw Missing.Unity(); }
        public static void SaveAssets() { throw Missing.Unity(); }
        public static void Refresh(ImportAssetOptions options) { throw Missing.Unity(); }
        public static void ImportAsset(string path, ImportAssetOptions options) { throw Missing.Unity(); }
        public static void ImportPackage(string packagePath, bool interactive) { throw Missing.Unity(); }
        public static string[] GetAllAssetPaths() { throw Missing.Unity(); }
        public static Hash128 GetAssetDependencyHash(string path) { throw Missing.Unity(); }
        public static bool TryGetGUIDAndLocalFileIdentifier(Object obj, out string guid, out long localId) { throw Missing.Unity(); }
        public static bool IsOpenForEdit(string assetOrMetaFilePath) { throw Missing.Unity(); }
        public static string[] GetSubFolders(string path) { throw Missing.Unity(); }
        public static string[] FindAssets(string filter, string[] searchInFolders) { throw Missing.Unity(); }
        public static bool DeleteAsset(string path) { throw Missing.Unity(); }
    }

    public static class EditorUtility
    {
        public static void SetDirty(Object target) { throw Missing.Unity(); }
        public static bool IsDirty(Object target) { throw Missing.Unity(); }
        public static bool IsPersistent(Object target) { throw Missing.Unity(); }
        public static Object[] CollectDependencies(Object[] roots) { throw Missing.Unity(); }
    }

    public static class EditorApplication
    {
        public delegate void CallbackFunction();
        public static CallbackFunction update;
        public static CallbackFunction delayCall;
        public static event Action quitting { add { throw Missing.Unity(); } remove { throw Missing.Unity(); } }
        public static bool isCompiling => throw Missing.Unity();
        public static bool isUpdating => throw Missing.Unity();
        public static bool isPlayingOrWillChangePlaymode => throw Missing.Unity();
        public static double timeSinceStartup => throw Missing.Unity();
        public static bool ExecuteMenuItem(string menuItemPath) { throw Missing.Unity(); }
        public static void Exit(int returnValue) { throw Missing.Unity(); }
    }

    public static class EditorGUIUtility
    {
        public static void PingObject(Object obj) { throw Missing.Unity(); }
    }

    public sealed class Selection
    {
        public static GameObject activeGameObject { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
    }

    public static class Undo
    {
        public static void SetTransformParent(Transform transform, Transform newParent, string name) { throw Missing.Unity(); }
        public static T AddComponent<T>(GameObject gameObject) where T : Component { throw Missing.Unity(); }
        public static Component AddComponent(GameObject gameObject, Type type) { throw Missing.Unity(); }
        public static void RecordObject(Object objectToUndo, string name) { throw Missing.Unity(); }
        public static void RegisterCreatedObjectUndo(Object objectToUndo, string name) { throw Missing.Unity(); }
    }

    public struct GlobalObjectId
    {
        public static bool TryParse(string stringValue, out GlobalObjectId id) { throw Missing.Unity(); }
        public static GlobalObjectId GetGlobalObjectIdSlow(Object targetObject) { throw Missing.Unity(); }
        public static Object GlobalObjectIdentifierToObjectSlow(GlobalObjectId id) { throw Missing.Unity(); }
        public override string ToString() { throw Missing.Unity(); }
    }

    public static class PrefabUtility
    {
        public static Object InstantiatePrefab(Object assetComponentOrGameObject, Scene destinationScene) { throw Missing.Unity(); }
        public static bool IsOutermostPrefabInstanceRoot(GameObject gameObject) { throw Missing.Unity(); }
        public static string GetPrefabAssetPathOfNearestInstanceRoot(Object instanceComponentOrGameObject) { throw Missing.Unity(); }
        public static T GetCorrespondingObjectFromSource<T>(T componentOrGameObject) where T : Object { throw Missing.Unity(); }
        public static bool IsAddedGameObjectOverride(GameObject gameObject) { throw Missing.Unity(); }
        public static void UnpackPrefabInstance(GameObject instanceRoot, PrefabUnpackMode unpackMode, InteractionMode action)
        {
            throw Missing.Unity();
        }
    }

    public class SerializedObject
    {
        public SerializedObject(Object obj) { throw Missing.Unity(); }
        public SerializedProperty FindProperty(string propertyPath) { throw Missing.Unity(); }
    }

    public class SerializedProperty
    {
        public Object objectReferenceValue => throw Missing.Unity();
        public bool isArray => throw Missing.Unity();
        public int arraySize => throw Missing.Unity();
        public string stringValue => throw Missing.Unity();
        public bool boolValue => throw Missing.Unity();
        public SerializedPropertyType propertyType => throw Missing.Unity();
        public string[] enumNames => throw Missing.Unity();
        public int enumValueIndex => throw Missing.Unity();
        public SerializedProperty GetArrayElementAtIndex(int index) { throw Missing.Unity(); }
        public SerializedProperty FindPropertyRelative(string relativePropertyPath) { throw Missing.Unity(); }
    }

    public class AssetImporter : Object
    {
        public static AssetImporter GetAtPath(string path) { throw Missing.Unity(); }
        public void SaveAndReimport() { throw Missing.Unity(); }
    }

    public sealed class TextureImporterPlatformSettings
    {
        public bool overridden { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public int maxTextureSize { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public TextureImporterFormat format { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public bool crunchedCompression { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
    }

    public sealed class TextureImporter : AssetImporter
    {
        public TextureImporterShape textureShape => throw Missing.Unity();
        public TextureImporterType textureType => throw Missing.Unity();
        public int maxTextureSize => throw Missing.Unity();
        public bool mipmapEnabled => throw Missing.Unity();
        public bool sRGBTexture => throw Missing.Unity();
        public FilterMode filterMode => throw Missing.Unity();
        public void GetSourceTextureWidthAndHeight(out int width, out int height) { throw Missing.Unity(); }
        public TextureImporterPlatformSettings GetPlatformTextureSettings(string platform) { throw Missing.Unity(); }
        public TextureImporterPlatformSettings GetDefaultPlatformTextureSettings() { throw Missing.Unity(); }
        public void SetPlatformTextureSettings(TextureImporterPlatformSettings platformSettings) { throw Missing.Unity(); }
        public TextureImporterFormat GetAutomaticFormat(string platform) { throw Missing.Unity(); }
    }

    public static class EditorUserBuildSettings
    {
        public static BuildTarget activeBuildTarget => throw Missing.Unity();
    }

    public static class PlayerSettings
    {
        public static string companyName { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public static string productName { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
    }

    public class MonoScript : Object
    {
        public Type GetClass() { throw Missing.Unity(); }
    }

    public static class TypeCache
    {
        public struct MethodCollection : IEnumerable<MethodInfo>
        {
            public IEnumerator<MethodInfo> GetEnumerator() { throw Missing.Unity(); }
            IEnumerator IEnumerable.GetEnumerator() { throw Missing.Unity(); }
        }

        public static MethodCollection GetMethodsWithAttribute<T>() where T : Attribute { throw Missing.Unity(); }
    }

    public static class SessionState
    {
        public static string GetString(string key, string defaultValue) { throw Missing.Unity(); }
        public static void SetString(string key, string value) { throw Missing.Unity(); }
        public static void EraseString(string key) { throw Missing.Unity(); }
    }

    public class EditorWindow : ScriptableObject
    {
        public Vector2 minSize { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public static T GetWindow<T>(bool utility, string title, bool focus) where T : EditorWindow { throw Missing.Unity(); }
        public void Show() { throw Missing.Unity(); }
    }

    public static class EditorGUILayout
    {
        public static void LabelField(string label) { throw Missing.Unity(); }
        public static void LabelField(string label, GUIStyle style) { throw Missing.Unity(); }
        public static void HelpBox(string message, MessageType type) { throw Missing.Unity(); }
    }

    public sealed class EditorStyles
    {
        public static GUIStyle boldLabel => throw Missing.Unity();
    }

    public class EditorGUI
    {
        public struct DisabledScope : IDisposable
        {
            public DisabledScope(bool disabled) { throw Missing.Unity(); }
            public void Dispose() { throw Missing.Unity(); }
        }
    }
}

namespace UnityEditor.SceneManagement
{
    public enum NewSceneSetup { EmptyScene = 0, DefaultGameObjects = 1 }
    public enum NewSceneMode { Single = 0, Additive = 1 }
    public enum OpenSceneMode { Single = 0, Additive = 1 }

    public sealed class EditorSceneManager : SceneManager
    {
        public delegate void SceneSavedCallback(Scene scene);
        public static event SceneSavedCallback sceneSaved { add { throw Missing.Unity(); } remove { throw Missing.Unity(); } }
        public static Scene NewScene(NewSceneSetup setup, NewSceneMode mode) { throw Missing.Unity(); }
        public static Scene OpenScene(string scenePath, OpenSceneMode mode) { throw Missing.Unity(); }
        public static bool SaveScene(Scene scene) { throw Missing.Unity(); }
        public static bool SaveScene(Scene scene, string dstScenePath) { throw Missing.Unity(); }
        public static bool MarkSceneDirty(Scene scene) { throw Missing.Unity(); }
        public static Scene NewPreviewScene() { throw Missing.Unity(); }
        public static bool ClosePreviewScene(Scene scene) { throw Missing.Unity(); }
        public static bool SaveCurrentModifiedScenesIfUserWantsTo() { throw Missing.Unity(); }
    }

    public class PrefabStage
    {
    }

    public static class PrefabStageUtility
    {
        public static PrefabStage GetCurrentPrefabStage() { throw Missing.Unity(); }
    }
}

namespace UnityEditor.PackageManager
{
    public sealed class PackageInfo
    {
        public string resolvedPath => throw Missing.Unity();
        public static PackageInfo FindForAssetPath(string assetPath) { throw Missing.Unity(); }
    }
}

namespace UnityEditor.Animations
{
    public sealed class AnimatorController : RuntimeAnimatorController
    {
        public AnimatorControllerParameter[] parameters => throw Missing.Unity();
    }
}
