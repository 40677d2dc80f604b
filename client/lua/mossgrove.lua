-- mossgrove.lua: the client library (libmossgrove-client.so.1) through LuaJIT's FFI, as LÖVE has it.
--
--   local mossgrove = require("mossgrove")
--   mossgrove.load(love.filesystem.getSource())    -- the library beside the game, else the system's
--   local tray = mossgrove.tray{ title = "Keepers of Mossgrove", helpers_dir = dir,
--                                entries = { "pause=Pause" }, labels = { "label-quit=Leave" } }
--   every frame: tray:heartbeat(); for text, command, ev in tray:events() do ... end
--   at the end:  tray:stop()
--
-- Strings are UTF-8; the library copies every string it is given.
local ffi = require("ffi")

ffi.cdef [[
typedef struct mg_tray mg_tray;
typedef struct mg_dock mg_dock;
typedef struct mg_event {
  int type, command, x, y, w, h, exit_code, restart_ms;
  char text[256];
} mg_event;
typedef struct mg_tray_config {
  const char *title;
  int game_pid;
  const char *const *relaunch;
  const char *helpers_dir;
  unsigned int flags, reserved0;
  const char *const *labels;
  const char *const *entries;
  const char *hide;
  void *reserved[1];
} mg_tray_config;
typedef struct mg_dock_config {
  int edge, thickness, x, y, w, h;
  const char *helpers_dir;
  void *reserved[4];
} mg_dock_config;
int mg_version(void);
mg_tray *mg_tray_start(const mg_tray_config *cfg);
int mg_tray_fd(const mg_tray *t);
int mg_tray_next_event(mg_tray *t, mg_event *ev);
void mg_tray_heartbeat(mg_tray *t);
void mg_tray_tooltip(mg_tray *t, const char *text);
void mg_tray_strip(mg_tray *t, int visible);
void mg_tray_notify(mg_tray *t, const char *title, const char *body);
void mg_tray_entry(mg_tray *t, const char *id, const char *state);
void mg_tray_entry_label(mg_tray *t, const char *id, const char *label);
void mg_tray_stop(mg_tray *t);
mg_dock *mg_dock_start(int edge, int thickness, int x, int y, int w, int h);
mg_dock *mg_dock_start_with(const mg_dock_config *cfg);
int mg_dock_fd(const mg_dock *d);
int mg_dock_next_event(mg_dock *d, mg_event *ev);
void mg_dock_move(mg_dock *d, int x, int y, int w, int h);
void mg_dock_stop(mg_dock *d);
const char *mg_event_text(const mg_event *ev, char *buf, size_t size);
const char *mg_event_token(const mg_event *ev);
]]

-- The header's values.
local M = {
  EDGE_BOTTOM = 0, EDGE_TOP = 1,
  EVENT_NONE = 0, EVENT_READY = 1, EVENT_COMMAND = 2, EVENT_BAND = 3, EVENT_ENDED = 4, EVENT_RESTARTED = 5,
  EVENT_UNSUPPORTED = 6, EVENT_ICON_SHOWN = 7, EVENT_ICON_HIDDEN = 8, EVENT_NOTIFICATIONS_UNAVAILABLE = 9,
  COMMAND_UNKNOWN = 0, COMMAND_OPEN_PANEL = 1, COMMAND_OPEN_SETTINGS = 2, COMMAND_TOGGLE_STRIP = 3,
  COMMAND_RESET_POSITION = 4, COMMAND_OPEN_NOTIFICATION = 5, COMMAND_QUIT = 6, COMMAND_ENTRY = 7,
  TRAY_NO_HOST_WAIT = 1, TRAY_NO_XEMBED = 2, TRAY_NO_RAISE = 4,
}
local COMMANDS = { [1] = "open_panel", [2] = "open_settings", [3] = "toggle_strip", [4] = "reset_position",
  [5] = "open_notification", [6] = "quit" }  -- 7: an entry of the game's own, named by its text

