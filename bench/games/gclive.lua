-- N tables {a = i, b = i} stay live in one array; each of F frames makes 1,000
-- tables {a = k, b = k} into one object's field s, dropping the one before.
local n, frames = tonumber(arg[1]), tonumber(arg[2])
local live = {}
for i = 0, n - 1 do live[i + 1] = {a = i, b = i} end
print(#live)
local churner = {}
for f = 1, frames do
  for k = 0, 999 do churner.s = {a = k, b = k} end
end
