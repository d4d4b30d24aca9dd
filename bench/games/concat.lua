-- s = ""; i = 0; while i < N do s = s .. "ab"; i += 1 end print(#s)
-- Then "phase run MICROSECONDS": the loop timed by os.clock (CPU time).
local n = tonumber(arg[1])
local s, i = "", 0
local t0 = os.clock()
while i < n do
  s = s .. "ab"
  i = i + 1
end
local elapsed = os.clock() - t0
print(#s)
print(string.format("phase run %d", math.floor(elapsed * 1e6)))
