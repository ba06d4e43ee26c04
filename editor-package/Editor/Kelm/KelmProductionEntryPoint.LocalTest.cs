// The SDK local test job's records (KelmLocalTestJob); the file keeps the name it ships under.
using System;
using System.Collections.Generic;

namespace Telvo.Editor.Bridge
{
    // The records of the SDK local test job (KelmLocalTestJob): its request, the journal kept
    // while the temporary identity is in place, its progress line and its receipt.
    [Serializable]
    public sealed class LocalTestRequest
    {
        public string schemaVersion = "";
        public string runId = "";
        public string testId = "";
        public string avatarGlobalObjectId = "";
    }

    [Serializable]
    public sealed class LocalTestJournal
    {
        public string schemaVersion = "0.1";
        public string runId = "";
        public string testId = "";
        public string avatarGlobalObjectId = "";
        public string blueprintId = "";
        public bool hadPipeline;
    }

    [Serializable]
    public sealed class LocalTestLine
    {
        public string schemaVersion = "0.1";
        public string runId = "";
        public string testId = "";
        public string stage = "";
        public string status = "";
    }

    [Serializable]
    public sealed class LocalTestReceipt
    {
        public string schemaVersion = "0.1";
        public string runId = "";
        public string testId = "";
        public string outcome = "failed";
        public string reason = "";
        public string detail = "";
        public List<string> errors = new List<string>();
        public bool canPublishAvatars;
        public bool canPublishAvatarsObserved;
        public string sdkSignIn = "panel";
        public SdkReview sdkReview = new SdkReview();
    }
}
