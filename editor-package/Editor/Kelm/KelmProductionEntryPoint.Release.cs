// The turntable and SDK upload records (KelmUploadJob); the file keeps the name it ships under.
using System;
using System.Collections.Generic;

namespace Telvo.Editor.Bridge
{
    // The records of the release side: the turntable facts of a batch result, and the request,
    // progress line, receipt and cancel file of the SDK upload job (KelmUploadJob) with the
    // VRChat session it may be handed.
    [Serializable]
    public sealed class TurntableFacts
    {
        public string folder = "";
        public int frames;
        public int size;
    }

    [Serializable]
    public sealed class UploadRequest
    {
        public string schemaVersion = "";
        public string runId = "";
        public string uploadId = "";
        public string avatarGlobalObjectId = "";
        public string avatarName = "";
        public string thumbnail = "";
        public bool rightsConfirmed;
    }

    [Serializable]
    public sealed class UploadLine
    {
        public string schemaVersion = "0.1";
        public string runId = "";
        public string uploadId = "";
        public string stage = "";
        public float progress = -1f;
        public string status = "";
    }

    [Serializable]
    public sealed class UploadReceipt
    {
        public string schemaVersion = "0.1";
        public string runId = "";
        public string uploadId = "";
        public string outcome = "failed";
        public string blueprintId = "";
        public string reason = "";
        public string detail = "";
        public List<string> errors = new List<string>();
        public bool firstUpload;
        public bool sceneSaved;
        public string sdkSignIn = "panel";
        public bool canPublishAvatars;
        public bool canPublishAvatarsObserved;
        public SdkReview sdkReview = new SdkReview();
    }

    [Serializable]
    public sealed class UploadCancel
    {
        public string schemaVersion = "";
        public string runId = "";
        public string uploadId = "";
    }

    // The VRChat session the desktop front end hands over; read once, deleted at once.
    [Serializable]
    public sealed class SessionHandoff
    {
        public string schemaVersion = "";
        public string createdAt = "";
        public string username = "";
        public string auth = "";
        public string twoFactorAuth = "";
    }
}
