-- The keys "k0" .. "k{N-1}" first; then R rounds each set every key to its
-- number, sum the values and delete every key, each phase timed (os.clock, CPU
-- time) over all rounds. Prints the sum, then "phase set|get|delete MICROSECONDS".
local n, r = tonumber(arg[1]), tonumber(arg[4] or "1")
local m, k = {}, {}
local i = 0
while i < n do k[i] = "k" .. i; i = i + 1 end
local acc, tset, tget, tdel = 0, 0, 0, 0
for _ = 1, r do
  local t0 = os.clock()
  i = 0 while i < n do m[k[i]] = i; i = i + 1 end
  local t1 = os.clock()
  i = 0 while i < n do acc = acc + m[k[i]]; i = i + 1 end
  local t2 = os.clock()
  i = 0 while i < n do m[k[i]] = nil; i = i + 1 end
  local t3 = os.clock()
  tset, tget, tdel = tset + (t1 - t0), tget + (t2 - t1), tdel + (t3 - t2)
end
print(acc)
print(string.format("phase set %d", math.floor(tset * 1e6)))
print(string.format("phase get %d", math.floor(tget * 1e6)))
print(string.format("phase delete %d", math.floor(tdel * 1e6)))
