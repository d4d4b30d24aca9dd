-- s = string.rep("hello world ", N); repeat 10: r = s:gsub("o w", "0_W"); print(#r)
local n = tonumber(arg[1])
local s = string.rep("hello world ", n)
local r
for _ = 1, 10 do
  r = s:gsub("o w", "0_W")
end
print(#r)
