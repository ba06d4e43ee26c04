// KelmSdkReview and its records; the file keeps the name it ships under.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // The VRChat SDK's own avatar checks and performance estimate, read without opening its
    // control panel, with the Auto Fix of each issue for KelmSdkFix. The SDK is reached by type
    // names only; a missing piece becomes a reported state.
    internal static class KelmSdkReview
    {
        public const int MaxSdkIssues = 64;
        public const int MaxSdkFixes = 16;
        public const int MaxSdkText = 600;

        internal const BindingFlags AnyInstance = BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic;
        internal const BindingFlags AnyStatic = BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic;

        // Whether the VRChat SDK holds a sign-in: "yes", "no" or "unknown".
        public static string SdkSignedIn()
        {
            try
            {
                var credentials = BridgeObjectLookup.FindType("VRC.Core.ApiCredentials");
                var load = credentials == null ? null : credentials.GetMethod("Load", BindingFlags.Public | BindingFlags.Static, null, Type.EmptyTypes, null);
                var answer = load == null ? null : load.Invoke(null, null);
                if (answer is bool)
                {
                    return (bool)answer ? "yes" : "no";
                }
            }
            catch (Exception)
            {
                // Any failure leaves the state unknown.
            }
            return "unknown";
        }

        // Without carriage returns, trimmed, at most 600 UTF-16 code units ("…" ends a cut text).
        internal static string SdkText(string text)
        {
            var bounded = (text ?? "").Replace("\r", "").Trim();
            return bounded.Length <= MaxSdkText ? bounded : bounded.Substring(0, MaxSdkText - 1) + "\u2026";
        }

        // A type by full name in any loaded assembly, else by simple name among the assemblies
        // whose name begins with "VRC": SDK releases move types between namespaces.
        public static Type SdkType(string fullName)
        {
            var exact = BridgeObjectLookup.FindType(fullName);
            if (exact != null)
            {
                return exact;
            }
            var simple = fullName.Substring(fullName.LastIndexOf('.') + 1);
            foreach (var assembly in AppDomain.CurrentDomain.GetAssemblies())
            {
                Type[] types;
                try
                {
                    if (!assembly.GetName().Name.StartsWith("VRC", StringComparison.Ordinal))
                    {
                        continue;
                    }
                    types = assembly.GetTypes();
                }
                catch (ReflectionTypeLoadException exception)
                {
                    types = exception.Types;
                }
                catch (Exception)
                {
                    continue;
                }
                var match = types.FirstOrDefault(type => type != null && type.Name == simple);
                if (match != null)
                {
                    return match;
                }
            }
            return null;
        }

        // The innermost cause through invocation and aggregate wrappers.
        public static Exception Unwrap(Exception exception)
        {
            while ((exception is TargetInvocationException || exception is AggregateException) && exception.InnerException != null)
            {
                exception = exception.InnerException;
            }
            return exception;
        }

        // A field or property of an object, public or not; null when it has neither.
        internal static object MemberValue(object target, string name)
        {
            if (target == null)
            {
                return null;
            }
            var type = target.GetType();
            var field = type.GetField(name, AnyInstance);
            if (field != null)
            {
                return field.GetValue(target);
            }
            var property = type.GetProperty(name, AnyInstance);
            return property != null && property.GetIndexParameters().Length == 0 ? property.GetValue(target, null) : null;
        }

        private static void InvokeIfPresent(object target, string name, params object[] arguments)
        {
            var method = target.GetType().GetMethods(AnyInstance)
                .FirstOrDefault(m => m.Name == name && m.GetParameters().Length == arguments.Length);
            if (method != null)
            {
                method.Invoke(target, arguments);
            }
        }

        // The SDK's checks of one avatar; `onIssue` receives each listed issue's level, bounded
        // text and Auto Fix action (or null).
        public static SdkReview ReviewWithSdk(GameObject avatar, Action<string, string, Delegate> onIssue)
        {
            var review = new SdkReview();
            if (avatar == null)
            {
                return review;
            }
            try
            {
                ReadPerformance(avatar, review);
            }
            catch (Exception exception)
            {
                review.stats.Clear();
                review.detail = SdkText("Performance: " + Unwrap(exception).Message);
            }

            var panelType = SdkType("VRCSdkControlPanel");
            var builderType = SdkType("VRC.SDK3A.Editor.VRCSdkControlPanelAvatarBuilder");
            var descriptorType = SdkType("VRC.SDKBase.VRC_AvatarDescriptor");
            var check = builderType == null ? null : builderType.GetMethod("OnGUIAvatarCheck", AnyInstance);
            var descriptor = descriptorType == null ? null : avatar.GetComponent(descriptorType);
            if (panelType == null || check == null || descriptor == null)
            {
                review.state = "unavailable";
                review.detail = descriptorType != null && descriptor == null
                    ? "The Avatar has no VRChat Avatar descriptor."
                    : "This VRChat SDK does not offer its Avatar checks.";
                return review;
            }

            ScriptableObject panel = null;
            try
            {
                panel = ScriptableObject.CreateInstance(panelType);
                panel.hideFlags = HideFlags.HideAndDontSave;
                var builder = Activator.CreateInstance(builderType, true);
                InvokeIfPresent(builder, "RegisterBuilder", panel);
                InvokeIfPresent(panel, "ResetIssues");
                review.state = "checked";
                try
                {
                    check.Invoke(builder, new object[] { descriptor });
                }
                catch (Exception exception)
                {
                    review.state = "partial";
                    review.detail = SdkText(Unwrap(exception).Message);
                }
                CollectIssues(panel, "GUIErrors", "error", review, onIssue);
                CollectIssues(panel, "GUIWarnings", "warning", review, onIssue);
                CollectIssues(panel, "GUIInfos", "info", review, onIssue);
            }
            catch (Exception exception)
            {
                review.state = "unavailable";
                review.issues.Clear();
                review.detail = SdkText(Unwrap(exception).Message);
            }
            finally
            {
                if (panel != null)
                {
                    UnityEngine.Object.DestroyImmediate(panel);
                }
            }
            return review;
        }

        // Adds the issues of one of the panel's issue dictionaries, at most 64 in the review.
        private static void CollectIssues(object panel, string field, string level, SdkReview review,
            Action<string, string, Delegate> onIssue)
        {
            var lists = MemberValue(panel, field) as IDictionary;
            if (lists == null)
            {
                return;
            }
            foreach (var list in lists.Values)
            {
                var issues = list as IEnumerable;
                if (issues == null)
                {
                    continue;
                }
                foreach (var issue in issues)
                {
                    if (issue == null || review.issues.Count >= MaxSdkIssues)
                    {
                        continue;
                    }
                    var text = MemberValue(issue, "issueText") as string;
                    if (string.IsNullOrWhiteSpace(text))
                    {
                        continue;
                    }
                    var fix = MemberValue(issue, "fixThisIssue") as Delegate;
                    var bounded = SdkText(text);
                    if (review.issues.Any(held => held.level == level && held.text == bounded))
                    {
                        continue;
                    }
                    review.issues.Add(new SdkIssue { level = level, text = bounded, canFix = fix != null });
                    if (onIssue != null)
                    {
                        onIssue(level, bounded, fix);
                    }
                }
            }
        }

        // Fills the platform, the overall rating and one statistic per rated category.
        public static void ReadPerformance(GameObject avatar, SdkReview review)
        {
            var statsType = SdkType("VRC.SDKBase.Validation.Performance.Stats.AvatarPerformanceStats");
            var performance = SdkType("VRC.SDKBase.Validation.Performance.AvatarPerformance");
            var category = SdkType("VRC.SDKBase.Validation.Performance.AvatarPerformanceCategory");
            var display = SdkType("VRC.SDKBase.Validation.Performance.SDKPerformanceDisplay");
            var helpers = SdkType("VRC.SDKBase.Editor.Validation.ValidationEditorHelpers");
            if (statsType == null || performance == null || category == null)
            {
                return;
            }
            var isMobile = helpers == null ? null : helpers.GetMethod("IsMobilePlatform", AnyStatic, null, Type.EmptyTypes, null);
            var mobileAnswer = isMobile == null ? null : isMobile.Invoke(null, null);
            var mobile = mobileAnswer is bool && (bool)mobileAnswer;
            var stats = statsType.GetConstructor(new[] { typeof(bool) }) != null
                ? Activator.CreateInstance(statsType, mobile)
                : Activator.CreateInstance(statsType);
            var calculate = performance.GetMethods(AnyStatic).FirstOrDefault(m => m.Name == "CalculatePerformanceStats" && m.GetParameters().Length == 4);
            var rating = statsType.GetMethod("GetPerformanceRatingForCategory", AnyInstance, null, new[] { category }, null);
            if (calculate == null || rating == null)
            {
                return;
            }
            calculate.Invoke(null, new object[] { avatar.name, avatar, stats, mobile });
            review.platform = mobile ? "android" : "pc";
            var infoText = display == null ? null : display.GetMethods(AnyStatic).FirstOrDefault(m => m.Name == "GetSDKPerformanceInfoText" && m.GetParameters().Length == 5);
            foreach (var field in category.GetFields(BindingFlags.Public | BindingFlags.Static))
            {
                var name = field.Name;
                if (name == "None" || name == "AvatarPerformanceCategoryCount")
                {
                    continue;
                }
                var value = field.GetValue(null);
                var rated = rating.Invoke(stats, new[] { value });
                var word = rated == null ? "None" : rated.ToString();
                if (name == "Overall")
                {
                    review.overall = word;
                    continue;
                }
                if (word == "None")
                {
                    continue;
                }
                var text = "";
                if (infoText != null)
                {
                    var parameters = infoText.GetParameters();
                    var arguments = new object[5];
                    arguments[0] = stats;
                    arguments[1] = value;
                    for (var i = 2; i < 5; i++)
                    {
                        var type = parameters[i].ParameterType.IsByRef ? parameters[i].ParameterType.GetElementType() : parameters[i].ParameterType;
                        arguments[i] = type == typeof(bool) ? (object)mobile : type.IsValueType ? Activator.CreateInstance(type) : null;
                    }
                    infoText.Invoke(null, arguments);
                    text = arguments[2] as string ?? "";
                }
                review.stats.Add(new SdkStat { category = name, rating = word, text = SdkText(text) });
            }
        }
    }

    [Serializable]
    public sealed class SdkReview
    {
        public string state = "not_run";
        public string platform = "";
        public string overall = "";
        public List<SdkIssue> issues = new List<SdkIssue>();
        public List<SdkStat> stats = new List<SdkStat>();
        public string detail = "";
    }

    [Serializable]
    public sealed class SdkIssue
    {
        public string level = "";
        public string text = "";
        public bool canFix;
    }

    [Serializable]
    public sealed class SdkStat
    {
        public string category = "";
        public string rating = "";
        public string text = "";
    }
}
