// Stand-in for the Modular Avatar core assembly with the members the whole editor package uses
// (a superset of what the staging stub of the base bridge declares, with the same shapes).
// Every body throws.
using System;
using System.Collections.Generic;
using UnityEngine;

namespace nadena.dev.modular_avatar.core
{
    internal static class Missing
    {
        public static Exception ModularAvatar()
        {
            return new NotImplementedException("Modular Avatar is not available outside the editor.");
        }
    }

    [Serializable]
    public class AvatarObjectReference
    {
        public AvatarObjectReference() { throw Missing.ModularAvatar(); }
        public AvatarObjectReference(GameObject target) { throw Missing.ModularAvatar(); }
        public GameObject Get(Component container) { throw Missing.ModularAvatar(); }
    }

    public enum PortableControlType { Menu, Toggle, Submenu, Action }

    public class PortableControl
    {
        public PortableControlType Type;
        public string Parameter;
        public float Value;
    }

    [Serializable]
    public class ToggledObject
    {
        public AvatarObjectReference Object;
        public bool Active;
    }

    public enum ParameterSyncType { NotSynced, Int, Float, Bool }

    [Serializable]
    public struct ParameterConfig
    {
        public string nameOrPrefix;
        public string remapTo;
        public bool internalParameter;
        public bool isPrefix;
        public ParameterSyncType syncType;
        public bool localOnly;
    }

    public class ModularAvatarMergeArmature : MonoBehaviour
    {
        public AvatarObjectReference mergeTarget;
        public void InferPrefixSuffix() { throw Missing.ModularAvatar(); }
    }

    public class ModularAvatarMenuInstaller : MonoBehaviour
    {
    }

    public class ModularAvatarMenuItem : MonoBehaviour
    {
        public string label;
        public PortableControl PortableControl;
        public bool isDefault;
        public bool isSaved;
    }

    public class ModularAvatarObjectToggle : MonoBehaviour
    {
        public List<ToggledObject> Objects;
    }

    public class ModularAvatarMergeAnimator : MonoBehaviour
    {
        public RuntimeAnimatorController animator;
    }

    public class ModularAvatarParameters : MonoBehaviour
    {
        public List<ParameterConfig> parameters;
    }
}
