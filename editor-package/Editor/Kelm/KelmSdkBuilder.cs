using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Threading;
using System.Threading.Tasks;
using UnityEditor;
using UnityEngine;

namespace Telvo.Editor.Bridge
{
    // The VRChat SDK's avatar builder, reached by reflection from the SDK jobs of the interactive
    // editor: its control panel's builder, the signed-in user, the pipeline identity, the avatar
    // records and the build calls with their events.
    internal sealed class KelmSdkBuilder
    {
        private Type panel;
        private Type avatarBuilderApi;
        private Type avatarRecord;
        private Type api;
        private Type apiUser;
        private Type pipelineType;
        private Type credentials;

        public static KelmSdkBuilder Load()
        {
            var sdk = new KelmSdkBuilder
            {
                panel = BridgeObjectLookup.FindType("VRCSdkControlPanel"),
                avatarBuilderApi = BridgeObjectLookup.FindType("VRC.SDK3A.Editor.IVRCSdkAvatarBuilderApi"),
                avatarRecord = BridgeObjectLookup.FindType("VRC.SDKBase.Editor.Api.VRCAvatar"),
                api = BridgeObjectLookup.FindType("VRC.SDKBase.Editor.Api.VRCApi"),
                apiUser = BridgeObjectLookup.FindType("VRC.Core.APIUser"),
                pipelineType = BridgeObjectLookup.FindType("VRC.Core.PipelineManager"),
                credentials = BridgeObjectLookup.FindType("VRC.Core.ApiCredentials"),
            };
            var builderApi = BridgeObjectLookup.FindType("VRC.SDKBase.Editor.IVRCSdkBuilderApi");
            if (sdk.panel == null || builderApi == null || sdk.avatarBuilderApi == null || sdk.avatarRecord == null ||
                sdk.api == null || sdk.apiUser == null || sdk.pipelineType == null)
            {
                throw new InvalidOperationException("The VRChat SDK's builder is not available in this project.");
            }
            return sdk;
        }

        private static object StaticValue(Type type, string name)
        {
            var field = type.GetField(name, KelmSdkReview.AnyStatic);
            if (field != null)
            {
                return field.GetValue(null);
            }
            var property = type.GetProperty(name, KelmSdkReview.AnyStatic);
            return property == null ? null : property.GetValue(null, null);
        }

        // The panel's avatar builder; none while the panel is closed.
        public object Builder()
        {
            var window = StaticValue(panel, "window") as UnityEngine.Object;
            if (window == null)
            {
                return null;
            }
            var tryGet = panel.GetMethods(KelmSdkReview.AnyStatic).FirstOrDefault(m => m.Name == "TryGetBuilder" && m.GetParameters().Length == 1);
            if (tryGet == null)
            {
                return null;
            }
            if (tryGet.IsGenericMethodDefinition)
            {
                tryGet = tryGet.MakeGenericMethod(avatarBuilderApi);
            }
            var arguments = new object[1];
            var found = tryGet.Invoke(null, arguments);
            return found is bool && (bool)found ? arguments[0] : null;
        }

        public bool SignedIn()
        {
            var answer = StaticValue(apiUser, "IsLoggedIn");
            return answer is bool && (bool)answer;
        }

        public bool CanPublishAvatars()
        {
            var user = StaticValue(apiUser, "CurrentUser");
            var answer = KelmSdkReview.MemberValue(user, "canPublishAvatars");
            return answer is bool && (bool)answer;
        }

