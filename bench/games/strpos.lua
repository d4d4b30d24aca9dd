-- s = ("abcdefghij"):rep(102) .. "needle"; acc += string.find(s, "needle", 1, true), N times
-- Then "phase run MICROSECONDS": the loop timed by os.clock (CPU time).
local n = tonumber(arg[1])
local s = string.rep("abcdefghij", 102) .. "needle"
local acc, i = 0, 0
local find = string.find
local t0 = os.clock()
while i < n do
  acc = acc + find(s, "needle", 1, true)
  i = i + 1
end
local elapsed = os.clock() - t0
print(acc)
print(string.format("phase run %d", math.floor(elapsed * 1e6)))
