-- s = {f = function() end}; i = 0; while i < N do s.f(); i += 1 end print(i)
-- Then "phase run MICROSECONDS": the loop timed by os.clock (CPU time).
local n = tonumber(arg[1])
local s = {f = function() end}
local i = 0
local t0 = os.clock()
while i < n do
  s.f()
  i = i + 1
end
local elapsed = os.clock() - t0
print(i)
print(string.format("phase run %d", math.floor(elapsed * 1e6)))
