-- a = N tables { id = i, name = "item" .. i, score = i * 0.5, tags = { i, "x", true } };
-- by the phase count P: text = cjson.encode(a), then b = cjson.decode(text). Prints N.
local n, p = tonumber(arg[1]), tonumber(arg[3] or "2")
local cjson = require("cjson")
local a, i = {}, 0
while i < n do
  a[i + 1] = { id = i, name = "item" .. i, score = i * 0.5, tags = { i, "x", true } }
  i = i + 1
end
local count = n
if p >= 1 then
  local text = cjson.encode(a)
  if p >= 2 then count = #cjson.decode(text) end
end
print(count)
