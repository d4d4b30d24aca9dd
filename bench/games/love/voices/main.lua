-- N looping voices of a second of a quiet saw (mono 16-bit, 44100 Hz) spread
-- around the listener, for S seconds while the main loop sleeps: the twin of
-- bench_audio's BM_NullBlockPlayingSources (LOVE mixes at most 64 sources).
-- Takes N and S; prints the voices playing.
local n, secs = tonumber(arg[2] or "0"), tonumber(arg[3] or "10")
local sources = {}
function love.load()
  local sd = love.sound.newSoundData(44100, 44100, 16, 1)
  for i = 0, 44099 do sd:setSample(i, ((i * 37) % 2000 - 1000) / 32768) end
  for i = 1, n do
    local s = love.audio.newSource(sd)
    s:setLooping(true)
    s:setVolume(0.5)
    s:setPosition((i % 11) - 5, 0, (i % 7) - 3)
    s:play()
    sources[i] = s
  end
  print(love.audio.getActiveSourceCount())
end
local t = 0
function love.update(dt)
  t = t + dt
  if t >= secs then love.event.quit() end
  love.timer.sleep(0.01)
end
