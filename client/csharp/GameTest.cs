// A game in C# for tests/e2e_bindings.sh: the tray with an entry of its own
// clicked, a band, both stopped, through the binding as a game uses it. The
// helpers and the library are in the folder given as the first argument.
using System;
using System.Collections.Generic;
using System.Threading;
using Mossgrove;

static class GameTest
{
    static Event Next(Func<Event?> next)
    {
        for (int i = 0; i < 1000; i++)
        {
            var ev = next();
            if (ev.HasValue) return ev.Value;
            Thread.Sleep(10);
        }
        throw new Exception("no event within 10 s");
    }

    static void Main(string[] args)
    {
        var dir = args[0];
        var tray = new Tray(new TrayOptions
        {
            Title = "Hüter", HelpersDir = dir, Relaunch = new List<string> { "/bin/true" },
            Labels = { "label-quit=Schluss", "label-bogus=x" }, Entries = { "pause=Pause" }, Hide = "open_settings",
            Flags = TrayFlags.NoRaise,
        });
        Func<Event?> trayNext = () => tray.NextEvent(out var e) ? e : (Event?)null;
        Console.WriteLine("tray " + Next(trayNext));
        var ev = Next(trayNext);
        Console.WriteLine("tray " + ev + (ev.Command == Command.Entry ? " (entry " + ev.TextString() + ")" : ""));
        var dock = new Dock(Edge.Bottom, 40, 0, 0, 100, 100, dir);
        Console.WriteLine("dock " + Next(() => dock.NextEvent(out var e) ? e : (Event?)null));
        dock.Dispose();
        tray.Dispose();
        Console.WriteLine("stopped");
    }
}
