-- main.lua: a small LÖVE game with a tray icon and a band along its monitor's
-- bottom edge, through the client library: the helper code is marked "helpers".
local ffi = require("ffi")
local mossgrove = require("mossgrove")

ffi.cdef [[
typedef struct SDL_Rect { int x, y, w, h; } SDL_Rect;
int SDL_GetDisplayBounds(int display, SDL_Rect *rect);
void abort(void);
]]

local options = { seconds = 0, stall = 0, abort = false }
local game = { panel = false, settings = false, strip = true, level = 1, x = 100, y = 100, dx = 180, dy = 120, paused = false }
local tray, dock
local started, ready_at, last_tip = 0, nil, -10

-- helpers: the bounds of the window's monitor. LÖVE gives the display's size
-- but not where it lies in the desktop's layout; the SDL that LÖVE runs on
-- does, through the FFI (LÖVE numbers displays from 1, SDL from 0).
local function monitor_bounds()
  local _, _, display = love.window.getPosition()
  local r = ffi.new("SDL_Rect")
  local ok, rc = pcall(function() return ffi.C.SDL_GetDisplayBounds(display - 1, r) end)
  if ok and rc == 0 then return { r.x, r.y, r.w, r.h } end
  local w, h = love.window.getDesktopDimensions(display)
  return { 0, 0, w, h }
end

-- helpers: a game run by the love executable says where the helpers are: in
-- the game's own directory when they were shipped there, else the library
-- looks for them ($MOSSGROVE_HELPERS_DIR, then PATH).
local function helpers_dir()
  local dir = love.filesystem.isFused() and love.filesystem.getSourceBaseDirectory() or love.filesystem.getSource()
  local f = io.open(dir .. "/mossgrove-tray")
  if f then
    f:close()
    return dir
  end
  return nil
end

local function dispatch(command)
  if command == "open_panel" or command == "open_notification" then
    game.panel = not game.panel
  elseif command == "open_settings" then
    game.settings = not game.settings
  elseif command == "toggle_strip" then
    game.strip = not game.strip
    tray:strip(game.strip)
  elseif command == "reset_position" then
    game.x, game.y = 100, 100
  elseif command == "quit" then
    love.event.quit()
  elseif command == "pause" then -- the game's own entry, a check mark
    game.paused = not game.paused
    tray:entry("pause", game.paused and "checked" or "unchecked")
  end
end

function love.load(args)
  for i = 1, #args do
    if args[i] == "--seconds" then options.seconds = tonumber(args[i + 1]) end
    if args[i] == "--stall" then options.stall = tonumber(args[i + 1]) end
    if args[i] == "--abort" then options.abort = true end
  end
  io.stdout:setvbuf("line")
  started = love.timer.getTime()
  local dir = helpers_dir()
  mossgrove.load(love.filesystem.getSource())
  -- helpers: relaunched with this command line, with an entry of the game's
  -- own; the other words follow the player's language.
  tray = mossgrove.tray("Keepers of Mossgrove", dir, { "pause=Pause" })
  game.helpers_dir = dir
end

function love.update(dt)
  local now = love.timer.getTime() - started
  if options.seconds > 0 and now >= options.seconds then love.event.quit() end
  -- helpers: the dock a second after the window is up (a Wayland compositor
  -- tells SDL the window's monitor only then); later calls move the band.
  if now > 1 then
    dock = dock or mossgrove.dock("bottom", 40, monitor_bounds(), game.helpers_dir)
    dock:move(monitor_bounds())
  end
  local stalled = ready_at ~= nil and now - ready_at < options.stall
  if not stalled then tray:heartbeat() end -- helpers: heartbeats, but for a stall (a long level load)
  for text, command, ev in tray:events() do
    if command then
      print("event " .. text)
      -- helpers: on X11 the tray brings the window forward; on Wayland LÖVE
      -- gives no surface to hand the click's token to, so it is only shown.
      local token = ffi.string(mossgrove.lib.mg_event_token(ev))
      if token ~= "" then print("activation token " .. token) end
      if options.abort then ffi.C.abort() end -- a crash at the first command
      dispatch(command)
    else
      print("event tray " .. text)
      if text == "ready" and ready_at == nil then
        ready_at = now
        tray:notify("Keepers of Mossgrove", "The grove awaits.\tLevel 1 begins.")
      end
    end
  end
  if dock then
    for text in dock:events() do print("event dock " .. text) end
  end

  if now - last_tip > 2 then
    last_tip = now
    tray:tooltip("Level " .. game.level .. (stalled and ", loading" or ""))
    game.level = game.level + 1
  end
  local w, h = love.graphics.getDimensions()
  if not game.paused then game.x, game.y = game.x + game.dx * dt, game.y + game.dy * dt end
  if game.x < 0 or game.x > w - 24 then game.dx = -game.dx end
  if game.y < 0 or game.y > h - 24 then game.dy = -game.dy end
end

function love.draw()
  local w, h = love.graphics.getDimensions()
  love.graphics.clear(32 / 255, (game.settings and 64 or 40) / 255, 48 / 255)
  if game.strip then
    love.graphics.setColor(46 / 255, 92 / 255, 52 / 255)
    love.graphics.rectangle("fill", 0, h - 24, w, 24)
  end
  love.graphics.setColor(230 / 255, 200 / 255, 90 / 255)
  love.graphics.rectangle("fill", game.x, game.y, 24, 24)
  if game.panel then
    love.graphics.setColor(200 / 255, 200 / 255, 220 / 255)
    love.graphics.rectangle("line", w / 4, h / 4, w / 2, h / 2)
  end
  love.graphics.setColor(1, 1, 1)
end

function love.quit()
  -- helpers: the band is released and the icon goes; both are reaped
  if dock then dock:stop() end
  tray:stop()
  return false
end
