; Made by demo/make-code.py from demo/scripts.py: edit those and run it again.

; Create event of the Hud (persistent, placed in the title room): the
; sound effects' group loads, the particle system for bursts is made, the
; menu starts open.
.code hud_create
    push.i 1
    conv.i.v
    call.i audio_group_load 1
    popnull.v
    push.d 1.0
    conv.d.v
    pop.v.v global.volume
    push.b true
    conv.b.v
    pop.v.v global.menu_open
    push.i 0
    conv.i.v
    pop.v.v global.menu_sel
    push.i 0
    conv.i.v
    pop.v.v global.hit
    push.b false
    conv.b.v
    pop.v.v global.saved
    push.b false
    conv.b.v
    pop.v.v global.sfx_loaded
    push.b false
    conv.b.v
    pop.v.v global.pad_a_before
    push.i 1
    conv.i.v
    neg.v
    pop.v.v global.music
    call.i part_system_create 0
    pop.v.v global.bursts
    push.i 50
    conv.i.v
    neg.v
    push.v global.bursts
    call.i part_system_depth 2
    popnull.v
    call.i highscore_clear 0
    popnull.v
    push.i 40
    conv.i.v
    push.s "ADA"
    conv.s.v
    call.i highscore_add 2
    popnull.v
    push.i 20
    conv.i.v
    push.s "BO"
    conv.s.v
    call.i highscore_add 2
    popnull.v
    push.d 0.6
    conv.d.v
    push.s "dropShadowAlpha"
    conv.s.v
    push.i 3
    conv.i.v
    push.s "dropShadowOffsetY"
    conv.s.v
    push.i 3
    conv.i.v
    push.s "dropShadowOffsetX"
    conv.s.v
    push.i 8
    conv.i.v
    push.s "dropShadowSoftness"
    conv.s.v
    push.b true
    conv.b.v
    push.s "dropShadowEnable"
    conv.s.v
    push.i c_black
    conv.i.v
    push.s "outlineColour"
    conv.s.v
    push.i 2
    conv.i.v
    push.s "outlineDistance"
    conv.s.v
    push.b true
    conv.b.v
    push.s "outlineEnable"
    conv.s.v
    call.i @@NewObject@@ 16
    push.b true
    conv.b.v
    push.i fnt_demo
    conv.i.v
    call.i font_enable_effects 3
    popnull.v
    push.s "The demo starts: the sound group is loading."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    exit.i
.end

; Audio group loaded (async): the click sound can play from now on.
.code hud_async_audio
    push.s "type"
    conv.s.v
    pushbuiltin.v async_load
    call.i ds_map_find_value 2
    push.s "audiogroup_load"
    conv.s.v
    set.v.v eq
    push.v global.sfx_loaded
    conv.v.b
    not.b
    and.b.b
    bf L1
    push.b true
    conv.b.v
    pop.v.v global.sfx_loaded
    push.s "group_id"
    conv.s.v
    pushbuiltin.v async_load
    call.i ds_map_find_value 2
    push.s "The sound group {0} is loaded."
    conv.s.v
    call.i string 2
    call.i show_debug_message 1
    popnull.v
L1:
    exit.i
.end

; Draw GUI event: a band at the top with the score, one at the bottom with
; the keys, in the demo's font with its outline and shadow.
.code hud_draw_gui
    pushbuiltin.v room
    push.i Title
    conv.i.v
    set.v.v eq
    bf L1
    exit.i
L1:
    push.i c_black
    conv.i.v
    call.i draw_set_colour 1
    popnull.v
    push.d 0.5
    conv.d.v
    call.i draw_set_alpha 1
    popnull.v
    push.b false
    conv.b.v
    push.i 28
    conv.i.v
    push.i 640
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i draw_rectangle 5
    popnull.v
    push.b false
    conv.b.v
    push.i 480
    conv.i.v
    push.i 640
    conv.i.v
    push.i 452
    conv.i.v
    push.i 0
    conv.i.v
    call.i draw_rectangle 5
    popnull.v
    push.i 1
    conv.i.v
    call.i draw_set_alpha 1
    popnull.v
    push.i c_white
    conv.i.v
    call.i draw_set_colour 1
    popnull.v
    push.i fnt_demo
    conv.i.v
    call.i draw_set_font 1
    popnull.v
    pushbuiltin.v score
    push.s "SCORE {0}"
    conv.s.v
    call.i string 2
    push.i 2
    conv.i.v
    push.i 8
    conv.i.v
    call.i draw_text 3
    popnull.v
    push.i fa_center
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    push.s "ARROWS WALK  ESC MENU"
    conv.s.v
    push.i 454
    conv.i.v
    push.i 320
    conv.i.v
    call.i draw_text 3
    popnull.v
    push.i fa_left
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    push.i 1
    conv.i.v
    neg.v
    call.i draw_set_font 1
    popnull.v
    exit.i
