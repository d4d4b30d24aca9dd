; The bundled demo game: gather gems in a garden, then go down to the cellar.
;
; The hero walks with the arrow keys or a game controller's left stick and is
; stopped by the hedges, the pond and the cellar's walls: invisible Wall
; instances over those tiles, met by their masks (move_and_collide). A camera
; follows the hero through the room, beetles crawl about by speed and
; direction and turn round when they meet a wall or the hero, each gem the hero
; touches is worth ten points, and the door in the garden's east hedge leads to
; the cellar. The heads-up display is a persistent instance: it comes along to
; the cellar with the score, draws the score and the frame rate in the GUI layer
; in the runner's built-in font, and ends the game when Escape is pressed.
;
; Each event's code is preceded by the script it was written from.
;
; Objects (indices in declaration order): 0 Hud, 1 Hero, 2 Wall, 3 Gem,
; 4 Beetle, 5 Door. Rooms: 0 Garden, 1 Cellar. Sprites and the tileset are in
; assets.asm.

.game "Demo"
.display "Runner demo"
.constant "@@DrawColour" "0xFFFFFF"   ; text is drawn in white

; ---- the heads-up display ---------------------------------------------------------

; Its events' code is in scripts.py: the game's start (sounds, music, particles,
; the menu), the score band, the menu's keys.
.object Hud persistent=1
    .event create 0 hud_create
    .event step 0 hud_step
    .event draw 64 hud_draw_gui
    .event keypress 27 hud_escape
    .event async save_load hud_async_audio
.endobject

; ---- the hero ---------------------------------------------------------------------

; pad_axis(axis): that axis of every game controller added up (a slot without
; a controller gives 0), so whichever controller is plugged in steers.
;   var sum = 0
;   for (var i = 0; i < gamepad_get_device_count(); i++) sum += gamepad_axis_value(i, axis)
;   return sum
.code pad_axis args=1
    push.i 0
    pop.v.i local.sum
    push.i 0
    pop.v.i local.i
next_pad:
    pushlocal.v i
    call.i gamepad_get_device_count 0
    set.v.v lt
    bf pads_done
    push.v argbuiltin.argument0
    pushlocal.v i
    call.i gamepad_axis_value 2
    pushlocal.v sum
    add.v.v
    pop.v.v local.sum
    pushlocal.v i
    push.i 1
    add.i.v
    pop.v.v local.i
    b next_pad
pads_done:
    pushlocal.v sum
    ret.v
.end

; Step event: two pixels a step in the direction held, sliding along walls.
;   var dx = clamp(keyboard_check(vk_right) - keyboard_check(vk_left) + pad_axis(gp_axislh), -1, 1)
;   var dy = clamp(keyboard_check(vk_down) - keyboard_check(vk_up) + pad_axis(gp_axislv), -1, 1)
;   move_and_collide(dx * 2, dy * 2, Wall)
;   if (dx != 0) image_xscale = sign(dx)      // face the way it walks
;   image_speed = (dx != 0 || dy != 0)        // the legs move only while it walks
; It stands still while the menu is open (the arrows choose in the menu then).
.code hero_step
    pushglobal.v menu_open
    conv.v.b
    bf menu_closed
    push.i 0
    pop.v.i self.image_speed
    exit.i
menu_closed:
    push.i 1
    conv.i.v
    push.i -1
    conv.i.v
    push.i 39                 ; vk_right
    conv.i.v
    call.i keyboard_check 1
    push.i 37                 ; vk_left
    conv.i.v
    call.i keyboard_check 1
    sub.v.v
    push.i 32785              ; gp_axislh
    conv.i.v
    call.i pad_axis 1
    add.v.v
    call.i clamp 3
    pop.v.v local.dx

    push.i 1
    conv.i.v
    push.i -1
    conv.i.v
    push.i 40                 ; vk_down
    conv.i.v
    call.i keyboard_check 1
    push.i 38                 ; vk_up
    conv.i.v
    call.i keyboard_check 1
    sub.v.v
    push.i 32786              ; gp_axislv
    conv.i.v
    call.i pad_axis 1
    add.v.v
    call.i clamp 3
    pop.v.v local.dy

    push.i 2                  ; Wall
    conv.i.v
    pushlocal.v dy
    push.i 2
    mul.i.v
    pushlocal.v dx
    push.i 2
    mul.i.v
    call.i move_and_collide 3
    popnull.v

    pushlocal.v dx
    push.i 0
    set.i.v ne
    bf facing_kept
    pushlocal.v dx
    call.i sign 1
    pop.v.v self.image_xscale
facing_kept:
    push.i 0
    pop.v.i self.image_speed
    pushlocal.v dx
    push.i 0
    set.i.v ne
    bt walking
    pushlocal.v dy
    push.i 0
    set.i.v ne
    bf standing
walking:
    push.i 1
    pop.v.i self.image_speed
standing:
    exit.i
.end

