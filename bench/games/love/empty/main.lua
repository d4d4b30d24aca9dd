-- An empty 1024x768 window, cleared each frame: the twin of window-empty.gasm.
-- Takes the frame count; quits after it.
local n, f = 0, tonumber(arg[2] or "60")
function love.update(dt) n = n + 1 if n >= f then love.event.quit() end end
function love.draw() end
