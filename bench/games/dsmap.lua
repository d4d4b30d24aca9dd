-- The keys "k0" .. "k{N-1}" first; then by the phase count P: set each key to
-- its number, sum the values, delete every key. Prints the sum (or the size).
local n, p = tonumber(arg[1]), tonumber(arg[3] or "3")
local m, k = {}, {}
local i = 0
while i < n do k[i] = "k" .. i; i = i + 1 end
local acc, size = 0, 0
if p >= 1 then i = 0 while i < n do m[k[i]] = i; i = i + 1 end size = n end
if p >= 2 then i = 0 while i < n do acc = acc + m[k[i]]; i = i + 1 end end
if p >= 3 then i = 0 while i < n do m[k[i]] = nil; i = i + 1 end end
if p >= 2 then print(acc) else print(size) end