        // Signs the SDK in with a handed-over session and waits up to 30 seconds for the
        // user's record; on failure the credentials are cleared again.
        public async Task<bool> ApplySession(SessionHandoff session)
        {
            var set4 = credentials == null ? null : credentials.GetMethod("Set", KelmSdkReview.AnyStatic, null,
                new[] { typeof(string), typeof(string), typeof(string), typeof(string) }, null);
            var set5 = credentials == null ? null : credentials.GetMethod("Set", KelmSdkReview.AnyStatic, null,
                new[] { typeof(string), typeof(string), typeof(string), typeof(string), typeof(string) }, null);
            if (set4 == null && set5 == null)
            {
                throw new InvalidOperationException("The VRChat SDK cannot take over this sign-in.");
            }
            var fetch = apiUser.GetMethods(KelmSdkReview.AnyStatic).FirstOrDefault(m => m.Name == "InitialFetchCurrentUser");
            if (fetch == null)
            {
                throw new InvalidOperationException("The VRChat SDK cannot confirm this sign-in.");
            }
            var twoFactor = session.twoFactorAuth ?? "";
            var five = new object[] { session.username, session.username, "vrchat", session.auth, twoFactor };
            var four = new object[] { session.username, session.username, "vrchat", session.auth };
            if (twoFactor.Length > 0 ? set5 != null : set4 == null)
            {
                set5.Invoke(null, five);
            }
            else
            {
                set4.Invoke(null, four);
            }

            var fetched = 0;
            var arguments = fetch.GetParameters().Select(parameter =>
            {
                if (!typeof(Delegate).IsAssignableFrom(parameter.ParameterType))
                {
                    return parameter.ParameterType.IsValueType ? Activator.CreateInstance(parameter.ParameterType) : null;
                }
                var succeeded = parameter.Position == 0;
                return (object)Callback(parameter.ParameterType, value => fetched = succeeded && value != null ? 1 : 2);
            }).ToArray();
            fetch.Invoke(null, arguments);
            var deadline = DateTime.UtcNow.AddSeconds(30);
            while (fetched == 0 && DateTime.UtcNow < deadline)
            {
                await Task.Delay(250);
            }
            if (fetched == 1)
            {
                return true;
            }
            var clear = credentials.GetMethod("Clear", KelmSdkReview.AnyStatic, null, Type.EmptyTypes, null);
            if (clear != null)
            {
                clear.Invoke(null, null);
            }
            return false;
        }

        public void Select(object builder, GameObject avatar)
        {
            var select = builder.GetType().GetMethods(KelmSdkReview.AnyInstance)
                .FirstOrDefault(m => m.Name == "SelectAvatar" && m.GetParameters().Length == 1);
            if (select == null)
            {
                throw new MissingMethodException("SelectAvatar");
            }
            select.Invoke(builder, new object[] { avatar });
        }

        public Component ExistingPipeline(GameObject avatar)
        {
            return avatar.GetComponent(pipelineType);
        }

        public Component Pipeline(GameObject avatar)
        {
            var pipeline = ExistingPipeline(avatar);
            return pipeline != null ? pipeline : Undo.AddComponent(avatar, pipelineType);
        }

        public string BlueprintId(Component pipeline)
        {
            return KelmSdkReview.MemberValue(pipeline, "blueprintId") as string ?? "";
        }

        public void SetBlueprintId(Component pipeline, string id)
        {
            var type = pipeline.GetType();
            var field = type.GetField("blueprintId", KelmSdkReview.AnyInstance);
            var property = field == null ? type.GetProperty("blueprintId", KelmSdkReview.AnyInstance) : null;
            if (field != null)
            {
                field.SetValue(pipeline, id);
            }
            else if (property != null && property.CanWrite)
            {
                property.SetValue(pipeline, id, null);
            }
            else
            {
                throw new InvalidOperationException("The SDK pipeline identity cannot be restored.");
            }
            EditorUtility.SetDirty(pipeline);
        }

        // A new avatar record: the name, no description, no tags, private.
        public object NewAvatar(string name)
        {
            object record;
            try
            {
                record = Activator.CreateInstance(avatarRecord);
            }
            catch (Exception)
            {
                throw new InvalidOperationException("The VRChat SDK cannot read Avatars.");
            }
            SetMember(record, "Name", name ?? "");
            SetMember(record, "Description", "");
            SetMember(record, "Tags", new List<string>());
            SetMember(record, "ReleaseStatus", "private");
            return record;
        }

        private static void SetMember(object target, string name, object value)
        {
            var field = target.GetType().GetField(name, KelmSdkReview.AnyInstance);
            if (field != null && field.FieldType.IsInstanceOfType(value))
            {
                field.SetValue(target, value);
                return;
            }
            var property = target.GetType().GetProperty(name, KelmSdkReview.AnyInstance);
            if (property != null && property.CanWrite && property.PropertyType.IsInstanceOfType(value))
            {
                property.SetValue(target, value, null);
            }
        }

        // The avatar's record as VRChat has it.
        public async Task<object> RemoteAvatar(string id)
        {
            var get = api.GetMethods(KelmSdkReview.AnyStatic).FirstOrDefault(m => m.Name == "GetAvatar" && m.GetParameters().Length == 3);
            if (get == null)
            {
                throw new InvalidOperationException("The VRChat SDK cannot read Avatars.");
            }
            var task = get.Invoke(null, new object[] { id, true, CancellationToken.None }) as Task;
            if (task == null)
            {
                throw new InvalidOperationException("The VRChat SDK cannot read Avatars.");
            }
            await task;
            var record = KelmSdkReview.MemberValue(task, "Result");
            if (record == null)
            {
                throw new InvalidOperationException("VRChat returned no Avatar for " + id + ".");
            }
            return record;
        }

