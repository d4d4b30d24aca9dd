; The demo's sprites: gems placed in the meadow, drawn by the room's draw pass.
;
; Sprite 0 is a gem of four frames (gem-0.png .. gem-3.png beside this file) whose
; highlight goes round at eight frames a second. One gem animates as it stands,
; one starts on its third frame at a quarter of the speed, and one twice the size
; turns three degrees a step.

.spriteasset "spr_gem" "gem-0.png" "gem-1.png" "gem-2.png" "gem-3.png" xorigin=8 yorigin=8 speed=8 speedtype=0

.code gem_turn
    push.v self.image_angle
    push.i 3
    add.i.v
    pop.v.v self.image_angle
    exit.i
.end

.object Gem sprite=0
.endobject

.object TurningGem sprite=0
    .event step 0 gem_turn
.endobject
