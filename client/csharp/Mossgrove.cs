// Mossgrove.cs: the client library's declarations for C# (P/Invoke), as
// Unity, Godot's C#, MonoGame and FNA call native code. Copy it into the
// game and ship libmossgrove-client.so.1 beside the helpers.
using System;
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
    }

    public enum Edge { Bottom = 0, Top = 1 }

    // 288 bytes; Text holds the command's name or the helper's message (UTF-8).
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct Event
    {
        public EventType Type;
        public Command Command;
        public int X, Y, W, H;
        public int ExitCode;  // or -N for signal N; 127: the helper could not be started
        public int RestartMs; // > 0 when a restart follows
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
    }

    // Zero it (new TrayConfig()), then set what differs; strings are
    // UTF-8 pointers that stay valid for the call (Native.Utf8 below).
    [StructLayout(LayoutKind.Sequential)]
    public struct TrayConfig
    {
        public IntPtr Title;
        public int GamePid;
        public IntPtr Relaunch;   // NULL-terminated array of UTF-8 pointers, or zero
        public IntPtr HelpersDir;
        public uint Flags;        // 1: no host wait; 2: no XEmbed
        public uint Reserved0;
        public IntPtr Labels;     // NULL-terminated array of "label-quit=TEXT" pointers, or zero
        public IntPtr Entries;    // NULL-terminated array of "ID=LABEL" pointers, or zero
        public IntPtr Hide;       // "open_settings,reset_position", or zero
        public IntPtr Reserved1;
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
        [DllImport(Lib)] public static extern IntPtr mg_dock_start_with(ref DockConfig cfg);
        [DllImport(Lib)] public static extern int mg_dock_fd(IntPtr d);
        [DllImport(Lib)] public static extern int mg_dock_next_event(IntPtr d, out Event ev);
        [DllImport(Lib)] public static extern void mg_dock_move(IntPtr d, int x, int y, int w, int h);
        [DllImport(Lib)] public static extern void mg_dock_stop(IntPtr d);
        [DllImport(Lib)] public static extern IntPtr mg_event_text(ref Event ev, byte[] buf, UIntPtr size);
        [DllImport(Lib)] public static extern IntPtr mg_event_token(ref Event ev);

        // A NUL-terminated UTF-8 copy of s, for the byte[] parameters.
        public static byte[] Utf8(string s)
        {
            var b = System.Text.Encoding.UTF8.GetBytes(s + "\0");
            return b;
        }

        // A command's activation token, "" when none came with it.
        public static string Token(ref Event ev)
        {
            IntPtr p = mg_event_token(ref ev);
            int n = 0;
            while (Marshal.ReadByte(p, n) != 0) n++;
            var b = new byte[n];
            Marshal.Copy(p, b, 0, n);
            return System.Text.Encoding.UTF8.GetString(b);
        }

        // The event as one line ("ready", "command quit", "failed exit 1: ...").
        public static string Text(ref Event ev)
        {
            var buf = new byte[320];
            mg_event_text(ref ev, buf, (UIntPtr)buf.Length);
            int n = Array.IndexOf(buf, (byte)0);
            return System.Text.Encoding.UTF8.GetString(buf, 0, n < 0 ? buf.Length : n);
        }
    }
}