.end

; Key press of Escape, or the gamepad's start button: the menu opens or closes.
.code hud_escape
    push.v global.menu_open
    conv.v.b
    not.b
    conv.b.v
    call.i menu_show 1
    popnull.v
    exit.i
.end

.code hud_step
    push.i 32778
    conv.i.v
    call.i pad_pressed 1
    conv.v.b
    bf L1
    push.v global.menu_open
    conv.v.b
    not.b
    conv.b.v
    call.i menu_show 1
    popnull.v
L1:
    push.v global.menu_open
    conv.v.b
    bf L3
    call.i menu_input 0
    popnull.v
L3:
    exit.i
.end

; Whether any game controller holds the button (whichever is plugged in steers).
.code pad_held args=1 locals=1
    push.i 0
    conv.i.v
    pop.v.v local.i
L1:
    pushlocal.v i
    call.i gamepad_get_device_count 0
    set.v.v lt
    bf L2
    push.v argbuiltin.argument0
    pushlocal.v i
    call.i gamepad_button_check 2
    conv.v.b
    bf L3
    push.b true
    conv.b.v
    ret.v
L3:
    pushlocal.v i
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v local.i
    b L1
L2:
    push.b false
    conv.b.v
    ret.v
    exit.i
.end

.code pad_pressed args=1 locals=1
    push.i 0
    conv.i.v
    pop.v.v local.i
L1:
    pushlocal.v i
    call.i gamepad_get_device_count 0
    set.v.v lt
    bf L2
    push.v argbuiltin.argument0
    pushlocal.v i
    call.i gamepad_button_check_pressed 2
    conv.v.b
    bf L3
    push.b true
    conv.b.v
    ret.v
L3:
    pushlocal.v i
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v local.i
    b L1
L2:
    push.b false
    conv.b.v
    ret.v
    exit.i
.end

.code menu_show args=1
    push.v argbuiltin.argument0
    pop.v.v global.menu_open
    push.v argbuiltin.argument0
    push.s "Menu"
    conv.s.v
    call.i layer_set_visible 2
    popnull.v
    push.b false
    conv.b.v
    push.i 5
    conv.i.v
    push.i 5
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
    push.v argbuiltin.argument0
    conv.v.b
    bf L1
    push.s "The menu opens."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    b L2
L1:
    push.s "The menu closes."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
L2:
    exit.i
.end

; The keyboard's arrows and Enter, the gamepad's pad and face button, and
; the mouse over an entry choose and take the menu's entries.
.code menu_input locals=3
    push.i vk_down
    conv.i.v
    call.i keyboard_check_pressed 1
    push.i vk_up
    conv.i.v
    call.i keyboard_check_pressed 1
    sub.v.v
    pop.v.v local.move
    pushlocal.v move
    push.i 32782
    conv.i.v
    call.i pad_pressed 1
    push.i 32781
    conv.i.v
    call.i pad_pressed 1
    sub.v.v
    add.v.v
    pop.v.v local.move
    pushlocal.v move
    push.i 0
    conv.i.v
    set.v.v ne
    bf L1
    push.v global.menu_sel
    pushlocal.v move
    add.v.v
    push.i 3
    conv.i.v
    add.v.v
    push.i 3
    conv.i.v
    mod.v.v
    pop.v.v global.menu_sel
    push.b false
    conv.b.v
    push.i 5
    conv.i.v
    push.i 5
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
L1:
    push.i MenuItem
    conv.i.v
    conv.v.i
    pushenv L4
L3:
    push.v self.bbox_bottom
    push.v self.bbox_right
    push.v self.bbox_top
    push.v self.bbox_left
    push.i 0
    conv.i.v
    call.i device_mouse_y_to_gui 1
    push.i 0
    conv.i.v
    call.i device_mouse_x_to_gui 1
    call.i point_in_rectangle 6
    conv.v.b
    bf L5
    push.v self.image_index
    pop.v.v global.menu_hover
