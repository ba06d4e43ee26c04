// The save-and-close job's records (KelmCloseJob); the file keeps the name it ships under.
using System;

namespace Telvo.Editor.Bridge
{
    // The records of the save-and-close job (KelmCloseJob): its request and its receipt.
    [Serializable]
    public sealed class CloseRequest
    {
        public string schemaVersion = "";
        public string runId = "";
        public string closeId = "";
        public bool confirmed;
        public string expiresAt = "";
    }

    [Serializable]
    public sealed class CloseReceipt
    {
        public string schemaVersion = "0.1";
        public string runId = "";
        public string closeId = "";
        public string outcome = "failed";
        public bool scenesSaved;
        public bool assetsSaved;
        public bool editorClosed;
        public string reason = "save_failed";
        public string detail = "";
    }
}
