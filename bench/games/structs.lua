-- i = 0; while i < N do s = {a = i, b = i}; i += 1 end print(s.a + s.b)
-- Then "phase run MICROSECONDS": the loop timed by os.clock (CPU time).
local n = tonumber(arg[1])
local s, i = nil, 0
local t0 = os.clock()
while i < n do
  s = {a = i, b = i}
  i = i + 1
end
local elapsed = os.clock() - t0
print(s.a + s.b)
print(string.format("phase run %d", math.floor(elapsed * 1e6)))