L5:
L4:
    popenv L3
    push.i 32769
    conv.i.v
    call.i pad_held 1
    pop.v.v local.pad_a
    pushlocal.v pad_a
    conv.v.b
    push.v global.pad_a_before
    conv.v.b
    not.b
    and.b.b
    conv.b.v
    pop.v.v local.pad_take
    pushlocal.v pad_a
    pop.v.v global.pad_a_before
    push.i vk_enter
    conv.i.v
    call.i keyboard_check_pressed 1
    conv.v.b
    pushlocal.v pad_take
    conv.v.b
    or.b.b
    bf L7
    push.v global.menu_sel
    call.i menu_take 1
    popnull.v
    b L8
L7:
    push.i 1
    conv.i.v
    call.i mouse_check_button_pressed 1
    conv.v.b
    bf L9
    push.i 1
    conv.i.v
    neg.v
    pop.v.v global.menu_hover
    push.i MenuItem
    conv.i.v
    conv.v.i
    pushenv L12
L11:
    push.v self.bbox_bottom
    push.v self.bbox_right
    push.v self.bbox_top
    push.v self.bbox_left
    push.i 0
    conv.i.v
    call.i device_mouse_y_to_gui 1
    push.i 0
    conv.i.v
    call.i device_mouse_x_to_gui 1
    call.i point_in_rectangle 6
    conv.v.b
    bf L13
    push.v self.image_index
    pop.v.v global.menu_hover
L13:
L12:
    popenv L11
    push.v global.menu_hover
    push.i 0
    conv.i.v
    set.v.v ge
    bf L15
    push.v global.menu_hover
    pop.v.v global.menu_sel
    push.v global.menu_sel
    call.i menu_take 1
    popnull.v
L15:
L9:
L8:
    exit.i
.end

.code menu_take args=1
    push.v argbuiltin.argument0
    push.i 0
    conv.i.v
    set.v.v eq
    bf L1
    push.b false
    conv.b.v
    call.i menu_show 1
    popnull.v
    pushbuiltin.v room
    push.i Title
    conv.i.v
    set.v.v eq
    bf L3
    push.v global.ticker
    call.i time_source_destroy 1
    popnull.v
    push.s "Start: to the yard."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    push.i Yard
    conv.i.v
    call.i room_goto 1
    popnull.v
L3:
    b L2
L1:
    push.v argbuiltin.argument0
    push.i 1
    conv.i.v
    set.v.v eq
    bf L5
    push.v global.volume
    push.d 0.5
    conv.d.v
    sub.v.v
    pop.v.v global.volume
    push.v global.volume
    push.i 0
    conv.i.v
    set.v.v lt
    bf L7
    push.d 1.0
    conv.d.v
    pop.v.v global.volume
L7:
    push.v global.volume
    call.i audio_master_gain 1
    popnull.v
    push.v global.volume
    push.i 100
    conv.i.v
    mul.v.v
    push.s "Volume {0}%"
    conv.s.v
    call.i string 2
    call.i show_debug_message 1
    popnull.v
    b L6
L5:
    pushbuiltin.v score
    push.s "YOU"
    conv.s.v
    call.i highscore_add 2
    popnull.v
    push.i 1
    conv.i.v
    call.i highscore_name 1
    push.i 1
    conv.i.v
    call.i highscore_value 1
    pushbuiltin.v score
    push.s "Quit with a score of {0}; the best is {1} by {2}."
    conv.s.v
    call.i string 4
    call.i show_debug_message 1
    popnull.v
    call.i game_end 0
    popnull.v
L6:
L2:
    exit.i
.end

; Draw event of a menu entry on the UI layer: its panel, lit when chosen,
; and its label in the effect font.
.code item_draw locals=1
    push.v self.image_index
    pop.v.v self.item
    push.v global.menu_sel
    push.v self.item
    set.v.v eq
    bf L1
    push.i 1
    conv.i.v
    push.i c_yellow
    conv.i.v
    push.i 0
    conv.i.v
    push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    push.v self.y
    push.v self.x
    push.i 0
    conv.i.v
    push.i spr_button
    conv.i.v
    call.i draw_sprite_ext 9
    popnull.v
    b L2
L1:
    push.d 0.85
    conv.d.v
    push.i c_white
    conv.i.v
    push.i 0
    conv.i.v
    push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    push.v self.y
    push.v self.x
    push.i 0
    conv.i.v
    push.i spr_button
    conv.i.v
    call.i draw_sprite_ext 9
    popnull.v
