// Mossgrove.cs: the client library for C# (P/Invoke), as Unity, Godot's C#,
// MonoGame and FNA call native code. Copy it into the game (compile with
// -unsafe) and ship libmossgrove-client.so.1 with the helpers. Strings are
// UTF-8 both ways; the library copies every string it is given.
//
//   using (var tray = new Mossgrove.Tray(new Mossgrove.TrayOptions { Title = "Keepers", HelpersDir = dir,
//                                        Entries = { "pause=Pause" } }))
//   each frame: tray.Heartbeat(); while (tray.NextEvent(out var ev)) { ... ev.Type, ev.Command, ev.TextString() }
//
// The library is looked for, before the first call, in the HelpersDir given
// to Tray or Dock (or Native.Load), at $MOSSGROVE_CLIENT_LIBRARY, in
// $MOSSGROVE_HELPERS_DIR, beside the game's .exe, then where mono and .NET
// look themselves (the system's library path).
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;

namespace Mossgrove
{
    public enum EventType
    {
        None = 0, Ready = 1, Command = 2, Band = 3, Ended = 4, Restarted = 5, Unsupported = 6,
        IconShown = 7, IconHidden = 8, NotificationsUnavailable = 9,
    }

    public enum Command
    {
        Unknown = 0, OpenPanel = 1, OpenSettings = 2, ToggleStrip = 3, ResetPosition = 4,
        OpenNotification = 5, Quit = 6,
        Entry = 7, // an entry of the game's own: its ID is TextString()
    }

    public enum Edge { Bottom = 0, Top = 1 }

    [Flags]
    public enum TrayFlags : uint
    {
        None = 0,
        NoHostWait = 1, // without a tray host the tray ends (Unsupported) instead of running on
        NoXembed = 2,   // the icon never goes into an X11 system tray
        NoRaise = 4,    // a click does not bring the game's window forward: the game does
    }

    // 288 bytes; Text holds the command's name or the helper's message (UTF-8).
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct Event
    {
        public EventType Type;
        public Command Command;
        public int X, Y, W, H;  // Band
        public int ExitCode;    // Ended: or -N for signal N; 127: the helper could not be started
        public int RestartMs;   // Ended: > 0 when a restart follows
        public fixed byte Text[256];

        public string TextString()
        {
            fixed (byte* p = Text)
            {
                int n = 0;
                while (n < 256 && p[n] != 0) n++;
                return System.Text.Encoding.UTF8.GetString(p, n);
            }
        }

        // The event as one line ("ready", "command quit", "failed exit 1: ...").
        public override string ToString() => Native.Text(ref this);
        // A command's activation token, "" when none came with it.
        public string Token() => Native.Token(ref this);
    }

    // The C structure: zero it (new TrayConfig()), then set what differs;
    // strings are UTF-8 pointers that stay valid for the call. Tray and
    // TrayOptions below fill it.
    [StructLayout(LayoutKind.Sequential)]
    public struct TrayConfig
    {
        public IntPtr Title;
        public int GamePid;
        public IntPtr Relaunch;   // NULL-terminated array of UTF-8 pointers, or zero
        public IntPtr HelpersDir;
        public TrayFlags Flags;
        public uint Reserved0;
        public IntPtr Labels;     // NULL-terminated array of "label-quit=TEXT" pointers, or zero
        public IntPtr Entries;    // NULL-terminated array of "ID=LABEL" pointers, or zero
        public IntPtr Hide;       // "open_settings,reset_position", or zero
        public IntPtr Reserved;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct DockConfig
    {
        public Edge Edge;
        public int Thickness;
        public int X, Y, W, H;
        public IntPtr HelpersDir;
        public IntPtr Reserved1, Reserved2, Reserved3, Reserved4;
    }

    public static class Native
    {
        const string Lib = "libmossgrove-client.so.1";

