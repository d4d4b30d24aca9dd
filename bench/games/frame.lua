-- N tables, each with a function that does nothing; F frames call it per table.
local n, frames = tonumber(arg[1]), tonumber(arg[2])
local function step(self) end
local instances = {}
for k = 1, n do instances[k] = {step = step} end
for f = 1, frames do
  for k = 1, n do
    local o = instances[k]
    o.step(o)
  end
end

