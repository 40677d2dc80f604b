-- mossgrove.lua: the client library (libmossgrove-client.so.1) through LuaJIT's FFI.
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
int mg_tray_next_event(mg_tray *t, mg_event *ev);
void mg_tray_heartbeat(mg_tray *t);
void mg_tray_tooltip(mg_tray *t, const char *text);
void mg_tray_strip(mg_tray *t, int visible);
void mg_tray_notify(mg_tray *t, const char *title, const char *body);
void mg_tray_entry(mg_tray *t, const char *id, const char *state);
void mg_tray_entry_label(mg_tray *t, const char *id, const char *label);
void mg_tray_stop(mg_tray *t);
mg_dock *mg_dock_start_with(const mg_dock_config *cfg);
int mg_dock_next_event(mg_dock *d, mg_event *ev);
void mg_dock_move(mg_dock *d, int x, int y, int w, int h);
void mg_dock_stop(mg_dock *d);
const char *mg_event_text(const mg_event *ev, char *buf, size_t size);
const char *mg_event_token(const mg_event *ev);
]]

local M = {}
local COMMANDS = { [1] = "open_panel", [2] = "open_settings", [3] = "toggle_strip", [4] = "reset_position",
  [5] = "open_notification", [6] = "quit" }  -- 7: an entry of the game's own, named by its text
local EVENT_COMMAND, EDGE_TOP = 2, 1

-- The library beside the game first, then the system's.
function M.load(dir)
  local ok, lib = pcall(ffi.load, dir .. "/libmossgrove-client.so.1")
  if not ok then lib = ffi.load("libmossgrove-client.so.1") end
  M.lib = lib
  return lib.mg_version()
end

-- An iterator over the events of a tray or a dock: the event's text, the
-- command's name (commands only) and the mg_event itself (reused).
local function events(handle, next_event)
  local ev, buf = ffi.new("mg_event"), ffi.new("char[320]")
  return function()
    if handle == nil or next_event(handle, ev) == 0 then return nil end
    local command = ev.type == EVENT_COMMAND and (COMMANDS[ev.command] or ffi.string(ev.text)) or nil
    return ffi.string(M.lib.mg_event_text(ev, buf, 320)), command, ev
  end
end

local Tray = {}
Tray.__index = Tray

-- title: the game's name; helpers_dir: where the helpers are (nil: the
-- library's search); entries: the game's own menu entries, {"pause=Pause"}
-- (nil: none); their clicks come as commands named by their IDs. The game
-- is relaunched with its own command line.
function M.tray(title, helpers_dir, entries)
  local cfg = ffi.new("mg_tray_config")
  cfg.title, cfg.helpers_dir = title, helpers_dir
  local list
  if entries then
    list = ffi.new("const char *[?]", #entries + 1)
    for i, e in ipairs(entries) do list[i - 1] = e end
    cfg.entries = list
  end
  local self = setmetatable({}, Tray) -- the library copies every string
  self.handle = M.lib.mg_tray_start(cfg)
  return self
end
function Tray:events() return events(self.handle, M.lib.mg_tray_next_event) end
function Tray:heartbeat() M.lib.mg_tray_heartbeat(self.handle) end
function Tray:tooltip(text) M.lib.mg_tray_tooltip(self.handle, text) end
function Tray:strip(visible) M.lib.mg_tray_strip(self.handle, visible and 1 or 0) end
function Tray:notify(title, body) M.lib.mg_tray_notify(self.handle, title, body) end
-- state: "enabled", "disabled", "checked", "unchecked", "shown" or "hidden".
function Tray:entry(id, state) M.lib.mg_tray_entry(self.handle, id, state) end
function Tray:stop()
  M.lib.mg_tray_stop(self.handle)
  self.handle = nil
end

local Dock = {}
Dock.__index = Dock

-- edge: "top" or "bottom"; bounds: the monitor's {x, y, w, h}.
function M.dock(edge, thickness, bounds, helpers_dir)
  local cfg = ffi.new("mg_dock_config")
  cfg.edge, cfg.thickness = edge == "top" and EDGE_TOP or 0, thickness
  cfg.x, cfg.y, cfg.w, cfg.h = bounds[1], bounds[2], bounds[3], bounds[4]
  cfg.helpers_dir = helpers_dir
  local self = setmetatable({}, Dock)
  self.handle = M.lib.mg_dock_start_with(cfg)
  return self
end
function Dock:events() return events(self.handle, M.lib.mg_dock_next_event) end
function Dock:move(bounds) M.lib.mg_dock_move(self.handle, bounds[1], bounds[2], bounds[3], bounds[4]) end
function Dock:stop()
  M.lib.mg_dock_stop(self.handle)
  self.handle = nil
end

return M
