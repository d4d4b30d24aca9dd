-- s = ("abcdefghij"):rep(102) .. "needle"; acc += string.find(s, "needle", 1, true), N times
local n = tonumber(arg[1])
local s = string.rep("abcdefghij", 102) .. "needle"
local acc, i = 0, 0
local find = string.find
while i < n do
  acc = acc + find(s, "needle", 1, true)
  i = i + 1
end
print(acc)
