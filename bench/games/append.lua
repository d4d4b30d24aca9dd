-- a = {}; i = 0; while i < N do a[i] = i; i += 1 end print(a[N - 1])
local n = tonumber(arg[1])
local a, i = {}, 0
while i < n do
  a[i] = i
  i = i + 1
end
print(a[n - 1])