; Collision event with a Gem (other is the gem):
;   score += 10
;   instance_destroy(other)
;   show_debug_message(string("A gem: score {0}", score))
;   hero_gem()                  // its chime and sparkles (scripts.py)
.code hero_takes_gem
    call.i hero_gem 0
    popnull.v
    pushbuiltin.v score
    push.i 10
    add.i.v
    pop.v.v builtin.score
    push.v other.id
    call.i instance_destroy 1
    popnull.v
    pushbuiltin.v score
    push.s "A gem: score {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    exit.i
.end

; Its sounds, hits, saves and the door are in scripts.py.
.object Hero sprite=spr_hero
    .event create 0 hero_create
    .event step 0 hero_step
    .event step end hero_sounds
    .event draw 0 hero_draw
    .event collision Gem hero_takes_gem
    .event collision Door hero_at_door
    .event collision Wasp hero_hurt
    .event collision Mole hero_hurt
    .event keypress 116 hero_quicksave
    .event keypress 120 hero_quickload
.endobject

; ---- walls, gems, beetles and the door --------------------------------------------

; Walls are never drawn: the tiles under them show what they are.
.object Wall sprite=spr_wall visible=0
.endobject

; A gem only shines: its sprite animates by itself.
.object Gem sprite=spr_gem
.endobject

; Step event: image_angle = direction   (the sprite faces right at direction 0)
.code beetle_step
    push.v self.direction
    pop.v.v self.image_angle
    exit.i
.end

; Collision event with a Wall or the Hero: step back and turn round.
;   x = xprevious; y = yprevious
;   direction += 180
.code beetle_turn
    push.v self.xprevious
    pop.v.v self.x
    push.v self.yprevious
    pop.v.v self.y
    push.v self.direction
    push.i 180
    add.i.v
    pop.v.v self.direction
    exit.i
.end

.object Beetle sprite=spr_beetle
    .event step 0 beetle_step
    .event collision Wall beetle_turn
    .event collision Hero beetle_turn
.endobject

.object Door sprite=spr_door
.endobject

; Creation code of the placed beetles: which way each one crawls, at a pixel a step.
.code beetle_east
    push.i 0
    pop.v.i self.direction
    push.i 1
    pop.v.i self.speed
    exit.i
.end

.code beetle_north
    push.i 90
    pop.v.i self.direction
    push.i 1
    pop.v.i self.speed
    exit.i
.end

.code beetle_west
    push.i 180
    pop.v.i self.direction
    push.i 1
    pop.v.i self.speed
    exit.i
.end

; ---- rooms ------------------------------------------------------------------------

.code garden_start
    push.s "The garden: gather the gems; the door in the east hedge leads down to the cellar."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    exit.i
.end

.code cellar_start
    pushbuiltin.v score
    push.s "The cellar, with a score of {0} from the garden."
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    exit.i
.end

