using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using nadena.dev.modular_avatar.core;
using UnityEditor;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Telvo.Editor.Bridge
{
    // Small helpers the Kelm topics share: checked texts and asset paths, the project's folders
    // and files, global object ids, what marks an avatar, and the limits several topics apply.
    internal static class KelmHelpers
    {
        public const string ScenePath = "Assets/TELVO/Production.unity";
        private const string AvatarDescriptorName = "VRC.SDK3.Avatars.Components.VRCAvatarDescriptor";
        internal const string GroupParameterPrefix = "TELVO/Group/";
        internal const int MaxSwitchLabel = 80;

        internal static readonly string[] SupportedEditors = { "2022.3.22f1", "2022.3.22f1c1" };

        public static void LogStage(string stage)
        {
            Debug.LogFormat(LogType.Log, LogOption.NoStacktrace, null, "[TELVO] stage={0}", stage);
        }

        // Writes a text through "<path>.pending" and puts it in place in one step.
        public static void AtomicWrite(string path, string text)
        {
            var folder = Path.GetDirectoryName(path);
            if (!string.IsNullOrEmpty(folder))
            {
                Directory.CreateDirectory(folder);
            }
            var pending = path + ".pending";
            File.WriteAllText(pending, text, new UTF8Encoding(false));
            if (File.Exists(path))
            {
                File.Replace(pending, path, null);
            }
            else
            {
                File.Move(pending, path);
            }
        }

        // A plain project path below Assets/: no backslash, colon or NUL, and no empty, "." or
        // ".." segment.
        internal static bool SafeAssetPath(string path)
        {
            if (string.IsNullOrEmpty(path) || !path.StartsWith("Assets/", StringComparison.Ordinal) ||
                path.IndexOf('\\') >= 0 || path.IndexOf(':') >= 0 || path.IndexOf('\0') >= 0)
            {
                return false;
            }
            foreach (var segment in path.Split('/'))
            {
                if (segment.Length == 0 || segment == "." || segment == "..")
                {
                    return false;
                }
            }
            return true;
        }

        // 16 lowercase hex digits: the first 8 bytes of the SHA-256 of the text.
        internal static string ShortHash(string text)
        {
            return Sha256Hex(Encoding.UTF8.GetBytes(text ?? "")).Substring(0, 16);
        }

        internal static string Sha256Hex(byte[] bytes)
        {
            return BridgeProjectFiles.Sha256Hex(bytes);
        }

        // 1 to `limit` characters, each an ASCII letter, digit or "-" (and "_" when allowed).
        internal static bool PlainId(string text, int limit, bool underscore)
        {
            if (string.IsNullOrEmpty(text) || text.Length > limit)
            {
                return false;
            }
            foreach (var c in text)
            {
                var plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            (underscore && c == '_');
                if (!plain)
                {
                    return false;
                }
            }
            return true;
        }

        internal static bool HasControl(string text)
        {
            return text != null && text.Any(char.IsControl);
        }

        // A text of at most `limit` characters without control characters (empty allowed).
        internal static bool ValidText(string text, int limit)
        {
            return text != null && text.Length <= limit && !HasControl(text);
        }

        // Not absent, at most 32 characters of ASCII letters, digits, "_" and "-"; empty means
        // no group.
        internal static bool ValidSwitchGroup(string group)
        {
            return group != null && (group.Length == 0 || PlainId(group, 32, true));
        }

        internal static string ProjectRoot()
        {
            return BridgeProjectFiles.ProjectRoot();
        }

        internal static string BridgeFolder()
        {
            return Path.Combine(ProjectRoot(), ".telvo", "bridge");
        }

        // The run id in .telvo/kelm-run.txt, trimmed; null without the file.
        internal static string ReadRunMarker(string root)
        {
            var marker = Path.Combine(root, ".telvo", "kelm-run.txt");
            return File.Exists(marker) ? File.ReadAllText(marker, Encoding.UTF8).Trim() : null;
        }

        internal static string UtcNowText()
        {
            return DateTime.UtcNow.ToString("o", CultureInfo.InvariantCulture);
        }

        internal static string GlobalId(UnityEngine.Object target)
        {
            return GlobalObjectId.GetGlobalObjectIdSlow(target).ToString();
        }

        internal static UnityEngine.Object ResolveGlobalId(string id)
        {
            GlobalObjectId parsed;
            if (string.IsNullOrEmpty(id) || !GlobalObjectId.TryParse(id, out parsed))
            {
                return null;
            }
            return GlobalObjectId.GlobalObjectIdentifierToObjectSlow(parsed);
        }

        // The scene object with this global object id, or null. Objects of an unsaved scene carry
        // ids that do not resolve; the active scene is searched for them.
        public static GameObject FindOwned(string id)
        {
            GlobalObjectId parsed;
            if (string.IsNullOrEmpty(id) || !GlobalObjectId.TryParse(id, out parsed))
            {
                return null;
            }
            var direct = GlobalObjectId.GlobalObjectIdentifierToObjectSlow(parsed) as GameObject;
            if (direct != null && direct.scene.IsValid() && direct.scene.isLoaded)
            {
                return direct;
            }
            foreach (var root in SceneManager.GetActiveScene().GetRootGameObjects())
            {
                foreach (var transform in root.GetComponentsInChildren<Transform>(true))
                {
                    if (GlobalId(transform.gameObject) == id)
                    {
                        return transform.gameObject;
                    }
                }
            }
            return null;
        }

        internal static Type AvatarDescriptorType()
        {
            return BridgeObjectLookup.FindType(AvatarDescriptorName);
        }

        // The object itself carries the VRChat avatar descriptor.
        public static bool IsAvatar(GameObject target)
        {
            var type = AvatarDescriptorType();
            return target != null && type != null && target.GetComponent(type) != null;
        }

        // Some component slot under the object (inactive ones included) has lost its script.
        public static bool MissingScripts(GameObject target)
        {
            return target.GetComponentsInChildren<Transform>(true)
                .Any(transform => transform.GetComponents<Component>().Any(component => component == null));
        }

        // The first humanoid animator under the avatar.
        public static Animator HumanAnimator(GameObject avatar)
        {
            return avatar.GetComponentsInChildren<Animator>(true).FirstOrDefault(animator => animator.isHuman);
        }

        // The names from below `root` down to `target`, joined by "/"; empty for the root.
        internal static string RelativeNames(Transform root, Transform target)
        {
            var names = new List<string>();
            for (var t = target; t != null && t != root; t = t.parent)
            {
                names.Insert(0, t.name);
            }
            return string.Join("/", names);
        }

        internal static bool ValidMergeTarget(ModularAvatarMergeArmature merge, GameObject avatar, GameObject outfit)
        {
            var target = merge.mergeTarget == null ? null : merge.mergeTarget.Get(merge);
            return target != null && target.transform != avatar.transform && target.transform.IsChildOf(avatar.transform) &&
                   !target.transform.IsChildOf(outfit.transform);
        }
    }
}
