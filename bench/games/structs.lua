-- i = 0; while i < N do s = {a = i, b = i}; i += 1 end print(s.a + s.b)
local n = tonumber(arg[1])
local s, i = nil, 0
while i < n do
  s = {a = i, b = i}
  i = i + 1
end
print(s.a + s.b)
