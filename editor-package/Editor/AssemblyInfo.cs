using System.Runtime.CompilerServices;

[assembly: InternalsVisibleTo("Telvo.Editor.Tests")]
