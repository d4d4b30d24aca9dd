-- N groups of five 32x32 sprites, each sprite of a group at (5t, 3t) from the
-- group's place: the twin of window-sequences.gasm (N sequence elements of five
-- graphic tracks). Takes the frame count and N; quits after the frames.
local n, f, count = 0, tonumber(arg[2] or "60"), tonumber(arg[3] or "200")
local img, xs, ys = nil, {}, {}
function love.load()
  local d = love.image.newImageData(32, 32)
  d:mapPixel(function() return 1, 0.75, 0.25, 1 end)
  img = love.graphics.newImage(d)
  for i = 1, count do xs[i] = ((i - 1) * 37) % 960 ys[i] = ((i - 1) * 53) % 720 end
end
function love.update(dt)
  n = n + 1
  if n >= f then love.event.quit() end
end
function love.draw()
  love.graphics.clear(1, 1, 1)
  for i = 1, count do
    for t = 0, 4 do love.graphics.draw(img, xs[i] + 5 * t, ys[i] + 3 * t) end
  end
end
