function love.conf(t) t.window.width=1100 t.window.height=800 t.window.vsync=0 t.audio=nil t.modules.audio=false t.modules.sound=false end