        // Subscribes the handlers to the builder's events whose handler type this package
        // knows (EventHandler or EventHandler<T>); answers the unsubscribe action.
        public Action Listen(object builder, Dictionary<string, Action<object>> handlers)
        {
            var added = new List<KeyValuePair<EventInfo, Delegate>>();
            var types = new[] { builder.GetType() }.Concat(builder.GetType().GetInterfaces()).ToList();
            foreach (var pair in handlers)
            {
                var info = types.Select(type => type.GetEvent(pair.Key, KelmSdkReview.AnyInstance)).FirstOrDefault(found => found != null);
                var handlerType = info == null ? null : info.EventHandlerType;
                if (handlerType == null ||
                    !(handlerType == typeof(EventHandler) ||
                      (handlerType.IsGenericType && handlerType.GetGenericTypeDefinition() == typeof(EventHandler<>))))
                {
                    continue;
                }
                var handler = pair.Value;
                var callback = EventCallback(handlerType, handler);
                info.AddEventHandler(builder, callback);
                added.Add(new KeyValuePair<EventInfo, Delegate>(info, callback));
            }
            return () =>
            {
                foreach (var pair in added)
                {
                    try
                    {
                        pair.Key.RemoveEventHandler(builder, pair.Value);
                    }
                    catch (Exception)
                    {
                        // A handler that cannot be removed dies with the builder.
                    }
                }
            };
        }

        public Task BuildAndUpload(object builder, GameObject avatar, object record, string thumbnail, CancellationToken token)
        {
            var method = builder.GetType().GetMethods(KelmSdkReview.AnyInstance)
                .FirstOrDefault(m => m.Name == "BuildAndUpload" && m.GetParameters().Length == 4);
            if (method == null)
            {
                throw new InvalidOperationException("The VRChat SDK has no Avatar build-and-upload method.");
            }
            return method.Invoke(builder, new object[] { avatar, record, thumbnail, token }) as Task ?? Task.FromResult(0);
        }

        public Task BuildAndTest(object builder, GameObject avatar)
        {
            var method = builder.GetType().GetMethods(KelmSdkReview.AnyInstance)
                .FirstOrDefault(m => m.Name == "BuildAndTest" && m.GetParameters().Length == 1);
            if (method == null)
            {
                throw new InvalidOperationException("The VRChat SDK has no Avatar build-and-test method.");
            }
            return method.Invoke(builder, new object[] { avatar }) as Task ?? Task.FromResult(0);
        }

        // A delegate of a one-argument delegate type that hands its argument to `handler`.
        private static Delegate Callback(Type delegateType, Action<object> handler)
        {
            var parameters = delegateType.GetMethod("Invoke").GetParameters();
            if (parameters.Length == 0)
            {
                var sink = new CallbackSink { Handler = handler };
                return Delegate.CreateDelegate(delegateType, sink, typeof(CallbackSink).GetMethod("Invoke"));
            }
            var sinkType = typeof(CallbackSink<>).MakeGenericType(parameters[0].ParameterType);
            var typed = Activator.CreateInstance(sinkType);
            sinkType.GetField("Handler").SetValue(typed, handler);
            return Delegate.CreateDelegate(delegateType, typed, sinkType.GetMethod("Invoke"));
        }

        // A delegate of EventHandler or EventHandler<T> that hands the event's argument on.
        private static Delegate EventCallback(Type handlerType, Action<object> handler)
        {
            var argument = handlerType.IsGenericType ? handlerType.GetGenericArguments()[0] : typeof(EventArgs);
            var sinkType = typeof(EventSink<>).MakeGenericType(argument);
            var sink = Activator.CreateInstance(sinkType);
            sinkType.GetField("Handler").SetValue(sink, handler);
            return Delegate.CreateDelegate(handlerType, sink, sinkType.GetMethod("Invoke"));
        }

        private sealed class CallbackSink
        {
            public Action<object> Handler;

            public void Invoke()
            {
                Handler(null);
            }
        }

        private sealed class CallbackSink<T>
        {
            public Action<object> Handler;

            public void Invoke(T value)
            {
                Handler(value);
            }
        }

        private sealed class EventSink<T>
        {
            public Action<object> Handler;

            public void Invoke(object sender, T argument)
            {
                Handler(argument);
            }
        }
    }
}
