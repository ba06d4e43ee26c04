// A small writer with the rules of Unity's JSON utility in its indented form, for rendering the
// editor's documents outside Unity: every public field of a record in declaration order; an
// absent record written as a record with its fields at their defaults, an absent text as "", an
// absent list as []; four spaces per level; 32-bit floats through their double value.
using System;
using System.Collections;
using System.Globalization;
using System.Linq;
using System.Reflection;
using System.Text;

namespace Telvo.Editor.Tests
{
    internal static class UnityJson
    {
        public static string Write(object record)
        {
            var builder = new StringBuilder();
            WriteRecord(builder, record.GetType(), record, 0);
            return builder.ToString();
        }

        private static void Indent(StringBuilder builder, int depth)
        {
            builder.Append(' ', depth * 4);
        }

        private static void WriteRecord(StringBuilder builder, Type type, object value, int depth)
        {
            if (value == null)
            {
                value = Activator.CreateInstance(type);
            }
            var fields = type.GetFields(BindingFlags.Public | BindingFlags.Instance);
            if (fields.Length == 0)
            {
                builder.Append("{}");
                return;
            }
            builder.Append("{\n");
            for (var i = 0; i < fields.Length; i++)
            {
                Indent(builder, depth + 1);
                WriteText(builder, fields[i].Name);
                builder.Append(": ");
                WriteValue(builder, fields[i].FieldType, fields[i].GetValue(value), depth + 1);
                builder.Append(i + 1 < fields.Length ? ",\n" : "\n");
            }
            Indent(builder, depth);
            builder.Append('}');
        }

        private static void WriteValue(StringBuilder builder, Type type, object value, int depth)
        {
            if (type == typeof(string))
            {
                WriteText(builder, (string)value ?? "");
            }
            else if (type == typeof(bool))
            {
                builder.Append((bool)value ? "true" : "false");
            }
            else if (type == typeof(int) || type == typeof(long))
            {
                builder.Append(Convert.ToString(value, CultureInfo.InvariantCulture));
            }
            else if (type == typeof(float))
            {
                var text = ((double)(float)value).ToString("R", CultureInfo.InvariantCulture);
                builder.Append(text.IndexOfAny(new[] { '.', 'E' }) < 0 ? text + ".0" : text);
            }
            else if (typeof(IList).IsAssignableFrom(type))
            {
                var list = (IList)value;
                var element = type.GetGenericArguments().Single();
                if (list == null || list.Count == 0)
                {
                    builder.Append("[]");
                    return;
                }
                builder.Append("[\n");
                for (var i = 0; i < list.Count; i++)
                {
                    Indent(builder, depth + 1);
                    WriteValue(builder, element, list[i], depth + 1);
                    builder.Append(i + 1 < list.Count ? ",\n" : "\n");
                }
                Indent(builder, depth);
                builder.Append(']');
            }
            else
            {
                WriteRecord(builder, type, value, depth);
            }
        }

        private static void WriteText(StringBuilder builder, string text)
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
