; The demo's pictures: a tileset and five sprites, all from the PNGs beside this
; file (demo/make-assets.py draws them). Indices count in declaration order:
;
;   tileset 0  ts_demo      16 x 16 tiles: 1 grass, 2 flowers, 3 sand, 4 hedge,
;                           5 flagstones, 6 bricks, 7 water (0 is the empty tile)
;   sprite 0   spr_hero     two frames of a walk, origin at the centre
;   sprite 1   spr_beetle   two frames, facing right (direction 0)
;   sprite 2   spr_gem      four frames: the highlight goes round
;   sprite 3   spr_door
;   sprite 4   spr_wall     a solid square: the walls' mask (walls are not drawn)
;   sprites 5 to 10: spr_crate, spr_plank, spr_post, spr_wasp, spr_mole, spr_button
;                           (three frames alike: a menu entry's frame is its number)

.texture "tiles.png"        ; texture 0
.tpage 0                    ; page entry 0: the whole sheet
.texture "font.png"         ; texture 1: the demo font's distance field (font.asm)
.tpage 1                    ; page entry 1
.tileset "ts_demo" 0 tilewidth=16 tileheight=16 columns=4 tilecount=8

; The hero and the beetles collide by the pixels of their frames: one mask made
; of both frames (separate=0), so a step of the animation never catches on a wall.
.spriteasset "spr_hero" "hero-0.png" "hero-1.png" xorigin=8 yorigin=8 speed=8 speedtype=0 separate=0
.spriteasset "spr_beetle" "beetle-0.png" "beetle-1.png" xorigin=8 yorigin=8 speed=6 speedtype=0 separate=0
.spriteasset "spr_gem" "gem-0.png" "gem-1.png" "gem-2.png" "gem-3.png" xorigin=8 yorigin=8 speed=8 speedtype=0
.spriteasset "spr_door" "door.png"
.spriteasset "spr_wall" "wall.png" bbox=full collision=rect

; The yard's crates, the gate and its post, the garden's pests, the menu's panel.
.spriteasset "spr_crate" "crate.png" xorigin=8 yorigin=8 collision=rect
.spriteasset "spr_plank" "plank.png" xorigin=2 yorigin=3 collision=rect
.spriteasset "spr_post" "post.png" xorigin=4 yorigin=4 collision=rect
.spriteasset "spr_wasp" "wasp-0.png" "wasp-1.png" xorigin=8 yorigin=8 speed=12 speedtype=0 separate=0
.spriteasset "spr_mole" "mole-0.png" "mole-1.png" xorigin=8 yorigin=8 speed=4 speedtype=0 separate=0
.spriteasset "spr_button" "button.png" "button.png" "button.png" bbox=full collision=rect speed=0
