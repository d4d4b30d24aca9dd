-- N dynamic 16x16 boxes dropped in columns onto a floor 1,000 px wide, 10 px a
-- metre, gravity 10 m/s^2, one world step of 1/60 s a frame, each box drawn at
-- its body's angle: the twin of window-boxes.gasm. Takes the frame count and N;
-- quits after the frames. (LOVE steps with its own solver iterations, 8 and 3;
-- the runner's world takes 10 and 10.)
local n, f, count = 0, tonumber(arg[2] or "60"), tonumber(arg[3] or "1000")
local world, img, boxes = nil, nil, {}
function love.load()
  love.physics.setMeter(10)
  world = love.physics.newWorld(0, 100, true)
  local floor = love.physics.newBody(world, 550, 760, "static")
  love.physics.newFixture(floor, love.physics.newRectangleShape(1000, 20))
  local d = love.image.newImageData(16, 16)
  d:mapPixel(function() return 1, 0.75, 0.25, 1 end)
  img = love.graphics.newImage(d)
  local k = 0
  for c = 0, 39 do
    for r = 0, 24 do
      if k >= count then break end
      local b = love.physics.newBody(world, 150 + c * 20 + (r % 2) * 3, 240 - r * 20, "dynamic")
      local fx = love.physics.newFixture(b, love.physics.newRectangleShape(16, 16), 1)
      fx:setFriction(0.5)
      k = k + 1
      boxes[k] = b
    end
  end
end
function love.update(dt)
  world:update(1 / 60)
  n = n + 1
  if n >= f then love.event.quit() end
end
function love.draw()
  love.graphics.clear(0, 0, 0)
  for i = 1, #boxes do
    local b = boxes[i]
    love.graphics.draw(img, b:getX(), b:getY(), b:getAngle(), 1, 1, 8, 8)
  end
end
