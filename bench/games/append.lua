-- a = {}; i = 0; while i < N do a[i] = i; i += 1 end print(a[N - 1])
-- Then "phase run MICROSECONDS": the loop timed by os.clock (CPU time).
local n = tonumber(arg[1])
local a, i = {}, 0
local t0 = os.clock()
while i < n do
  a[i] = i
  i = i + 1
end
local elapsed = os.clock() - t0
print(a[n - 1])
print(string.format("phase run %d", math.floor(elapsed * 1e6)))
