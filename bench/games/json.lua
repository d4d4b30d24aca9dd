-- a = N tables { id = i, name = "item" .. i, score = i * 0.5, tags = { i, "x", true } };
-- then R rounds of text = cjson.encode(a) and b = cjson.decode(text), each phase
-- timed (os.clock, CPU time) over all rounds. Prints #b, then
-- "phase stringify|parse MICROSECONDS".
local n, r = tonumber(arg[1]), tonumber(arg[4] or "1")
local cjson = require("cjson")
local a, i = {}, 0
while i < n do
  a[i + 1] = { id = i, name = "item" .. i, score = i * 0.5, tags = { i, "x", true } }
  i = i + 1
end
local ts, tp, b = 0, 0, {}
for _ = 1, r do
  local t0 = os.clock()
  local text = cjson.encode(a)
  local t1 = os.clock()
  b = cjson.decode(text)
  local t2 = os.clock()
  ts, tp = ts + (t1 - t0), tp + (t2 - t1)
end
print(#b)
print(string.format("phase stringify %d", math.floor(ts * 1e6)))
print(string.format("phase parse %d", math.floor(tp * 1e6)))