        [DllImport(Lib)] public static extern int mg_version();
        [DllImport(Lib)] public static extern IntPtr mg_tray_start(ref TrayConfig cfg);
        [DllImport(Lib)] public static extern int mg_tray_fd(IntPtr t);
        [DllImport(Lib)] public static extern int mg_tray_next_event(IntPtr t, out Event ev);
        [DllImport(Lib)] public static extern void mg_tray_heartbeat(IntPtr t);
        [DllImport(Lib)] public static extern void mg_tray_tooltip(IntPtr t, byte[] text);
        [DllImport(Lib)] public static extern void mg_tray_strip(IntPtr t, int visible);
        [DllImport(Lib)] public static extern void mg_tray_notify(IntPtr t, byte[] title, byte[] body);
        [DllImport(Lib)] public static extern void mg_tray_entry(IntPtr t, byte[] id, byte[] state);
        [DllImport(Lib)] public static extern void mg_tray_entry_label(IntPtr t, byte[] id, byte[] label);
        [DllImport(Lib)] public static extern void mg_tray_stop(IntPtr t);
        [DllImport(Lib)] public static extern IntPtr mg_dock_start(Edge edge, int thickness, int x, int y, int w, int h);
        [DllImport(Lib)] public static extern IntPtr mg_dock_start_with(ref DockConfig cfg);
        [DllImport(Lib)] public static extern int mg_dock_fd(IntPtr d);
        [DllImport(Lib)] public static extern int mg_dock_next_event(IntPtr d, out Event ev);
        [DllImport(Lib)] public static extern void mg_dock_move(IntPtr d, int x, int y, int w, int h);
        [DllImport(Lib)] public static extern void mg_dock_stop(IntPtr d);
        // Both return pointers: mg_event_text the buffer passed in, mg_event_token into the event.
        [DllImport(Lib)] public static extern IntPtr mg_event_text(ref Event ev, byte[] buf, UIntPtr size);
        [DllImport(Lib)] public static extern IntPtr mg_event_token(ref Event ev);

        [DllImport("libdl.so.2")] static extern IntPtr dlopen(string path, int flags);

        static bool loaded;

        // Loads the library from the first place that has it (see the top of
        // this file), so that the declarations above find it there: mono
        // and .NET look only beside the .exe and on the system's path, and
        // the dynamic linker hands a library already loaded to whoever asks
        // for it by its soname. Called by Tray and Dock; true when found.
        public static bool Load(string helpersDir = null)
        {
            if (loaded) return true;
            var places = new List<string>();
            if (!string.IsNullOrEmpty(helpersDir)) places.Add(Path.Combine(helpersDir, Lib));
            var env = Environment.GetEnvironmentVariable("MOSSGROVE_CLIENT_LIBRARY");
            if (!string.IsNullOrEmpty(env)) places.Add(Directory.Exists(env) ? Path.Combine(env, Lib) : env);
            var helpers = Environment.GetEnvironmentVariable("MOSSGROVE_HELPERS_DIR");
            if (!string.IsNullOrEmpty(helpers)) places.Add(Path.Combine(helpers, Lib));
            places.Add(Path.Combine(AppDomain.CurrentDomain.BaseDirectory, Lib));
            foreach (var path in places)
            {
                if (File.Exists(path) && dlopen(path, 0x102 /* RTLD_NOW | RTLD_GLOBAL */) != IntPtr.Zero)
                    return loaded = true;
            }
            return false; // the system's path, as DllImport looks itself
        }

        // A NUL-terminated UTF-8 copy of s, for the byte[] parameters.
        public static byte[] Utf8(string s) => System.Text.Encoding.UTF8.GetBytes((s ?? "") + "\0");

        static string FromUtf8(IntPtr p)
        {
            int n = 0;
            while (Marshal.ReadByte(p, n) != 0) n++;
            var b = new byte[n];
            Marshal.Copy(p, b, 0, n);
            return System.Text.Encoding.UTF8.GetString(b);
        }

        // A command's activation token, "" when none came with it.
        public static string Token(ref Event ev) => FromUtf8(mg_event_token(ref ev));

        // The event as one line ("ready", "command quit", "failed exit 1: ...").
        public static string Text(ref Event ev)
        {
            var buf = new byte[320];
            mg_event_text(ref ev, buf, (UIntPtr)buf.Length);
            int n = Array.IndexOf(buf, (byte)0);
            return System.Text.Encoding.UTF8.GetString(buf, 0, n < 0 ? buf.Length : n);
        }
    }

    // UTF-8 copies in unmanaged memory for one call, freed by Dispose.
    sealed class Strings : IDisposable
    {
        readonly List<IntPtr> owned = new List<IntPtr>();