L2:
    push.i fnt_demo
    conv.i.v
    call.i draw_set_font 1
    popnull.v
    push.i fa_center
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    push.s "START"
    conv.s.v
    pop.v.v local.label
    push.v self.item
    push.i 1
    conv.i.v
    set.v.v eq
    bf L3
    push.v global.volume
    push.i 100
    conv.i.v
    mul.v.v
    push.s "VOL {0}%"
    conv.s.v
    call.i string 2
    pop.v.v local.label
    b L4
L3:
    push.v self.item
    push.i 2
    conv.i.v
    set.v.v eq
    bf L5
    push.s "QUIT"
    conv.s.v
    pop.v.v local.label
L5:
L4:
    push.i 0
    conv.i.v
    push.d 0.75
    conv.d.v
    push.d 0.75
    conv.d.v
    pushlocal.v label
    push.v self.y
    push.i 3
    conv.i.v
    add.v.v
    push.v self.x
    push.i 80
    conv.i.v
    add.v.v
    call.i draw_text_transformed 6
    popnull.v
    push.i fa_left
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    push.i 1
    conv.i.v
    neg.v
    call.i draw_set_font 1
    popnull.v
    exit.i
.end

; Draw event of the high-score table on the title's UI layer.
.code scores_draw locals=1
    push.i fnt_demo
    conv.i.v
    call.i draw_set_font 1
    popnull.v
    push.i fa_center
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    push.i 0
    conv.i.v
    push.d 0.75
    conv.d.v
    push.d 0.75
    conv.d.v
    push.s "BEST"
    conv.s.v
    push.v self.y
    push.v self.x
    push.i 80
    conv.i.v
    add.v.v
    call.i draw_text_transformed 6
    popnull.v
    push.i 1
    conv.i.v
    pop.v.v local.i
L1:
    pushlocal.v i
    push.i 3
    conv.i.v
    set.v.v le
    bf L2
    pushlocal.v i
    call.i highscore_value 1
    push.i 0
    conv.i.v
    set.v.v gt
    bf L3
    push.i 0
    conv.i.v
    push.d 0.6
    conv.d.v
    push.d 0.6
    conv.d.v
    pushlocal.v i
    call.i highscore_value 1
    pushlocal.v i
    call.i highscore_name 1
    push.s "{0} {1}"
    conv.s.v
    call.i string 3
    push.v self.y
    pushlocal.v i
    push.i 24
    conv.i.v
    mul.v.v
    add.v.v
    push.v self.x
    push.i 80
    conv.i.v
    add.v.v
    call.i draw_text_transformed 6
    popnull.v
L3:
    pushlocal.v i
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v local.i
    b L1
L2:
    push.i fa_left
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    push.i 1
    conv.i.v
    neg.v
    call.i draw_set_font 1
    popnull.v
    exit.i
.end

; Step end of the hero: a footstep every 16 frames while it walks, and the
; flash of a hit fading.
.code hero_sounds locals=1
    push.v self.image_speed
    push.i 0
    conv.i.v
    set.v.v gt
    bf L1
    push.v self.steps
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v self.steps
    push.v self.steps
    push.i 16
    conv.i.v
    mod.v.v
    push.i 1
    conv.i.v
    set.v.v eq
    bf L3
    push.b false
    conv.b.v
    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
L3:
    b L2
L1:
    push.i 0
    conv.i.v
    pop.v.v self.steps
L2:
    push.v global.hit
    push.i 0
    conv.i.v
    set.v.v gt
    bf L5
    push.v global.hit
    push.i 1
    conv.i.v
    sub.v.v
    pop.v.v global.hit
L5:
    pushbuiltin.v room
    push.i Yard
    conv.i.v
    set.v.v eq
    bf L7
    push.i Gem
    conv.i.v
    push.v self.y
    push.v self.x
    call.i instance_place 3
    pop.v.v local.gem
    pushlocal.v gem
    push.i -4
    conv.i.v
    set.v.v ne
    bf L9
    pushlocal.v gem
    conv.v.i
    pushenv L12
L11:
    call.i hero_takes_gem_at 0
    popnull.v
L12:
    popenv L11
