-- s = ("abcdefghij"):rep(102) .. "needle"; t = s:sub(1009, 1024), N times
local n = tonumber(arg[1])
local s = string.rep("abcdefghij", 102) .. "needle"
local t, i = "", 0
local sub = string.sub
while i < n do
  t = sub(s, 1009, 1024)
  i = i + 1
end
print(t)
