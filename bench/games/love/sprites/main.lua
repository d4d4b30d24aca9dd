-- N 32x32 sprites about their centres, each turned one degree more every frame:
-- the twin of window-sprites.gasm. Takes the frame count and N; quits after the frames.
local n, f, count = 0, tonumber(arg[2] or "60"), tonumber(arg[3] or "1000")
local img, xs, ys, as = nil, {}, {}, {}
function love.load()
  local d = love.image.newImageData(32, 32)
  d:mapPixel(function() return 1, 0.75, 0.25, 1 end)
  img = love.graphics.newImage(d)
  for i = 1, count do xs[i] = ((i - 1) * 7) % 1024 ys[i] = ((i - 1) * 13) % 768 as[i] = 0 end
end
function love.update(dt)
  n = n + 1
  for i = 1, count do as[i] = as[i] + 1 end
  if n >= f then love.event.quit() end
end
function love.draw()
  love.graphics.clear(1, 1, 1)
  for i = 1, count do love.graphics.draw(img, xs[i], ys[i], math.rad(-as[i]), 1, 1, 16, 16) end
end
