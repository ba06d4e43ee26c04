namespace Telvo.Editor.Bridge
{
    // The Unity side of every Kelm production operation. `Run` is the method the batch editor
    // executes by name; the run itself is KelmBatchRun, each operation a KelmOperation of its own.
    public static class KelmProductionEntryPoint
    {
        // The -executeMethod target of every Kelm batch run.
        public static void Run()
        {
            KelmBatchRun.Run();
        }
    }
}
