-- A game in Lua for tests/e2e_bindings.sh: the tray with an entry of its own
-- clicked, a band, both stopped, through the module as a game uses it. The
-- helpers and the library are in the folder given as the first argument.
local mossgrove = require("mossgrove")
local dir = arg[1]
mossgrove.load(dir)

local function next_event(helper)
  for _ = 1, 1000 do
    local text, command, ev = helper:events()()
    if text then return text, command, ev end
    os.execute("sleep 0.01")
  end
  error("no event within 10 s")
end

local tray = mossgrove.tray { title = "Hüter", helpers_dir = dir, relaunch = { "/bin/true" },
  labels = { "label-quit=Schluss", "label-bogus=x" }, entries = { "pause=Pause" }, hide = "open_settings",
  flags = mossgrove.TRAY_NO_RAISE }
print("tray " .. next_event(tray))
local text, command, ev = next_event(tray)
print("tray " .. text .. (ev.command == mossgrove.COMMAND_ENTRY and (" (entry " .. command .. ")") or ""))
local dock = mossgrove.dock("bottom", 40, { 0, 0, 100, 100 }, dir)
print("dock " .. next_event(dock))
dock:stop()
tray:stop()
print("stopped")
