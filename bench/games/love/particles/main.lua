-- N particles of one disk texture emitted at once over a 1024x768 window, moving
-- at 6 to 30 px a second in any direction with a 36 px/s^2 pull down, colour
-- from orange to blue and alpha 1 to 0.5 to 0 over a life beyond the run, updated
-- and drawn every frame: the twin of window-particles.gasm (LOVE's particle
-- system moves by velocity and acceleration; the runner's turns speed and
-- direction by gravity and wiggles). Takes the frame count and N.
local n, f, count = 0, tonumber(arg[2] or "60"), tonumber(arg[3] or "10000")
local ps
function love.load()
  local d = love.image.newImageData(64, 64)
  d:mapPixel(function(x, y)
    local dx, dy = x - 31.5, y - 31.5
    return 1, 1, 1, (dx * dx + dy * dy <= 32 * 32) and 1 or 0
  end)
  ps = love.graphics.newParticleSystem(love.graphics.newImage(d), count)
  ps:setParticleLifetime(1e9, 1e9)
  ps:setEmissionArea("uniform", 512, 384)
  ps:setSpeed(6, 30)
  ps:setSpread(2 * math.pi)
  ps:setLinearAcceleration(0, 36, 0, 36)
  ps:setSizes(0.075)
  ps:setColors(1, 0.5, 0, 1, 0.5, 0.25, 0.5, 0.5, 0, 0, 1, 0)
  ps:setPosition(512, 384)
  ps:emit(count)
end
function love.update(dt)
  ps:update(1 / 60)
  n = n + 1
  if n >= f then love.event.quit() end
end
function love.draw()
  love.graphics.clear(0, 0, 0)
  love.graphics.draw(ps)
end