        public IntPtr One(string s)
        {
            if (s == null) return IntPtr.Zero;
            var b = Native.Utf8(s);
            var p = Marshal.AllocHGlobal(b.Length);
            Marshal.Copy(b, 0, p, b.Length);
            owned.Add(p);
            return p;
        }

        public IntPtr Array(IList<string> list)
        {
            if (list == null || list.Count == 0) return IntPtr.Zero;
            var p = Marshal.AllocHGlobal(IntPtr.Size * (list.Count + 1));
            owned.Add(p);
            for (int i = 0; i < list.Count; i++) Marshal.WriteIntPtr(p, i * IntPtr.Size, One(list[i]));
            Marshal.WriteIntPtr(p, list.Count * IntPtr.Size, IntPtr.Zero);
            return p;
        }

        public void Dispose()
        {
            foreach (var p in owned) Marshal.FreeHGlobal(p);
        }
    }

    public class TrayOptions
    {
        public string Title;                   // null: the tray's default
        public int GamePid;                    // 0: this process
        public List<string> Relaunch;          // null: this process's command line
        public string HelpersDir;              // null: the library's search
        public TrayFlags Flags;
        public List<string> Labels = new List<string>();   // "label-quit=Leave"; other names are ignored
        public List<string> Entries = new List<string>();  // up to 8 "ID=LABEL"
        public string Hide;                    // "open_settings,reset_position"
    }

    // The tray; Dispose stops it (the icon goes).
    public sealed class Tray : IDisposable
    {
        IntPtr handle;

        public Tray(TrayOptions o)
        {
            Native.Load(o.HelpersDir);
            using (var s = new Strings())
            {
                var cfg = new TrayConfig
                {
                    Title = s.One(o.Title), GamePid = o.GamePid, Relaunch = s.Array(o.Relaunch),
                    HelpersDir = s.One(o.HelpersDir), Flags = o.Flags, Labels = s.Array(o.Labels),
                    Entries = s.Array(o.Entries), Hide = s.One(o.Hide),
                };
                handle = Native.mg_tray_start(ref cfg);
            }
        }

        public int Fd => Native.mg_tray_fd(handle);
        public bool NextEvent(out Event ev) => Native.mg_tray_next_event(handle, out ev) != 0;
        public void Heartbeat() => Native.mg_tray_heartbeat(handle);
        public void Tooltip(string text) => Native.mg_tray_tooltip(handle, Native.Utf8(text));
        public void Strip(bool visible) => Native.mg_tray_strip(handle, visible ? 1 : 0);
        public void Notify(string title, string body) =>
            Native.mg_tray_notify(handle, Native.Utf8(title), Native.Utf8(body));
        // state: "enabled", "disabled", "checked", "unchecked", "shown" or "hidden".
        public void Entry(string id, string state) => Native.mg_tray_entry(handle, Native.Utf8(id), Native.Utf8(state));
        public void EntryLabel(string id, string label) =>
            Native.mg_tray_entry_label(handle, Native.Utf8(id), Native.Utf8(label));

        public void Dispose()
        {
            Native.mg_tray_stop(handle);
            handle = IntPtr.Zero;
        }
    }

    // A band along one monitor's edge; Dispose stops it (the band is released).
    public sealed class Dock : IDisposable
    {
        IntPtr handle;

        public Dock(Edge edge, int thickness, int x, int y, int w, int h, string helpersDir = null)
        {
            Native.Load(helpersDir);
            using (var s = new Strings())
            {
                var cfg = new DockConfig
                {
                    Edge = edge, Thickness = thickness, X = x, Y = y, W = w, H = h, HelpersDir = s.One(helpersDir),
                };
                handle = Native.mg_dock_start_with(ref cfg);
            }
        }

        public int Fd => Native.mg_dock_fd(handle);
        public bool NextEvent(out Event ev) => Native.mg_dock_next_event(handle, out ev) != 0;
        public void Move(int x, int y, int w, int h) => Native.mg_dock_move(handle, x, y, w, h);

        public void Dispose()
        {
            Native.mg_dock_stop(handle);
            handle = IntPtr.Zero;
        }
    }
}
