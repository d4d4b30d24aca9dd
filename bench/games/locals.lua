-- acc = 0; i = 0; while i < N do acc += i; i += 1 end print(acc)
local n = tonumber(arg[1])
local acc, i = 0, 0
while i < n do
  acc = acc + i
  i = i + 1
end
print(acc)
