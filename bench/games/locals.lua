-- acc = 0; i = 0; while i < N do acc += i; i += 1 end print(acc)
-- Then "phase run MICROSECONDS": the loop timed by os.clock (CPU time).
local n = tonumber(arg[1])
local acc, i = 0, 0
local t0 = os.clock()
while i < n do
  acc = acc + i
  i = i + 1
end
local elapsed = os.clock() - t0
print(acc)
print(string.format("phase run %d", math.floor(elapsed * 1e6)))
