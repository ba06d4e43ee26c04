// The editor package tests' runner: runs every NUnit test of one assembly in this process, on this
// thread, and ends the process with Environment.Exit once the results are printed. It stands in for
// the NUnit 2.6 console, whose separate test domain and runner threads can leave Mono waiting at
// the end for good; here nothing is left that the end of the process could wait for.
//
// Usage: mono TestRunner.exe <tests.dll>   (exit code 0: all passed; 1: a test failed; 2: no tests)
// Attributes read: TestFixture, Test, TestCase (its arguments), TestCaseSource (a static field,
// property or method of the fixture), SetUp and TearDown; Ignore and Inconclusive count as skipped.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using NUnit.Framework;

namespace Telvo.Editor.TestRunner
{
    public static class Program
    {
        private static int passed, failed, skipped;

        public static void Main(string[] args)
        {
            if (args.Length != 1)
            {
                Console.Error.WriteLine("usage: TestRunner.exe <tests.dll>");
                Environment.Exit(2);
            }
            int code;
            try
            {
                var assembly = Assembly.LoadFrom(args[0]);
                var fixtures = assembly.GetTypes()
                    .Where(t => t.IsDefined(typeof(TestFixtureAttribute), true))
                    .OrderBy(t => t.FullName, StringComparer.Ordinal);
                foreach (var fixture in fixtures) RunFixture(fixture);
                Console.WriteLine("Tests run: {0}, passed: {1}, failed: {2}, skipped: {3}",
                                  passed + failed, passed, failed, skipped);
                code = failed > 0 ? 1 : (passed == 0 ? 2 : 0);
            }
            catch (Exception e)
            {
                Console.Error.WriteLine("the tests could not be run: " + e);
                code = 2;
            }
            Console.Out.Flush();
            Console.Error.Flush();
            Environment.Exit(code);
        }

        private static MethodInfo Marked(Type fixture, Type attribute)
        {
            return fixture.GetMethods(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance)
                .FirstOrDefault(m => m.IsDefined(attribute, true));
        }

        private static void RunFixture(Type fixture)
        {
            var setUp = Marked(fixture, typeof(SetUpAttribute));
            var tearDown = Marked(fixture, typeof(TearDownAttribute));
            var methods = fixture.GetMethods(BindingFlags.Public | BindingFlags.Instance)
                .OrderBy(m => m.Name, StringComparer.Ordinal);
            foreach (var method in methods)
            {
                foreach (var arguments in CasesOf(fixture, method))
                {
                    var name = fixture.FullName + "." + method.Name +
                               (arguments.Length == 0 ? "" : "(" + string.Join(",", arguments.Select(Shown)) + ")");
                    RunCase(fixture, method, arguments, setUp, tearDown, name);
                }
            }
        }

        private static IEnumerable<object[]> CasesOf(Type fixture, MethodInfo method)
        {
            if (method.IsDefined(typeof(TestAttribute), true)) yield return new object[0];
            foreach (TestCaseAttribute row in method.GetCustomAttributes(typeof(TestCaseAttribute), true))
                yield return row.Arguments ?? new object[] { null };
            foreach (TestCaseSourceAttribute source in method.GetCustomAttributes(typeof(TestCaseSourceAttribute), true))
                foreach (var item in SourceItems(fixture, source.SourceName))
                    yield return item as object[] ?? new[] { item };
        }

        private static IEnumerable SourceItems(Type fixture, string name)
        {
            const BindingFlags any = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static;
            var field = fixture.GetField(name, any);
            if (field != null) return (IEnumerable)field.GetValue(null);
            var property = fixture.GetProperty(name, any);
            if (property != null) return (IEnumerable)property.GetValue(null, null);
            var method = fixture.GetMethod(name, any, null, Type.EmptyTypes, null);
            if (method != null) return (IEnumerable)method.Invoke(null, null);
            throw new InvalidOperationException("no test case source " + name + " in " + fixture.FullName);
        }

        private static string Shown(object value)
        {
            return value == null ? "null" : value is string ? "\"" + value + "\"" : value.ToString();
        }

        // NUnit's conversion of a test case's arguments: an argument of another numeric type than
        // its parameter is converted to it.
        private static object[] Converted(MethodInfo method, object[] arguments)
        {
            var parameters = method.GetParameters();
            if (parameters.Length != arguments.Length)
                throw new ArgumentException(arguments.Length + " arguments for " + parameters.Length + " parameters");
            var converted = new object[arguments.Length];
            for (int i = 0; i < arguments.Length; i++)
            {
                var type = parameters[i].ParameterType;
                var value = arguments[i];
                converted[i] = value == null || type.IsInstanceOfType(value)
                    ? value
                    : Convert.ChangeType(value, type, System.Globalization.CultureInfo.InvariantCulture);
            }
            return converted;
        }

        private static void RunCase(Type fixture, MethodInfo method, object[] arguments, MethodInfo setUp,
                                    MethodInfo tearDown, string name)
        {
            Exception failure = null;
            try
            {
                var instance = Activator.CreateInstance(fixture);
                try
                {
                    if (setUp != null) setUp.Invoke(instance, null);
                    method.Invoke(instance, Converted(method, arguments));
                }
                finally
                {
                    if (tearDown != null) tearDown.Invoke(instance, null);
                }
            }
            catch (Exception e)
            {
                failure = e is TargetInvocationException && e.InnerException != null ? e.InnerException : e;
            }
            if (failure == null)
            {
                passed++;
            }
            else if (failure is IgnoreException || failure is InconclusiveException)
            {
                skipped++;
                Console.WriteLine("SKIPPED " + name + ": " + failure.Message);
            }
            else
            {
                failed++;
                Console.WriteLine("FAILED " + name + ":");
                Console.WriteLine(failure is AssertionException ? failure.Message : failure.ToString());
            }
        }
    }
}
