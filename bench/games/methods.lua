-- s = {f = function() end}; i = 0; while i < N do s.f(); i += 1 end print(i)
local n = tonumber(arg[1])
local s = {f = function() end}
local i = 0
while i < n do
  s.f()
  i = i + 1
end
print(i)
