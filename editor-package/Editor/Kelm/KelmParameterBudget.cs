using System;
using System.Collections.Generic;
using nadena.dev.modular_avatar.core;
using UnityEditor;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // The expression-parameter budget of a prefab as source evidence: the avatar's own synced
    // parameters and the Modular Avatar parameters that the build would merge in.
    internal static class KelmParameterBudget
    {
        private const int MaxBudgetEntries = 256;
        private const int MaxBudgetComponents = 64;
        private const int MaxParameterName = 256;
        private const int MaxComponentPath = 1024;

        internal static bool ValidParameterName(string name)
        {
            return !string.IsNullOrEmpty(name) && KelmHelpers.ValidText(name, MaxParameterName);
        }

        // "Bool", "Int" or "Float" from a serialized value type, or null.
        internal static string ValueTypeName(SerializedProperty valueType)
        {
            if (valueType.propertyType != SerializedPropertyType.Enum)
            {
                return null;
            }
            var names = valueType.enumNames;
            var index = valueType.enumValueIndex;
            var name = index >= 0 && index < names.Length ? names[index] : null;
            return name == "Bool" || name == "Int" || name == "Float" ? name : null;
        }

        // The expression parameters asset of the avatar descriptor on `avatar`, or null.
        internal static SerializedObject ExpressionParameters(GameObject avatar)
        {
            var type = KelmHelpers.AvatarDescriptorType();
            var descriptor = type == null ? null : avatar.GetComponent(type);
            if (descriptor == null)
            {
                return null;
            }
            var reference = new SerializedObject(descriptor).FindProperty("expressionParameters");
            var asset = reference == null ? null : reference.objectReferenceValue;
            return asset == null ? null : new SerializedObject(asset);
        }

        public static ParameterBudget Observe(GameObject prefab, bool isAvatar)
        {
            var budget = new ParameterBudget { expressionParametersObserved = !isAvatar };
            if (isAvatar)
            {
                ReadOwnParameters(prefab, budget);
            }

            var counted = 0;
            foreach (var component in prefab.GetComponentsInChildren<ModularAvatarParameters>(true))
            {
                if (budget.maComponents.Count == MaxBudgetComponents)
                {
                    budget.truncated = true;
                    break;
                }
                var path = KelmHelpers.RelativeNames(prefab.transform, component.transform);
                var usable = KelmHelpers.ValidText(path, MaxComponentPath);
                if (!usable)
                {
                    budget.truncated = true;
                }
                var listed = new ParameterComponent { path = usable ? path : "" };
                var full = false;
                foreach (var config in component.parameters ?? new List<ParameterConfig>())
                {
                    if (!ValidParameterName(config.nameOrPrefix))
                    {
                        budget.truncated = true;
                        continue;
                    }
                    if (config.isPrefix)
                    {
                        budget.unresolvedPrefixConfigs++;
                        continue;
                    }
                    if (config.syncType == ParameterSyncType.NotSynced || config.localOnly)
                    {
                        continue;
                    }
                    if (counted == MaxBudgetEntries)
                    {
                        budget.truncated = true;
                        full = true;
                        break;
                    }
                    var name = string.IsNullOrEmpty(config.remapTo) ? config.nameOrPrefix : config.remapTo;
                    if (!ValidParameterName(name))
                    {
                        budget.truncated = true;
                        continue;
                    }
                    listed.parameters.Add(new ParameterEntry
                    {
                        name = name,
                        bits = config.syncType == ParameterSyncType.Bool ? 1 : 8,
                        unique = config.internalParameter,
                    });
                    counted++;
                }
                if (usable)
                {
                    budget.maComponents.Add(listed);
                }
                if (full)
                {
                    break;
                }
            }
            return budget;
        }

        // The avatar's own synced parameters; any entry that cannot be read leaves the list
        // unobserved and empty.
        private static void ReadOwnParameters(GameObject avatar, ParameterBudget budget)
        {
            var asset = ExpressionParameters(avatar);
            var list = asset == null ? null : asset.FindProperty("parameters");
            if (list == null || !list.isArray)
            {
                return;
            }
            var entries = new List<ParameterEntry>();
            var observed = true;
            for (var i = 0; i < list.arraySize; i++)
            {
                var element = list.GetArrayElementAtIndex(i);
                var name = element.FindPropertyRelative("name");
                var synced = element.FindPropertyRelative("networkSynced");
                var valueType = element.FindPropertyRelative("valueType");
                var typeName = valueType == null ? null : ValueTypeName(valueType);
                if (name == null || !ValidParameterName(name.stringValue) || synced == null || typeName == null)
                {
                    observed = false;
                    break;
                }
                if (!synced.boolValue)
                {
                    continue;
                }
                if (entries.Count == MaxBudgetEntries)
                {
                    observed = false;
                    budget.truncated = true;
                    break;
                }
                entries.Add(new ParameterEntry { name = name.stringValue, bits = typeName == "Bool" ? 1 : 8, unique = false });
            }
            budget.expressionParametersObserved = observed;
            budget.expressionParameters = observed ? entries : new List<ParameterEntry>();
        }
    }

    [Serializable]
    public sealed class ParameterBudget
    {
        public bool expressionParametersObserved;
        public List<ParameterEntry> expressionParameters = new List<ParameterEntry>();
        public List<ParameterComponent> maComponents = new List<ParameterComponent>();
        public int unresolvedPrefixConfigs;
        public bool truncated;
    }

    [Serializable]
    public sealed class ParameterEntry
    {
        public string name = "";
        public int bits;
        public bool unique;
    }

    [Serializable]
    public sealed class ParameterComponent
    {
        public string path = "";
        public List<ParameterEntry> parameters = new List<ParameterEntry>();
    }
}
