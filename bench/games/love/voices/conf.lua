function love.conf(t) t.window=nil t.modules.window=false t.modules.graphics=false end