L9:
    push.i Door
    conv.i.v
    push.v self.y
    push.v self.x
    call.i place_meeting 3
    conv.v.b
    bf L13
    call.i hero_at_door 0
    popnull.v
L13:
L7:
    exit.i
.end

; As the collision event with a gem does, with self the gem.
.code hero_takes_gem_at
    pushbuiltin.v score
    push.i 10
    conv.i.v
    add.v.v
    pop.v.v builtin.score
    push.b false
    conv.b.v
    push.i 3
    conv.i.v
    push.i 1
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
    push.i 0
    conv.i.v
    push.v self.y
    push.v self.x
    push.v global.bursts
    call.i part_particles_burst 4
    popnull.v
    call.i instance_destroy 0
    popnull.v
    pushbuiltin.v score
    push.s "A gem: score {0}"
    conv.s.v
    call.i string 2
    call.i show_debug_message 1
    popnull.v
    exit.i
.end

.code hero_create
    push.i 0
    conv.i.v
    pop.v.v self.steps
    exit.i
.end

; The gem taken: a chime and a burst of sparkles where it was.
.code hero_gem
    push.b false
    conv.b.v
    push.i 3
    conv.i.v
    push.i 1
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
    push.i 0
    conv.i.v
    push.v other.y
    push.v other.x
    push.v global.bursts
    call.i part_particles_burst 4
    popnull.v
    exit.i
.end

; A wasp or a mole touches the hero: a sound and a red flash (the hero's
; shader), once a second at most.
.code hero_hurt
    push.v global.hit
    push.i 0
    conv.i.v
    set.v.v eq
    bf L1
    push.i 30
    conv.i.v
    pop.v.v global.hit
    push.b false
    conv.b.v
    push.i 4
    conv.i.v
    push.i 4
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
    push.s "Ouch!"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
L1:
    exit.i
.end

; Draw event of the hero: through the flash shader while it was just hit.
.code hero_draw
    push.v global.hit
    push.i 0
    conv.i.v
    set.v.v gt
    bf L1
    push.i 0
    conv.i.v
    call.i shader_set 1
    popnull.v
    push.v global.hit
    push.d 30.0
    conv.d.v
    div.v.v
    push.s "u_flash"
    conv.s.v
    push.i 0
    conv.i.v
    call.i shader_get_uniform 2
    call.i shader_set_uniform_f 2
    popnull.v
    call.i draw_self 0
    popnull.v
    call.i shader_reset 0
    popnull.v
    b L2
L1:
    call.i draw_self 0
    popnull.v
L2:
    exit.i
.end

; F5: the game is saved to demo.sav; F9: the save is loaded.
.code hero_quicksave
    push.s "demo.sav"
    conv.s.v
    call.i game_save 1
    popnull.v
    push.v self.y
    push.v self.x
    pushbuiltin.v score
    push.s "Saved: score {0}, at {1},{2}."
    conv.s.v
    call.i string 4
    call.i show_debug_message 1
    popnull.v
    exit.i
.end

.code hero_quickload
    push.s "demo.sav"
    conv.s.v
    call.i file_exists 1
    conv.v.b
    bf L1
    push.s "demo.sav"
    conv.s.v
    call.i game_load 1
    popnull.v
    push.s "Loaded demo.sav."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
L1:
    exit.i
.end

.code yard_start locals=4
    push.s "The yard: push the crates; the east gate leads to the garden."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    push.i 0
    conv.i.v
    push.i Crate
    conv.i.v
    call.i instance_find 2
    pop.v.v local.a
    push.i 1
    conv.i.v
    push.i Crate
    conv.i.v
    call.i instance_find 2
    pop.v.v local.b
    push.b false
    conv.b.v
    pushlocal.v b
    push.v stacktop.y
    pushlocal.v b
    push.v stacktop.x
    pushlocal.v a
    push.v stacktop.y
    pushlocal.v a
    push.v stacktop.x
    pushlocal.v b
    pushlocal.v a
    call.i physics_joint_distance_create 7
    popnull.v
    push.i 0
    conv.i.v
    push.i Gate
    conv.i.v
    call.i instance_find 2
    pop.v.v local.gate
    push.i 0
    conv.i.v
    push.i Post
    conv.i.v
    call.i instance_find 2
    pop.v.v local.post
    push.b false
    conv.b.v
    push.b false
    conv.b.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.b true
    conv.b.v
    push.i 90
    conv.i.v
    push.i 90
    conv.i.v
    neg.v
    pushlocal.v post
    push.v stacktop.y
    pushlocal.v post
    push.v stacktop.x
    pushlocal.v gate
    pushlocal.v post
    call.i physics_joint_revolute_create 11
    popnull.v
    exit.i