-- The library: in dir (the game's folder, with the helpers) first, then
-- at $MOSSGROVE_CLIENT_LIBRARY, then the system's. Returns its version.
function M.load(dir)
  local tried = {}
  for _, path in ipairs({ dir and (dir .. "/libmossgrove-client.so.1"), os.getenv("MOSSGROVE_CLIENT_LIBRARY"),
    "libmossgrove-client.so.1" }) do
    local ok, lib = pcall(ffi.load, path)
    if ok then
      M.lib = lib
      return lib.mg_version()
    end
    tried[#tried + 1] = path
  end
  error("libmossgrove-client.so.1 not found: looked at " .. table.concat(tried, ", "))
end

-- A NULL-terminated array of the strings, kept alive by the caller.
local function strv(list)
  if not list then return nil end
  local arr = ffi.new("const char *[?]", #list + 1)
  for i, s in ipairs(list) do arr[i - 1] = s end
  return arr
end

-- An iterator over the events of a tray or a dock: the event's text, the
-- command's name (commands only) and the mg_event itself (reused).
local function events(handle, next_event)
  local ev, buf = ffi.new("mg_event"), ffi.new("char[320]")
  return function()
    if handle == nil or next_event(handle, ev) == 0 then return nil end
    local command = ev.type == M.EVENT_COMMAND and (COMMANDS[ev.command] or ffi.string(ev.text)) or nil
    return ffi.string(M.lib.mg_event_text(ev, buf, 320)), command, ev
  end
end

-- A command's activation token, "" when none came with it.
function M.token(ev) return ffi.string(M.lib.mg_event_token(ev)) end

local Tray = {}
Tray.__index = Tray

-- opts: title (the game's name), helpers_dir (where the helpers are; nil:
-- the library's search), entries ({"pause=Pause"}: the game's own menu
-- entries, whose clicks come as commands named by their IDs), labels
-- ({"label-quit=Leave"}), hide ("open_settings,reset_position"), relaunch
-- ({"love", dir}; nil: the game's own command line), game_pid, flags
-- (M.TRAY_NO_HOST_WAIT and the like, added). The older form
-- mossgrove.tray(title, helpers_dir, entries) still works.
function M.tray(opts, helpers_dir, entries)
  if type(opts) ~= "table" then opts = { title = opts, helpers_dir = helpers_dir, entries = entries } end
  local cfg = ffi.new("mg_tray_config")
  local keep = { strv(opts.relaunch), strv(opts.labels), strv(opts.entries) }
  cfg.title, cfg.helpers_dir, cfg.hide = opts.title, opts.helpers_dir, opts.hide
  cfg.relaunch, cfg.labels, cfg.entries = keep[1], keep[2], keep[3]
  cfg.game_pid, cfg.flags = opts.game_pid or 0, opts.flags or 0
  local self = setmetatable({}, Tray)
  self.handle = M.lib.mg_tray_start(cfg)
  return self
end
function Tray:fd() return M.lib.mg_tray_fd(self.handle) end
function Tray:events() return events(self.handle, M.lib.mg_tray_next_event) end
function Tray:heartbeat() M.lib.mg_tray_heartbeat(self.handle) end
function Tray:tooltip(text) M.lib.mg_tray_tooltip(self.handle, text) end
function Tray:strip(visible) M.lib.mg_tray_strip(self.handle, visible and 1 or 0) end
function Tray:notify(title, body) M.lib.mg_tray_notify(self.handle, title, body or "") end
-- state: "enabled", "disabled", "checked", "unchecked", "shown" or "hidden".
function Tray:entry(id, state) M.lib.mg_tray_entry(self.handle, id, state) end
function Tray:entry_label(id, label) M.lib.mg_tray_entry_label(self.handle, id, label) end
function Tray:stop()
  M.lib.mg_tray_stop(self.handle)
  self.handle = nil
end

local Dock = {}
Dock.__index = Dock

-- edge: "top" or "bottom"; bounds: the monitor's {x, y, w, h}.
function M.dock(edge, thickness, bounds, helpers_dir)
  if edge ~= "top" and edge ~= "bottom" then error("edge must be \"top\" or \"bottom\", got " .. tostring(edge)) end
  local cfg = ffi.new("mg_dock_config")
  cfg.edge, cfg.thickness = edge == "top" and M.EDGE_TOP or M.EDGE_BOTTOM, thickness
  cfg.x, cfg.y, cfg.w, cfg.h = bounds[1], bounds[2], bounds[3], bounds[4]
  cfg.helpers_dir = helpers_dir
  local self = setmetatable({}, Dock)
  self.handle = M.lib.mg_dock_start_with(cfg)
  return self
end
function Dock:fd() return M.lib.mg_dock_fd(self.handle) end
function Dock:events() return events(self.handle, M.lib.mg_dock_next_event) end
function Dock:move(bounds) M.lib.mg_dock_move(self.handle, bounds[1], bounds[2], bounds[3], bounds[4]) end
function Dock:stop()
  M.lib.mg_dock_stop(self.handle)
  self.handle = nil
end

return M
