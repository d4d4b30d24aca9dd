function love.conf(t) t.window.width=1024 t.window.height=768 t.window.vsync=0 t.audio=nil t.modules.audio=false t.modules.sound=false end
