// Stand-in for the UnityEngine assembly, written for compiling the editor package outside Unity:
// only the types and members that the package's scripts use, with Unity's names and signatures.
// Every body throws, so a test that reaches Unity fails loudly instead of faking its behaviour.
using System;
using System.Collections;
using System.Collections.Generic;

namespace UnityEngine
{
    internal static class Missing
    {
        public static Exception Unity()
        {
            return new NotImplementedException("Unity is not available outside the editor.");
        }
    }

    public enum HideFlags { None = 0, HideAndDontSave = 61 }
    public enum LogType { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 }
    public enum LogOption { None = 0, NoStacktrace = 1 }
    public enum FilterMode { Point = 0, Bilinear = 1, Trilinear = 2 }
    public enum CameraClearFlags { Skybox = 1, SolidColor = 2, Depth = 3, Nothing = 4 }
    public enum LightType { Spot = 0, Directional = 1, Point = 2 }
    public enum LightmapBakeType { Realtime = 4, Baked = 2, Mixed = 1 }
    public enum RenderTextureFormat { ARGB32 = 0 }

    public enum TextureFormat
    {
        Alpha8 = 1, ARGB32 = 5, RGB24 = 3, RGBA32 = 4, RGB565 = 7, R16 = 9, DXT1 = 10, DXT5 = 12, RGBA4444 = 13, BGRA32 = 14,
        RHalf = 15, RGHalf = 16, RGBAHalf = 17, RFloat = 18, RGFloat = 19, RGBAFloat = 20, BC6H = 24, BC7 = 25, BC4 = 26, BC5 = 27,
        DXT1Crunched = 28, DXT5Crunched = 29, ETC_RGB4 = 34, EAC_R = 41, EAC_R_SIGNED = 42, EAC_RG = 43, EAC_RG_SIGNED = 44,
        ETC2_RGB = 45, ETC2_RGBA1 = 46, ETC2_RGBA8 = 47, ASTC_4x4 = 48, ASTC_5x5 = 49, ASTC_6x6 = 50, ASTC_8x8 = 51,
        ASTC_10x10 = 52, ASTC_12x12 = 53, RG16 = 62, R8 = 63, ETC_RGB4Crunched = 64, ETC2_RGBA8Crunched = 65,
    }

    public enum HumanBodyBones
    {
        Hips, LeftUpperLeg, RightUpperLeg, LeftLowerLeg, RightLowerLeg, LeftFoot, RightFoot, Spine, Chest, Neck, Head,
        LeftShoulder, RightShoulder, LeftUpperArm, RightUpperArm, LeftLowerArm, RightLowerArm, LeftHand, RightHand, LeftToes,
        RightToes, LeftEye, RightEye, Jaw, LeftThumbProximal, LeftThumbIntermediate, LeftThumbDistal, LeftIndexProximal,
        LeftIndexIntermediate, LeftIndexDistal, LeftMiddleProximal, LeftMiddleIntermediate, LeftMiddleDistal, LeftRingProximal,
        LeftRingIntermediate, LeftRingDistal, LeftLittleProximal, LeftLittleIntermediate, LeftLittleDistal, RightThumbProximal,
        RightThumbIntermediate, RightThumbDistal, RightIndexProximal, RightIndexIntermediate, RightIndexDistal,
        RightMiddleProximal, RightMiddleIntermediate, RightMiddleDistal, RightRingProximal, RightRingIntermediate,
        RightRingDistal, RightLittleProximal, RightLittleIntermediate, RightLittleDistal, UpperChest, LastBone,
    }

    public struct Vector2
    {
        public Vector2(float x, float y) { throw Missing.Unity(); }
    }

    public struct Vector3
    {
        public float x;
        public float y;
        public float z;
        public Vector3(float x, float y, float z) { throw Missing.Unity(); }
        public static Vector3 zero => throw Missing.Unity();
        public static Vector3 one => throw Missing.Unity();
        public static Vector3 up => throw Missing.Unity();
        public float sqrMagnitude => throw Missing.Unity();
        public static Vector3 operator +(Vector3 a, Vector3 b) { throw Missing.Unity(); }
        public static Vector3 operator *(Vector3 a, float d) { throw Missing.Unity(); }
    }

    public struct Quaternion
    {
        public float x;
        public float y;
        public float z;
        public float w;
        public Quaternion(float x, float y, float z, float w) { throw Missing.Unity(); }
        public static Quaternion identity => throw Missing.Unity();
        public static Quaternion Euler(float x, float y, float z) { throw Missing.Unity(); }
    }

    public struct Color
    {
        public Color(float r, float g, float b, float a) { throw Missing.Unity(); }
    }

    public struct Rect
    {
        public Rect(float x, float y, float width, float height) { throw Missing.Unity(); }
    }

    public struct Bounds
    {
        public Bounds(Vector3 center, Vector3 size) { throw Missing.Unity(); }
        public Vector3 center => throw Missing.Unity();
        public Vector3 size => throw Missing.Unity();
        public Vector3 extents => throw Missing.Unity();
        public void Encapsulate(Bounds bounds) { throw Missing.Unity(); }
    }

