using System;
using System.Collections;
using System.Collections.Generic;
using System.Globalization;
using System.Reflection;
using System.Text;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // Result files and receipts: Unity's indented JSON for protocol versions 1 to 3, a compact
    // form without unset values for version 4.
    public static class BridgeResultJson
    {
        private static readonly HashSet<Type> WireTypes = new HashSet<Type>
        {
            typeof(BridgeResult), typeof(BridgeData), typeof(BridgeDiagnostic), typeof(BridgeStep),
            typeof(BridgeResolvedSource),
        };

        private static readonly HashSet<string> DataLeftOutWhenEmpty = new HashSet<string>
        {
            "commandFingerprint", "planHash", "snapshotId", "restoredFrom", "instanceGlobalObjectId",
        };

        public static string Serialize(BridgeResult result)
        {
            if (result != null && result.schemaVersion == 4)
            {
                var builder = new StringBuilder();
                WriteObject(builder, result);
                return builder.ToString();
            }
            return JsonUtility.ToJson(result, true);
        }

        private static void WriteValue(StringBuilder builder, object value)
        {
            switch (value)
            {
                case null:
                    builder.Append("null");
                    return;
                case string text:
                    WriteString(builder, text);
                    return;
                case bool flag:
                    builder.Append(flag ? "true" : "false");
                    return;
                case int number:
                    builder.Append(number.ToString(CultureInfo.InvariantCulture));
                    return;
                case long number:
                    builder.Append(number.ToString(CultureInfo.InvariantCulture));
                    return;
                case IList list:
                    builder.Append('[');
                    for (var i = 0; i < list.Count; i++)
                    {
                        if (i > 0)
                        {
                            builder.Append(',');
                        }
                        WriteValue(builder, list[i]);
                    }
                    builder.Append(']');
                    return;
                default:
                    WriteObject(builder, value);
                    return;
            }
        }

        private static void WriteObject(StringBuilder builder, object value)
        {
            var type = value.GetType();
            if (!WireTypes.Contains(type))
            {
                throw new NotSupportedException("Unsupported Bridge wire DTO: " + type.Name);
            }
            builder.Append('{');
            var first = true;
            foreach (var field in type.GetFields(BindingFlags.Public | BindingFlags.Instance))
            {
                var member = field.GetValue(value);
                if (member == null || LeftOut(value, field.Name, member))
                {
                    continue;
                }
                if (!first)
                {
                    builder.Append(',');
                }
                first = false;
                WriteString(builder, field.Name);
                builder.Append(':');
                WriteValue(builder, member);
            }
            builder.Append('}');
        }

        private static bool LeftOut(object owner, string name, object member)
        {
            if (owner is BridgeResult result && name == "data")
            {
                var data = result.data;
                return result.operation == "execute_production_job" && result.status == "failed" &&
                       !data.dryRun && string.IsNullOrEmpty(data.snapshotId);
            }
            if (owner is BridgeData && DataLeftOutWhenEmpty.Contains(name))
            {
                return string.IsNullOrEmpty((string)member);
            }
            if (owner is BridgeResolvedSource && name == "warehouseItemId")
            {
                return string.IsNullOrEmpty((string)member);
            }
            return false;
        }

        // The escapes of Unity's own writer: the quotation mark, the backslash and control
        // characters.
        private static void WriteString(StringBuilder builder, string text)
        {
            builder.Append('"');
            foreach (var c in text)
            {
                switch (c)
                {
                    case '"': builder.Append("\\\""); break;
                    case '\\': builder.Append("\\\\"); break;
                    case '\n': builder.Append("\\n"); break;
                    case '\r': builder.Append("\\r"); break;
                    case '\t': builder.Append("\\t"); break;
                    case '\b': builder.Append("\\b"); break;
                    case '\f': builder.Append("\\f"); break;
                    default:
                        if (c < 0x20)
                        {
                            builder.Append("\\u").Append(((int)c).ToString("x4", CultureInfo.InvariantCulture));
                        }
                        else
                        {
                            builder.Append(c);
                        }
                        break;
                }
            }
            builder.Append('"');
        }
    }
}