.end

; The hero's body in the physics world: a kinematic box that follows the
; hero at the speed that takes it there in one step, so crates it meets are
; pushed by the world's contacts.
.code pusher_step
    push.v Hero.x
    push.v self.phy_position_x
    sub.v.v
    pushbuiltin.v room_speed
    mul.v.v
    pop.v.v self.phy_linear_velocity_x
    push.v Hero.y
    push.v self.phy_position_y
    sub.v.v
    pushbuiltin.v room_speed
    mul.v.v
    pop.v.v self.phy_linear_velocity_y
    exit.i
.end

; A crate meets a wall or another crate hard enough: a thud.
.code crate_thud
    push.v self.phy_speed
    call.i abs 1
    push.i 1
    conv.i.v
    set.v.v gt
    push.v self.quiet
    push.i 0
    conv.i.v
    set.v.v eq
    and.b.b
    bf L1
    push.b false
    conv.b.v
    push.i 2
    conv.i.v
    push.i 3
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
    push.i 20
    conv.i.v
    pop.v.v self.quiet
L1:
    exit.i
.end

.code crate_create
    push.i 0
    conv.i.v
    pop.v.v self.quiet
    push.b false
    conv.b.v
    pop.v.v self.pushed
    exit.i
.end

.code crate_step
    push.v self.quiet
    push.i 0
    conv.i.v
    set.v.v gt
    bf L1
    push.v self.quiet
    push.i 1
    conv.i.v
    sub.v.v
    pop.v.v self.quiet
L1:
    push.v self.pushed
    conv.v.b
    not.b
    push.v self.phy_speed_x
    call.i abs 1
    push.d 0.2
    conv.d.v
    set.v.v gt
    push.v self.phy_speed_y
    call.i abs 1
    push.d 0.2
    conv.d.v
    set.v.v gt
    or.b.b
    and.b.b
    bf L3
    push.b true
    conv.b.v
    pop.v.v self.pushed
    push.s "A crate moves."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
L3:
    exit.i
.end

; A wasp flies round the pond on its path, for ever.
.code wasp_create
    push.b true
    conv.b.v
    push.i 1
    conv.i.v
    push.d 1.5
    conv.d.v
    push.i pth_pond
    conv.i.v
    call.i path_start 4
    popnull.v
    exit.i
.end

; A mole plans its way to the hero round the hedges on a grid of the walls,
; planning again every second.
.code mole_create
    push.i 16
    conv.i.v
    push.i 16
    conv.i.v
    pushbuiltin.v room_height
    push.i 16
    conv.i.v
    div.v.v
    pushbuiltin.v room_width
    push.i 16
    conv.i.v
    div.v.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i mp_grid_create 6
    pop.v.v self.grid
    push.b false
    conv.b.v
    push.i Wall
    conv.i.v
    push.v self.grid
    call.i mp_grid_add_instances 3
    popnull.v
    call.i path_add 0
    pop.v.v self.route
    push.i 1
    conv.i.v
    push.i 0
    pop.v.v self.alarm!immtarget
    exit.i
.end

.code mole_plan
    push.b false
    conv.b.v
    push.v Hero.y
    push.v Hero.x
    push.v self.y
    push.v self.x
    push.v self.route
    push.v self.grid
    call.i mp_grid_path 7
    conv.v.b
    bf L1
    push.b true
    conv.b.v
    push.i 0
    conv.i.v
    push.d 1.5
    conv.d.v
    push.v self.route
    call.i path_start 4
    popnull.v
L1:
    push.i 60
    conv.i.v
    push.i 0
    pop.v.v self.alarm!immtarget
    exit.i
.end

.code mole_destroy
    push.v self.grid
    call.i mp_grid_destroy 1
    popnull.v
    push.v self.route
    call.i path_delete 1
    popnull.v
    exit.i
.end

; Room start of the title: a time source counts the seconds the title shows.
.code title_start
    push.s "The title: choose START."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    push.i 0
    conv.i.v
    pop.v.v global.title_seconds
    push.i 1
    conv.i.v
    neg.v
    call.i @@NewLFLArray@@ 0
    push.i @title_tick
    conv.i.v
    push.i 1
    conv.i.v
    push.i 60
    conv.i.v
    push.i 1
    conv.i.v
    call.i time_source_create 6
    pop.v.v global.ticker
    push.v global.ticker
    call.i time_source_start 1
    popnull.v
    exit.i
