using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // Paths of objects below a root that survive a new instance of the same prefab: names joined
    // by "/", a name that siblings share told apart by its position among them.
    internal static class KelmObjectPaths
    {
        // The empty text for the root; else the names below it, a name shared by siblings written
        // "name#i" with its 1-based position among them.
        public static string TransformPath(Transform root, Transform target)
        {
            var segments = new List<string>();
            for (var t = target; t != null && t != root; t = t.parent)
            {
                var index = 0;
                var count = 0;
                if (t.parent != null)
                {
                    foreach (Transform sibling in t.parent)
                    {
                        if (sibling.name != t.name)
                        {
                            continue;
                        }
                        count++;
                        if (sibling == t)
                        {
                            index = count;
                        }
                    }
                }
                segments.Insert(0, PathSegment(t.name, index, count));
            }
            return string.Join("/", segments);
        }

        internal static string PathSegment(string name, int index, int count)
        {
            return count > 1 ? name + "#" + index.ToString(CultureInfo.InvariantCulture) : name;
        }

        // Splits "name#i" into its name and index; a segment without that ending is the name with
        // index 1 and no indexed form.
        internal static bool ParsePathSegment(string segment, out string name, out int index)
        {
            name = segment;
            index = 1;
            var hash = segment.LastIndexOf('#');
            if (hash < 0 || hash == segment.Length - 1)
            {
                return false;
            }
            var digits = segment.Substring(hash + 1);
            if (!digits.All(c => c >= '0' && c <= '9') ||
                !int.TryParse(digits, NumberStyles.None, CultureInfo.InvariantCulture, out index) || index < 1)
            {
                index = 1;
                return false;
            }
            name = segment.Substring(0, hash);
            return true;
        }

        public static Transform FindByPath(Transform root, string path)
        {
            if (string.IsNullOrEmpty(path))
            {
                return root;
            }
            var current = root;
            foreach (var segment in path.Split('/'))
            {
                string name;
                int index;
                Transform found = null;
                if (ParsePathSegment(segment, out name, out index))
                {
                    found = NthChild(current, name, index);
                }
                if (found == null)
                {
                    found = NthChild(current, segment, 1);
                }
                if (found == null)
                {
                    return null;
                }
                current = found;
            }
            return current;
        }

        private static Transform NthChild(Transform parent, string name, int index)
        {
            var seen = 0;
            foreach (Transform child in parent)
            {
                if (child.name == name && ++seen == index)
                {
                    return child;
                }
            }
            return null;
        }
    }
}
