using System;
using System.IO;
using System.Text;
using UnityEditor;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // The method a batch bridge run executes: reads the command file, lets the processor carry
    // it out, writes the result file and ends the editor with the result's exit code.
    public static class BridgeEntryPoint
    {
        private const string EntryFailedSuffix = "：无法执行 Unity 命令。";

        public static void Run()
        {
            var command = new BridgeCommand();
            string resultPath = null;
            BridgeResult result;
            try
            {
                var requestPath = SafeBridgePath(ArgumentAfter("-telvoRequest"));
                resultPath = SafeBridgePath(ArgumentAfter("-telvoResult"));
                result = ReadAndProcess(requestPath, BridgeCommandProcessor.Process);
            }
            catch (Exception exception)
            {
                result = BridgeResult.Fail(command, "bridge.entry_failed", exception.GetType().Name + EntryFailedSuffix);
            }

            if (resultPath != null)
            {
                WriteResultAtomically(resultPath, BridgeResultJson.Serialize(result));
            }
            if (Application.isBatchMode)
            {
                EditorApplication.Exit(result.status == "succeeded" ? 0 : 1);
            }
        }

        public static BridgeResult ReadAndProcess(string requestPath, Func<BridgeCommand, BridgeResult> processor)
        {
            BridgeCommand command = null;
            try
            {
                var text = File.ReadAllText(requestPath, Encoding.UTF8);
                command = JsonUtility.FromJson<BridgeCommand>(text);
                return processor(command);
            }
            catch (Exception exception)
            {
                return BridgeResult.Fail(command, "bridge.entry_failed", exception.GetType().Name + EntryFailedSuffix);
            }
        }

        // Confines a path to this project's .telvo/bridge folder (any depth below it).
        public static string SafeBridgePath(string candidate)
        {
            return SafeBridgePath(BridgeProjectFiles.ProjectRoot(), candidate);
        }

        // The same check for a given project root; a relative candidate resolves against the
        // root, which is the editor's working folder.
        internal static string SafeBridgePath(string projectRoot, string candidate)
        {
            var root = Path.GetFullPath(projectRoot);
            var bridgeRoot = Path.GetFullPath(Path.Combine(root, ".telvo", "bridge"));
            var full = Path.GetFullPath(Path.Combine(root, candidate ?? ""));
            if (!IsBelow(bridgeRoot, full))
            {
                throw new UnauthorizedAccessException("桥接文件必须位于当前项目的 .telvo/bridge 目录中。");
            }
            return full;
        }

        // Letter case separates two paths except on Windows, whose file system ignores it.
        internal static readonly StringComparison PathComparison =
            Path.DirectorySeparatorChar == '\\' ? StringComparison.OrdinalIgnoreCase : StringComparison.Ordinal;

        // Whether a full path lies strictly below a full folder path.
        internal static bool IsBelow(string folder, string fullPath)
        {
            var prefix = folder.TrimEnd(Path.DirectorySeparatorChar) + Path.DirectorySeparatorChar;
            return fullPath.Length > prefix.Length && fullPath.StartsWith(prefix, PathComparison);
        }

        internal static string ArgumentAfter(string name)
        {
            var arguments = Environment.GetCommandLineArgs();
            var index = Array.IndexOf(arguments, name);
            if (index < 0 || index + 1 >= arguments.Length)
            {
                throw new ArgumentException("缺少桥接文件参数。");
            }
            return arguments[index + 1];
        }

        // Writes through a temporary file beside the result and puts it in place in one step.
        internal static void WriteResultAtomically(string resultPath, string json)
        {
            var folder = Path.GetDirectoryName(resultPath);
            if (string.IsNullOrEmpty(folder))
            {
                throw new IOException("结果路径缺少父目录。");
            }
            Directory.CreateDirectory(folder);
            var temporary = resultPath + ".tmp";
            File.WriteAllText(temporary, json, new UTF8Encoding(false));
            if (File.Exists(resultPath))
            {
                File.Replace(temporary, resultPath, null);
            }
            else
            {
                File.Move(temporary, resultPath);
            }
        }
    }

    // The announcement of an interactive editor that has this project open:
    // .telvo/bridge/handshake.json with schemaVersion "1.0", the editor's pid, its Unity version
    // and the time of writing. Written through a temporary file and a rename when the project is
    // loaded and after each domain reload; removed on quit only while it still names this editor,
    // so an editor that opened the project since keeps its announcement. Batch runs never
    // announce themselves.
    public static class EditorHandshake
    {
        internal const string SchemaVersion = "1.0";

        [InitializeOnLoadMethod]
        private static void Announce()
        {
            if (Application.isBatchMode)
            {
                return;
            }
            var root = BridgeProjectFiles.ProjectRoot();
            var pid = System.Diagnostics.Process.GetCurrentProcess().Id;
            try
            {
                Write(root, pid, Application.unityVersion, DateTime.UtcNow);
            }
            catch (Exception exception)
            {
                Debug.LogWarning("TELVO handshake not written: " + exception.Message);
            }
            EditorApplication.quitting -= Withdraw;
            EditorApplication.quitting += Withdraw;
        }

        private static void Withdraw()
        {
            DeleteIfOwn(BridgeProjectFiles.ProjectRoot(), System.Diagnostics.Process.GetCurrentProcess().Id);
        }

        public static string PathFor(string projectRoot)
        {
            return Path.Combine(projectRoot, ".telvo", "bridge", "handshake.json");
        }

        // {"schemaVersion":"1.0","pid":…,"editorVersion":…,"occurredAt":"yyyy-MM-ddTHH:mm:ss.fffZ"}
        public static string Json(int pid, string editorVersion, DateTime occurredAtUtc)
        {
            var builder = new StringBuilder();
            builder.Append("{\"schemaVersion\":");
            BridgeResultJson.WriteString(builder, SchemaVersion);
            builder.Append(",\"pid\":").Append(pid.ToString(System.Globalization.CultureInfo.InvariantCulture));
            builder.Append(",\"editorVersion\":");
            BridgeResultJson.WriteString(builder, editorVersion ?? "");
            builder.Append(",\"occurredAt\":");
            BridgeResultJson.WriteString(builder, occurredAtUtc.ToUniversalTime().ToString(
                "yyyy-MM-dd'T'HH:mm:ss.fff'Z'", System.Globalization.CultureInfo.InvariantCulture));
            builder.Append('}');
            return builder.ToString();
        }

        // A reader never sees a half-written file: the text goes to a temporary file first.
        public static void Write(string projectRoot, int pid, string editorVersion, DateTime occurredAtUtc)
        {
            var path = PathFor(projectRoot);
            Directory.CreateDirectory(Path.GetDirectoryName(path));
            var temporary = path + "." + pid.ToString(System.Globalization.CultureInfo.InvariantCulture) + ".tmp";
            File.WriteAllText(temporary, Json(pid, editorVersion, occurredAtUtc), new UTF8Encoding(false));
            if (File.Exists(path))
            {
                File.Replace(temporary, path, null);
            }
            else
            {
                File.Move(temporary, path);
            }
        }

        // True when the file named `pid` and is gone; another editor's announcement stays.
        public static bool DeleteIfOwn(string projectRoot, int pid)
        {
            var path = PathFor(projectRoot);
            try
            {
                var text = File.ReadAllText(path, Encoding.UTF8);
                var own = "\"pid\":" + pid.ToString(System.Globalization.CultureInfo.InvariantCulture) + ",";
                if (text.IndexOf(own, StringComparison.Ordinal) < 0)
                {
                    return false;
                }
                File.Delete(path);
                return true;
            }
            catch (IOException)
            {
                return false;
            }
            catch (UnauthorizedAccessException)
            {
                return false;
            }
        }
    }
}