.end

.code title_tick
    push.v global.title_seconds
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.title_seconds
    push.v global.title_seconds
    push.s "The title has shown for {0} s."
    conv.s.v
    call.i string 2
    call.i show_debug_message 1
    popnull.v
    exit.i
.end

; The title sequence's moment: the gem has landed and the music starts,
; to loop from the start of its second part.
.code title_moment
    push.s "The title's gem lands: the music starts."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    push.v global.music
    push.i 0
    conv.i.v
    set.v.v lt
    bf L1
    push.b true
    conv.b.v
    push.i 10
    conv.i.v
    push.i 6
    conv.i.v
    call.i audio_play_sound 3
    pop.v.v global.music
    push.d 2.0
    conv.d.v
    push.v global.music
    call.i audio_sound_loop_start 2
    popnull.v
    push.b true
    conv.b.v
    push.v global.music
    call.i audio_sound_loop 2
    popnull.v
L1:
    exit.i
.end

; Draw GUI event of the title: the demo's version in the runner's own
; font, the name in the demo's.
.code title_draw_gui
    push.i c_white
    conv.i.v
    call.i draw_set_colour 1
    popnull.v
    push.s "demo 2.0"
    conv.s.v
    push.i 4
    conv.i.v
    push.i 8
    conv.i.v
    call.i draw_text 3
    popnull.v
    push.i fnt_demo
    conv.i.v
    call.i draw_set_font 1
    popnull.v
    push.i fa_center
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    push.i 0
    conv.i.v
    push.i 2
    conv.i.v
    push.i 2
    conv.i.v
    push.s "GEM GARDEN"
    conv.s.v
    push.i 40
    conv.i.v
    push.i 320
    conv.i.v
    call.i draw_text_transformed 6
    popnull.v
    push.i fa_left
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    push.i 1
    conv.i.v
    neg.v
    call.i draw_set_font 1
    popnull.v
    exit.i
.end

; A static fixture of the wall's size (its sprite is 16 x 16 at scale 1).
.code yardwall_create locals=1
    call.i physics_fixture_create 0
    pop.v.v local.fix
    pushlocal.v fix
    call.i physics_fixture_set_polygon_shape 1
    popnull.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    pushlocal.v fix
    call.i physics_fixture_add_point 3
    popnull.v
    push.i 0
    conv.i.v
    push.i 16
    conv.i.v
    push.v self.image_xscale
    mul.v.v
    pushlocal.v fix
    call.i physics_fixture_add_point 3
    popnull.v
    push.i 16
    conv.i.v
    push.v self.image_yscale
    mul.v.v
    push.i 16
    conv.i.v
    push.v self.image_xscale
    mul.v.v
    pushlocal.v fix
    call.i physics_fixture_add_point 3
    popnull.v
    push.i 16
    conv.i.v
    push.v self.image_yscale
    mul.v.v
    push.i 0
    conv.i.v
    pushlocal.v fix
    call.i physics_fixture_add_point 3
    popnull.v
    push.i 0
    conv.i.v
    pushlocal.v fix
    call.i physics_fixture_set_density 2
    popnull.v
    push.v self.id
    pushlocal.v fix
    call.i physics_fixture_bind 2
    popnull.v
    pushlocal.v fix
    call.i physics_fixture_delete 1
    popnull.v
    exit.i
.end

; The door: from the yard to the garden, from the garden down to the cellar.
.code hero_at_door
    push.b false
    conv.b.v
    push.i 3
    conv.i.v
    push.i 2
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
    pushbuiltin.v room
    push.i Yard
    conv.i.v
    set.v.v eq
    bf L1
    push.s "Through the gate to the garden."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    push.i Garden
    conv.i.v
    call.i room_goto 1
    popnull.v
    b L2
L1:
    push.s "Through the door and down to the cellar."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    push.i Cellar
    conv.i.v
    call.i room_goto 1
    popnull.v
L2:
    exit.i
.end

; The scarecrow waves its arms and nods, by its skeleton's animation.
.code scarecrow_create
    push.s "wave"
    conv.s.v
    call.i skeleton_animation_set 1
    popnull.v
    exit.i
.end
