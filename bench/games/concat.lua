-- s = ""; i = 0; while i < N do s = s .. "ab"; i += 1 end print(#s)
local n = tonumber(arg[1])
local s, i = "", 0
while i < n do
  s = s .. "ab"
  i = i + 1
end
print(#s)
