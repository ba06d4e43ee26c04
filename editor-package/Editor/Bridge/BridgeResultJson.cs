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

        internal static string Serialize(BridgeResult result)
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
            if (value == null)
            {
                builder.Append("null");
                return;
            }
            var text = value as string;
            if (text != null)
            {
                WriteString(builder, text);
                return;
            }
            if (value is bool)
            {
                builder.Append((bool)value ? "true" : "false");
                return;
            }
            if (value is int || value is long)
            {
                builder.Append(Convert.ToString(value, CultureInfo.InvariantCulture));
                return;
            }
            var list = value as IList;
            if (list != null)
            {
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
            }
            WriteObject(builder, value);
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
            var result = owner as BridgeResult;
            if (result != null && name == "data")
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
        internal static void WriteString(StringBuilder builder, string text)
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
