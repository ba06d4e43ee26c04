// The interactive editor's announcement: its exact text, the write through a temporary file,
// and the removal that spares another editor's announcement.
using System;
using System.IO;
using NUnit.Framework;
using Telvo.Editor.Bridge;

namespace Telvo.Editor.Tests
{
    [TestFixture]
    public class EditorHandshakeTests
    {
        private string root;

        [SetUp]
        public void MakeProject()
        {
            root = Path.Combine(Path.GetTempPath(), "telvo-handshake-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(root);
        }

        [TearDown]
        public void RemoveProject()
        {
            Directory.Delete(root, true);
        }

        [Test]
        public void TextHasTheFourKeysInOrder()
        {
            var at = new DateTime(2026, 12, 14, 4, 20, 22, 123, DateTimeKind.Utc);
            Assert.AreEqual("{\"schemaVersion\":\"1.0\",\"pid\":4242,\"editorVersion\":\"2022.3.22f1\"," +
                            "\"occurredAt\":\"2026-12-14T04:20:22.123Z\"}",
                            EditorHandshake.Json(4242, "2022.3.22f1", at));
            Assert.AreEqual("{\"schemaVersion\":\"1.0\",\"pid\":1,\"editorVersion\":\"a\\\"b\"," +
                            "\"occurredAt\":\"2026-12-14T04:20:22.123Z\"}",
                            EditorHandshake.Json(1, "a\"b", at));
        }

        [Test]
        public void WriteCreatesAndReplacesWithoutLeavingATemporaryFile()
        {
            var at = new DateTime(2026, 1, 1, 0, 0, 0, DateTimeKind.Utc);
            EditorHandshake.Write(root, 10, "2022.3.22f1", at);
            EditorHandshake.Write(root, 11, "2022.3.22f1", at);
            var path = Path.Combine(root, ".telvo", "bridge", "handshake.json");
            Assert.AreEqual(EditorHandshake.Json(11, "2022.3.22f1", at), File.ReadAllText(path));
            Assert.AreEqual(new[] { path }, Directory.GetFiles(Path.GetDirectoryName(path)));
        }

        [Test]
        public void QuitRemovesOnlyItsOwnAnnouncement()
        {
            var at = new DateTime(2026, 1, 1, 0, 0, 0, DateTimeKind.Utc);
            EditorHandshake.Write(root, 12, "2022.3.22f1", at);
            Assert.IsFalse(EditorHandshake.DeleteIfOwn(root, 1));
            Assert.IsFalse(EditorHandshake.DeleteIfOwn(root, 123));
            Assert.IsTrue(File.Exists(EditorHandshake.PathFor(root)));
            Assert.IsTrue(EditorHandshake.DeleteIfOwn(root, 12));
            Assert.IsFalse(File.Exists(EditorHandshake.PathFor(root)));
            Assert.IsFalse(EditorHandshake.DeleteIfOwn(root, 12));
        }
    }
}
