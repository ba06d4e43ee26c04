#if UNITY_EDITOR
// KelmFootprint and its record; the file keeps the name it ships under.
using System;
using System.Collections.Generic;
using System.Linq;
using UnityEngine;
using UnityEngine.Rendering;

namespace Telvo.Editor.Bridge
{
    // The footprint of a prefab as source evidence: triangles, slots, meshes, decoded texture
    // and mesh memory, PhysBones. What cannot be read is flagged, never guessed.
    internal static class KelmFootprint
    {
        private const string PhysBoneTypeName = "VRC.SDK3.Dynamics.PhysBone.Components.VRCPhysBone";
        private const int FallbackVertexStride = 32;

        public static Footprint Observe(GameObject prefab, string platform)
        {
            var footprint = new Footprint { textureComplete = true, meshComplete = true };
            foreach (var renderer in prefab.GetComponentsInChildren<Renderer>(true))
            {
                var skinned = renderer as SkinnedMeshRenderer;
                Mesh mesh;
                if (skinned != null)
                {
                    mesh = skinned.sharedMesh;
                }
                else
                {
                    var filter = renderer.GetComponent<MeshFilter>();
                    mesh = filter == null ? null : filter.sharedMesh;
                }
                if (mesh == null)
                {
                    continue;
                }
                footprint.meshes++;
                if (skinned != null)
                {
                    footprint.skinnedMeshes++;
                }
                footprint.materialSlots += renderer.sharedMaterials.Length;
                var indexBytes = mesh.indexFormat == IndexFormat.UInt16 ? 2 : 4;
                long indices = 0;
                for (var i = 0; i < mesh.subMeshCount; i++)
                {
                    var count = (long)mesh.GetIndexCount(i);
                    footprint.triangles += count / 3;
                    indices += count;
                }
                int stride;
                try
                {
                    stride = mesh.GetVertexAttributes().Sum(attribute =>
                        VertexAttributeSize(attribute.format.ToString()) * Math.Max(1, attribute.dimension));
                }
                catch (Exception)
                {
                    stride = 0;
                }
                if (stride == 0 && mesh.vertexCount > 0)
                {
                    stride = FallbackVertexStride;
                    footprint.meshComplete = false;
                }
                footprint.meshBytes += MeshBufferBytes(stride, mesh.vertexCount, indices, indexBytes);
            }

            var textures = KelmTextureMemory.TexturesOf(prefab);
            if (textures.Count > KelmTextureMemory.MaxTextures)
            {
                footprint.textureComplete = false;
            }
            else
            {
                var none = new HashSet<Texture>();
                foreach (var texture in textures)
                {
                    var info = new TextureInfo();
                    KelmTextureMemory.FillTextureInfo(texture, platform, none, info);
                    footprint.textureBytes += info.estimatedBytes;
                    footprint.textureComplete = footprint.textureComplete && info.known;
                }
            }

            var physBone = BridgeObjectLookup.FindType(PhysBoneTypeName);
            footprint.physBonesKnown = physBone != null;
            footprint.physBones = physBone == null ? 0 : prefab.GetComponentsInChildren(physBone, true).Length;
            return footprint;
        }

        // Bytes of one component of a vertex attribute format.
        internal static int VertexAttributeSize(string format)
        {
            switch (format)
            {
                case "Float32":
                case "UInt32":
                case "SInt32":
                    return 4;
                case "Float16":
                case "UNorm16":
                case "SNorm16":
                case "UInt16":
                case "SInt16":
                    return 2;
                default:
                    return 1;
            }
        }

        internal static long MeshBufferBytes(int stride, int vertexCount, long indices, int indexBytes)
        {
            return (long)stride * vertexCount + indices * indexBytes;
        }
    }

    [Serializable]
    public sealed class Footprint
    {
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
}
#endif