; Each room is seen through one view of 320 x 240 room pixels, doubled onto the
; 640 x 480 window; its camera follows the hero, keeping it 160 and 120 pixels
; from the view's edges (so in the middle) until the view meets the room's edge.
; Instances stand at their origin: the centre of the hero, beetles and gems (a
; tile's centre is 16 x column + 8), the top left corner of the door and walls.
; The walls cover the wall tiles, one a run of them, stretched over it by their
; scale (a wall is one 16 x 16 tile at scale 1). The tilemap's cells are tile
; numbers (assets.asm), a row a line: 4 hedge, 7 water, 3 the sand path.
.room Garden width=640 height=384 speed=60 code=garden_start views=1
    .view 1 0 0 320 240 0 0 640 480 160 120 -1 -1 Hero
    .instance Hero 40 40 100002
    .instance Door 624 288 100003
    .instance Beetle 168 104 100004 code=beetle_east
    .instance Beetle 88 200 100005 code=beetle_north
    .instance Beetle 488 328 100006 code=beetle_west
    .instance Gem 136 40 100010
    .instance Gem 232 40 100011
    .instance Gem 280 120 100012
    .instance Gem 392 184 100013
    .instance Gem 504 248 100014
    .instance Gem 104 264 100015
    .instance Gem 584 104 100016
    .instance Wasp 400 36 100017
    .instance Mole 104 72 100018
    .instance Scarecrow 88 120 100019
    ; the hedges round the garden, the one down its middle (a gap in rows 10 to
    ; 12), the pond, and the east hedge with the door in row 18
    .instance Wall 0 0 100030 xscale=40 yscale=1
    .instance Wall 0 16 100031 xscale=1 yscale=22
    .instance Wall 320 16 100032 xscale=1 yscale=9
    .instance Wall 624 16 100033 xscale=1 yscale=17
    .instance Wall 432 48 100034 xscale=5 yscale=1
    .instance Wall 416 64 100035 xscale=7 yscale=3
    .instance Wall 432 112 100036 xscale=5 yscale=1
    .instance Wall 320 208 100037 xscale=1 yscale=10
    .instance Wall 624 304 100038 xscale=1 yscale=4
    .instance Wall 0 368 100039 xscale=40 yscale=1
    .order 100002 100003 100004 100005 100006 100010 100011 100012 100013 100014 100015 100016 100017 100018 100019
    .order 100030 100031 100032 100033 100034 100035 100036 100037 100038 100039
    .layer Instances instances id=1 depth=0
    .ids 100002 100003 100004 100005 100006 100010 100011 100012 100013 100014 100015 100016 100017 100018 100019
    .layer Sparkles assets id=7 depth=40
    .particles glints -1 ps_glints 0 0
    .sprite flower1 spr_flower 72 152
    .sprite flower2 spr_flower 248 328
    .sprite flower3 spr_flower 584 200
    .layer Walls instances id=2 depth=50
    .ids 100030 100031 100032 100033 100034 100035 100036 100037 100038 100039
    .layer Ground tilemap id=3 depth=100
    .tilemap ts_demo 40 24
    .tiles 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 4
    .tiles 4 1 3 3 3 3 3 3 3 3 3 3 3 3 3 3 3 3 1 1 4 1 1 1 1 1 1 1 1 1 1 1 1 1 2 1 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 3 1 1 4 1 1 1 2 1 1 7 7 7 7 7 1 1 1 1 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 3 1 1 4 1 1 1 1 1 7 7 7 7 7 7 7 1 1 1 1 1 1 4
    .tiles 4 1 1 1 1 2 1 1 1 1 1 1 1 1 1 1 1 3 1 1 4 1 1 1 1 1 7 7 7 7 7 7 7 1 1 1 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 3 1 1 4 1 1 1 1 1 7 7 7 7 7 7 7 1 1 1 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 3 1 1 4 1 1 1 1 1 1 7 7 7 7 7 1 1 1 1 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 2 1 1 1 1 1 3 1 1 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 3 1 1 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 2 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 3 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 3 3 3 3 3 3 3 3 3 3 3 3 3 3 3 1 1 1 1 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 2 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 3 1 1 1 1 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 4 1 1 1 1 1 1 1 1 1 1 3 1 1 1 1 1 1 1 4
    .tiles 4 1 1 2 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 4 1 1 1 1 1 1 2 1 1 1 3 1 1 1 1 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 4 1 1 1 1 1 1 1 1 1 1 3 1 1 1 1 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 2 1 1 1 1 4 1 1 1 1 1 1 1 1 1 1 3 1 1 1 1 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 4 1 1 2 1 1 1 1 1 1 1 3 1 1 1 1 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 4 1 1 1 1 1 1 1 1 1 1 3 3 3 3 3 3 3 3 3
    .tiles 4 1 1 1 1 1 1 1 1 2 1 1 1 1 1 1 1 1 1 1 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 2 1 1 4
    .tiles 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 4
    .tiles 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4
.endroom

; The cellar: flagstones (5) inside brick walls (6), with four brick pillars.
.room Cellar width=480 height=320 speed=60 code=cellar_start views=1
    .view 1 0 0 320 240 0 0 640 480 160 120 -1 -1 Hero
    .instance Hero 40 168 100102
    .instance Beetle 232 120 100104 code=beetle_east
    .instance Beetle 360 248 100105 code=beetle_north
    .instance Gem 104 168 100110
    .instance Gem 232 168 100111
    .instance Gem 408 168 100112
    .instance Gem 408 56 100113
    .instance Gem 232 56 100114
    .instance Gem 232 264 100115
    .instance Wall 0 0 100130 xscale=30 yscale=1
    .instance Wall 0 16 100131 xscale=1 yscale=18
    .instance Wall 464 16 100132 xscale=1 yscale=18
    .instance Wall 128 80 100133 xscale=2 yscale=2
    .instance Wall 320 80 100134 xscale=2 yscale=2
    .instance Wall 128 208 100135 xscale=2 yscale=2
    .instance Wall 320 208 100136 xscale=2 yscale=2
    .instance Wall 0 304 100137 xscale=30 yscale=1
    .order 100102 100104 100105 100110 100111 100112 100113 100114 100115
    .order 100130 100131 100132 100133 100134 100135 100136 100137
    .layer Dusk effect id=8 depth=-100 fx=demo_vignette
    .fxprop float g_Strength 0.8
    .layer Instances instances id=4 depth=0
    .ids 100102 100104 100105 100110 100111 100112 100113 100114 100115
    .layer Walls instances id=5 depth=50
    .ids 100130 100131 100132 100133 100134 100135 100136 100137
    .layer Ground tilemap id=6 depth=100
    .tilemap ts_demo 30 20
    .tiles 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 6 6 5 5 5 5 5 5 5 5 5 5 6 6 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 6 6 5 5 5 5 5 5 5 5 5 5 6 6 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 6 6 5 5 5 5 5 5 5 5 5 5 6 6 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 6 6 5 5 5 5 5 5 5 5 5 5 6 6 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6
.endroom
