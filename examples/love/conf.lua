-- conf.lua: the example game's window.
function love.conf(t)
  t.identity = "keepers-of-mossgrove"
  t.window.title = "Keepers of Mossgrove"
  t.window.width, t.window.height = 640, 360
  t.modules.audio, t.modules.sound, t.modules.joystick, t.modules.physics = false, false, false, false
end
