-- s = string.rep("hello world ", N); repeat 10: r = s:gsub("o w", "0_W"); print(#r)
-- Then "phase run MICROSECONDS": the loop timed by os.clock (CPU time).
local n = tonumber(arg[1])
local s = string.rep("hello world ", n)
local r
local t0 = os.clock()
for _ = 1, 10 do
  r = s:gsub("o w", "0_W")
end
local elapsed = os.clock() - t0
print(#r)
print(string.format("phase run %d", math.floor(elapsed * 1e6)))