    public struct Hash128
    {
        public override string ToString() { throw Missing.Unity(); }
    }

    public static class Mathf
    {
        public const float Deg2Rad = 0.017453292f;
        public static float Max(float a, float b) { throw Missing.Unity(); }
        public static float Sin(float f) { throw Missing.Unity(); }
        public static float Cos(float f) { throw Missing.Unity(); }
        public static float Tan(float f) { throw Missing.Unity(); }
        public static float Clamp01(float value) { throw Missing.Unity(); }
    }

    public class Object
    {
        public string name { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public HideFlags hideFlags { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public int GetInstanceID() { throw Missing.Unity(); }
        public static T Instantiate<T>(T original) where T : Object { throw Missing.Unity(); }
        public static void DestroyImmediate(Object target) { throw Missing.Unity(); }
        public static bool operator ==(Object a, Object b) { throw Missing.Unity(); }
        public static bool operator !=(Object a, Object b) { throw Missing.Unity(); }
        public static implicit operator bool(Object exists) { throw Missing.Unity(); }
        public override bool Equals(object other) { throw Missing.Unity(); }
        public override int GetHashCode() { throw Missing.Unity(); }
    }

    public sealed class GameObject : Object
    {
        public GameObject(string name) { throw Missing.Unity(); }
        public Transform transform => throw Missing.Unity();
        public SceneManagement.Scene scene => throw Missing.Unity();
        public bool activeSelf => throw Missing.Unity();
        public bool activeInHierarchy => throw Missing.Unity();
        public void SetActive(bool value) { throw Missing.Unity(); }
        public T GetComponent<T>() { throw Missing.Unity(); }
        public Component GetComponent(Type type) { throw Missing.Unity(); }
        public T[] GetComponents<T>() { throw Missing.Unity(); }
        public Component[] GetComponents(Type type) { throw Missing.Unity(); }
        public T[] GetComponentsInChildren<T>(bool includeInactive) { throw Missing.Unity(); }
        public Component[] GetComponentsInChildren(Type type, bool includeInactive) { throw Missing.Unity(); }
        public T AddComponent<T>() where T : Component { throw Missing.Unity(); }
        public Component AddComponent(Type componentType) { throw Missing.Unity(); }
    }

    public class Component : Object
    {
        public Transform transform => throw Missing.Unity();
        public GameObject gameObject => throw Missing.Unity();
        public T GetComponent<T>() { throw Missing.Unity(); }
        public T[] GetComponents<T>() { throw Missing.Unity(); }
        public T[] GetComponentsInChildren<T>(bool includeInactive) { throw Missing.Unity(); }
        public Component[] GetComponentsInChildren(Type type, bool includeInactive) { throw Missing.Unity(); }
    }

    public class Transform : Component, IEnumerable
    {
        public Transform parent => throw Missing.Unity();
        public Vector3 position { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public Quaternion rotation { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public Vector3 localPosition { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public Quaternion localRotation { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public Vector3 localScale { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public void SetParent(Transform parent, bool worldPositionStays) { throw Missing.Unity(); }
        public void SetPositionAndRotation(Vector3 position, Quaternion rotation) { throw Missing.Unity(); }
        public void LookAt(Vector3 worldPosition) { throw Missing.Unity(); }
        public bool IsChildOf(Transform parent) { throw Missing.Unity(); }
        public int GetSiblingIndex() { throw Missing.Unity(); }
        public IEnumerator GetEnumerator() { throw Missing.Unity(); }
    }

    public class Behaviour : Component
    {
        public bool enabled { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
    }

    public class MonoBehaviour : Behaviour
    {
    }

    public class ScriptableObject : Object
    {
        public static ScriptableObject CreateInstance(Type type) { throw Missing.Unity(); }
    }

    public class Renderer : Component
    {
        public bool enabled { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public Material[] sharedMaterials => throw Missing.Unity();
        public Bounds bounds => throw Missing.Unity();
    }

    public class SkinnedMeshRenderer : Renderer
    {
        public Mesh sharedMesh => throw Missing.Unity();
        public Transform[] bones => throw Missing.Unity();
    }

    public class MeshRenderer : Renderer
    {
    }

    public sealed class MeshFilter : Component
    {
        public Mesh sharedMesh => throw Missing.Unity();
    }

    public sealed class Mesh : Object
    {
        public int subMeshCount => throw Missing.Unity();
        public int vertexCount => throw Missing.Unity();
        public int blendShapeCount => throw Missing.Unity();
        public Rendering.IndexFormat indexFormat => throw Missing.Unity();
        public uint GetIndexCount(int submesh) { throw Missing.Unity(); }
        public string GetBlendShapeName(int shapeIndex) { throw Missing.Unity(); }
        public Rendering.VertexAttributeDescriptor[] GetVertexAttributes() { throw Missing.Unity(); }
    }

    public class Material : Object
    {
        public Shader shader => throw Missing.Unity();
    }

    public sealed class Shader : Object
    {
    }

    public class Texture : Object
    {
        public virtual int width => throw Missing.Unity();
        public virtual int height => throw Missing.Unity();
    }

    public sealed class Texture2D : Texture
    {
        public Texture2D(int width, int height, TextureFormat textureFormat, bool mipChain) { throw Missing.Unity(); }
        public TextureFormat format => throw Missing.Unity();
        public int mipmapCount => throw Missing.Unity();
        public void ReadPixels(Rect source, int destX, int destY) { throw Missing.Unity(); }
        public void Apply(bool updateMipmaps) { throw Missing.Unity(); }
    }

    public sealed class Cubemap : Texture
    {
        public TextureFormat format => throw Missing.Unity();
        public int mipmapCount => throw Missing.Unity();
    }

    public class RenderTexture : Texture
    {
        public RenderTexture(int width, int height, int depth, RenderTextureFormat format) { throw Missing.Unity(); }
        public static RenderTexture active { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public void Release() { throw Missing.Unity(); }
    }

    public static class ImageConversion
    {
        public static byte[] EncodeToPNG(this Texture2D texture) { throw Missing.Unity(); }
    }

    public sealed class Camera : Behaviour
    {
        public SceneManagement.Scene scene { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public CameraClearFlags clearFlags { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public Color backgroundColor { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public float fieldOfView { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public float nearClipPlane { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public float farClipPlane { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public RenderTexture targetTexture { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public void Render() { throw Missing.Unity(); }
    }

    public sealed class Light : Behaviour
    {
        public LightType type { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public float intensity { get { throw Missing.Unity(); } set { throw Missing.Unity(); } }
        public LightmapBakeType lightmapBakeType => throw Missing.Unity();
    }

    public sealed class ReflectionProbe : Behaviour
    {
    }

    public class RuntimeAnimatorController : Object
    {
    }

    public class AnimatorOverrideController : RuntimeAnimatorController
    {
        public RuntimeAnimatorController runtimeAnimatorController => throw Missing.Unity();
    }

    public sealed class AnimatorControllerParameter
    {
        public string name => throw Missing.Unity();
    }

    public class Animator : Behaviour
    {
        public bool isHuman => throw Missing.Unity();
        public RuntimeAnimatorController runtimeAnimatorController => throw Missing.Unity();
        public Transform GetBoneTransform(HumanBodyBones humanBoneId) { throw Missing.Unity(); }
    }

    public static class Debug
    {
        public static void LogWarning(object message) { throw Missing.Unity(); }
        public static void LogFormat(LogType logType, LogOption logOptions, Object context, string format, params object[] args)
        {
            throw Missing.Unity();
        }
    }

    public static class Application
    {
        public delegate void LogCallback(string condition, string stackTrace, LogType type);
        public static string dataPath => throw Missing.Unity();
        public static string unityVersion => throw Missing.Unity();
        public static bool isBatchMode => throw Missing.Unity();
        public static event LogCallback logMessageReceived { add { throw Missing.Unity(); } remove { throw Missing.Unity(); } }
    }

    public static class JsonUtility
    {
        public static string ToJson(object obj) { throw Missing.Unity(); }
        public static string ToJson(object obj, bool prettyPrint) { throw Missing.Unity(); }
        public static T FromJson<T>(string json) { throw Missing.Unity(); }
    }

    public static class Resources
    {
        public static T[] FindObjectsOfTypeAll<T>() where T : Object { throw Missing.Unity(); }
    }

    public class GUIStyle
    {
    }

    public static class GUILayout
    {
        public static bool Button(string text) { throw Missing.Unity(); }
    }
}

namespace UnityEngine.SceneManagement
{
    public struct Scene
    {
        public string path => throw Missing.Unity();
        public bool isLoaded => throw Missing.Unity();
        public bool isDirty => throw Missing.Unity();
        public bool IsValid() { throw Missing.Unity(); }
        public GameObject[] GetRootGameObjects() { throw Missing.Unity(); }
        public static bool operator ==(Scene a, Scene b) { throw Missing.Unity(); }
        public static bool operator !=(Scene a, Scene b) { throw Missing.Unity(); }
        public override bool Equals(object other) { throw Missing.Unity(); }
        public override int GetHashCode() { throw Missing.Unity(); }
    }

    public class SceneManager
    {
        public static int sceneCount => throw Missing.Unity();
        public static Scene GetActiveScene() { throw Missing.Unity(); }
        public static Scene GetSceneAt(int index) { throw Missing.Unity(); }
        public static void MoveGameObjectToScene(GameObject go, Scene scene) { throw Missing.Unity(); }
    }
}

namespace UnityEngine.Rendering
{
    public enum IndexFormat { UInt16 = 0, UInt32 = 1 }

    public enum VertexAttributeFormat
    {
        Float32 = 0, Float16 = 1, UNorm8 = 2, SNorm8 = 3, UNorm16 = 4, SNorm16 = 5, UInt8 = 6, SInt8 = 7, UInt16 = 8, SInt16 = 9,
        UInt32 = 10, SInt32 = 11,
    }

    public struct VertexAttributeDescriptor
    {
        public VertexAttributeFormat format => throw Missing.Unity();
        public int dimension => throw Missing.Unity();
    }
}
