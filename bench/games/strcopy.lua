-- s = ("abcdefghij"):rep(102) .. "needle"; t = s:sub(1009, 1024), N times
-- Then "phase run MICROSECONDS": the loop timed by os.clock (CPU time).
local n = tonumber(arg[1])
local s = string.rep("abcdefghij", 102) .. "needle"
local t, i = "", 0
local sub = string.sub
local t0 = os.clock()
while i < n do
  t = sub(s, 1009, 1024)
  i = i + 1
end
local elapsed = os.clock() - t0
print(t)
print(string.format("phase run %d", math.floor(elapsed * 1e6)))
