; Made by make-code.py from scripts.py: edit that and run it again.

; Create event of the Hud (persistent, placed in the title room): the
; sound effects' group loads, the particle system for bursts is made, the
; menu starts open.
.code hud_create
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef hud_create():\n    \"\"\"Create event of the Hud (persistent, placed in the title room): the\n    sound effects' group loads, the particle system for bursts is made, the\n    menu starts open.\"\"\"\n    audio_group_load(sfx)\n    G.volume = 1.0\n    G.menu_open = True\n    G.menu_sel = 0\n    G.hit = 0\n    G.saved = False\n    G.sfx_loaded = False\n    G.pad_a_before = False\n    G.music = -1\n    G.bursts = part_system_create()\n    part_system_depth(G.bursts, -50)\n    highscore_clear()\n    highscore_add(\"ADA\", 40)\n    highscore_add(\"BO\", 20)\n    # the font is a distance field: drawn with a dark outline and a soft shadow\n    font_enable_effects(fnt_demo, True, {\"outlineEnable\": True, \"outlineDistance\": 2, \"outlineColour\": c_black,\n                                         \"dropShadowEnable\": True, \"dropShadowSoftness\": 8, \"dropShadowOffsetX\": 3,\n                                         \"dropShadowOffsetY\": 3, \"dropShadowAlpha\": 0.6})\n    show_debug_message(\"The demo starts: the sound group is loading.\")\n"
    .pos 215
    push.i sfx
    conv.i.v
    call.i audio_group_load 1
    popnull.v
    .pos 241
    push.d 1.0
    conv.d.v
    pop.v.v global.volume
    .pos 260
    push.b true
    conv.b.v
    pop.v.v global.menu_open
    .pos 283
    push.i 0
    conv.i.v
    pop.v.v global.menu_sel
    .pos 302
    push.i 0
    conv.i.v
    pop.v.v global.hit
    .pos 316
    push.b false
    conv.b.v
    pop.v.v global.saved
    .pos 336
    push.b false
    conv.b.v
    pop.v.v global.sfx_loaded
    .pos 361
    push.b false
    conv.b.v
    pop.v.v global.pad_a_before
    .pos 388
    push.i 1
    conv.i.v
    neg.v
    pop.v.v global.music
    .pos 405
    call.i part_system_create 0
    pop.v.v global.bursts
    .pos 441
    push.i 50
    conv.i.v
    neg.v
    push.v global.bursts
    call.i part_system_depth 2
    popnull.v
    .pos 478
    call.i highscore_clear 0
    popnull.v
    .pos 500
    push.i 40
    conv.i.v
    push.s "ADA"
    conv.s.v
    call.i highscore_add 2
    popnull.v
    .pos 529
    push.i 20
    conv.i.v
    push.s "BO"
    conv.s.v
    call.i highscore_add 2
    popnull.v
    .pos 637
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
    .pos 955
    push.s "The demo starts: the sound group is loading."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    exit.i
.end

; Audio group loaded (async): the click sound can play from now on.
.code hud_async_audio
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef hud_async_audio():\n    \"\"\"Audio group loaded (async): the click sound can play from now on.\"\"\"\n    if ds_map_find_value(async_load, \"type\") == \"audiogroup_load\" and not G.sfx_loaded:\n        G.sfx_loaded = True\n        show_debug_message(string(\"The sound group {0} is loaded.\", ds_map_find_value(async_load, \"group_id\")))\n"
    .pos 145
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
    .pos 237
    push.b true
    conv.b.v
    pop.v.v global.sfx_loaded
    .pos 265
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
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef hud_draw_gui():\n    \"\"\"Draw GUI event: a band at the top with the score, one at the bottom with\n    the keys, in the demo's font with its outline and shadow.\"\"\"\n    if room == Title:\n        return\n    draw_set_colour(c_black)\n    draw_set_alpha(0.5)\n    draw_rectangle(0, 0, 640, 28, False)\n    draw_rectangle(0, 452, 640, 480, False)\n    draw_set_alpha(1)\n    draw_set_colour(c_white)\n    draw_set_font(fnt_demo)\n    draw_text(8, 2, string(\"SCORE {0}\", score))\n    draw_set_halign(fa_center)\n    draw_text(320, 454, \"ARROWS WALK  ESC MENU\")\n    draw_set_halign(fa_left)\n    draw_set_font(-1)\n"
    .pos 218
    pushbuiltin.v room
    push.i Title
    conv.i.v
    set.v.v eq
    bf L1
    .pos 244
    exit.i
L1:
    .pos 255
    push.i c_black
    conv.i.v
    call.i draw_set_colour 1
    popnull.v
    .pos 284
    push.d 0.5
    conv.d.v
    call.i draw_set_alpha 1
    popnull.v
    .pos 308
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
    .pos 349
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
    .pos 393
    push.i 1
    conv.i.v
    call.i draw_set_alpha 1
    popnull.v
    .pos 415
    push.i c_white
    conv.i.v
    call.i draw_set_colour 1
    popnull.v
    .pos 444
    push.i fnt_demo
    conv.i.v
    call.i draw_set_font 1
    popnull.v
    .pos 472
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
    .pos 520
    push.i fa_center
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    .pos 551
    push.s "ARROWS WALK  ESC MENU"
    conv.s.v
    push.i 454
    conv.i.v
    push.i 320
    conv.i.v
    call.i draw_text 3
    popnull.v
    .pos 600
    push.i fa_left
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    .pos 629
    push.i 1
    conv.i.v
    neg.v
    call.i draw_set_font 1
    popnull.v
    exit.i
.end

; Key press of Escape, or the gamepad's start button: the menu opens or closes.
.code hud_escape
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef hud_escape():\n    \"\"\"Key press of Escape, or the gamepad's start button: the menu opens or closes.\"\"\"\n    menu_show(not G.menu_open)\n"
    .pos 178
    push.v global.menu_open
    conv.v.b
    not.b
    conv.b.v
    call.i menu_show 1
    popnull.v
    exit.i
.end

.code hud_step
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef hud_step():\n    if pad_pressed(gp_start):\n        menu_show(not G.menu_open)\n    if G.menu_open:\n        menu_input()\n"
    .pos 93
    push.i gp_start
    conv.i.v
    call.i pad_pressed 1
    conv.v.b
    bf L1
    .pos 127
    push.v global.menu_open
    conv.v.b
    not.b
    conv.b.v
    call.i menu_show 1
    popnull.v
L1:
    .pos 158
    push.v global.menu_open
    conv.v.b
    bf L3
    .pos 182
    call.i menu_input 0
    popnull.v
L3:
    exit.i
.end

; Whether any game controller holds the button (whichever is plugged in steers).
.code pad_held args=1 locals=1
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef pad_held(button):\n    \"\"\"Whether any game controller holds the button (whichever is plugged in steers).\"\"\"\n    i = 0\n    while i < gamepad_get_device_count():\n        if gamepad_button_check(i, button):\n            return True\n        i += 1\n    return False\n"
    .pos 197
    push.i 0
    conv.i.v
    pop.v.v local.i
    .pos 207
L1:
    pushlocal.v i
    call.i gamepad_get_device_count 0
    set.v.v lt
    bf L2
    .pos 253
    push.v argbuiltin.argument0
    pushlocal.v i
    call.i gamepad_button_check 2
    conv.v.b
    bf L3
    .pos 301
    push.b true
    conv.b.v
    ret.v
L3:
    .pos 321
    pushlocal.v i
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v local.i
    b L1
L2:
    .pos 332
    push.b false
    conv.b.v
    ret.v
    exit.i
.end

.code pad_pressed args=1 locals=1
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef pad_pressed(button):\n    i = 0\n    while i < gamepad_get_device_count():\n        if gamepad_button_check_pressed(i, button):\n            return True\n        i += 1\n    return False\n"
    .pos 121
    push.i 0
    conv.i.v
    pop.v.v local.i
    .pos 131
L1:
    pushlocal.v i
    call.i gamepad_get_device_count 0
    set.v.v lt
    bf L2
    .pos 177
    push.v argbuiltin.argument0
    pushlocal.v i
    call.i gamepad_button_check_pressed 2
    conv.v.b
    bf L3
    .pos 233
    push.b true
    conv.b.v
    ret.v
L3:
    .pos 253
    pushlocal.v i
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v local.i
    b L1
L2:
    .pos 264
    push.b false
    conv.b.v
    ret.v
    exit.i
.end

.code menu_show args=1
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef menu_show(show):\n    G.menu_open = show\n    layer_set_visible(\"Menu\", show)\n    audio_play_sound(snd_click, 5, False)\n    if show:\n        show_debug_message(\"The menu opens.\")\n    else:\n        show_debug_message(\"The menu closes.\")\n"
    .pos 126
    push.v argbuiltin.argument0
    pop.v.v global.menu_open
    .pos 149
    push.v argbuiltin.argument0
    push.s "Menu"
    conv.s.v
    call.i layer_set_visible 2
    popnull.v
    .pos 185
    push.b false
    conv.b.v
    push.i 5
    conv.i.v
    push.i snd_click
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
    .pos 227
    push.v argbuiltin.argument0
    conv.v.b
    bf L1
    .pos 244
    push.s "The menu opens."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    b L2
L1:
    .pos 300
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
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef menu_input():\n    \"\"\"The keyboard's arrows and Enter, the gamepad's pad and face button, and\n    the mouse over an entry choose and take the menu's entries.\"\"\"\n    move = keyboard_check_pressed(vk_down) - keyboard_check_pressed(vk_up)\n    move += pad_pressed(gp_padd) - pad_pressed(gp_padu)\n    if move != 0:\n        G.menu_sel = (G.menu_sel + move + 3) % 3\n        audio_play_sound(snd_click, 5, False)\n    with MenuItem:\n        if point_in_rectangle(device_mouse_x_to_gui(0), device_mouse_y_to_gui(0), self.bbox_left, self.bbox_top,\n                              self.bbox_right, self.bbox_bottom):\n            G.menu_hover = self.image_index\n    # the pad's A button by its own edge: one already down when the menu first\n    # reads it (held as the game starts) is a press as well\n    pad_a = pad_held(gp_face1)\n    pad_take = pad_a and not G.pad_a_before\n    G.pad_a_before = pad_a\n    if keyboard_check_pressed(vk_enter) or pad_take:\n        menu_take(G.menu_sel)\n    elif mouse_check_button_pressed(mb_left):\n        G.menu_hover = -1\n        with MenuItem:\n            if point_in_rectangle(device_mouse_x_to_gui(0), device_mouse_y_to_gui(0), self.bbox_left, self.bbox_top,\n                                  self.bbox_right, self.bbox_bottom):\n                G.menu_hover = self.image_index\n        if G.menu_hover >= 0:\n            G.menu_sel = G.menu_hover\n            menu_take(G.menu_sel)\n"
    .pos 279
    push.i vk_down
    conv.i.v
    call.i keyboard_check_pressed 1
    push.i vk_up
    conv.i.v
    call.i keyboard_check_pressed 1
    sub.v.v
    pop.v.v local.move
    .pos 354
    pushlocal.v move
    push.i gp_padd
    conv.i.v
    call.i pad_pressed 1
    push.i gp_padu
    conv.i.v
    call.i pad_pressed 1
    sub.v.v
    add.v.v
    pop.v.v local.move
    .pos 410
    pushlocal.v move
    push.i 0
    conv.i.v
    set.v.v ne
    bf L1
    .pos 432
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
    .pos 481
    push.b false
    conv.b.v
    push.i 5
    conv.i.v
    push.i snd_click
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
L1:
    .pos 523
    push.i MenuItem
    conv.i.v
    conv.v.i
    pushenv L4
L3:
    .pos 546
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
    .pos 729
    push.v self.image_index
    pop.v.v global.menu_hover
L5:
L4:
    popenv L3
    .pos 904
    push.i gp_face1
    conv.i.v
    call.i pad_held 1
    pop.v.v local.pad_a
    .pos 935
    pushlocal.v pad_a
    conv.v.b
    push.v global.pad_a_before
    conv.v.b
    not.b
    and.b.b
    conv.b.v
    pop.v.v local.pad_take
    .pos 979
    pushlocal.v pad_a
    pop.v.v global.pad_a_before
    .pos 1006
    push.i vk_enter
    conv.i.v
    call.i keyboard_check_pressed 1
    conv.v.b
    pushlocal.v pad_take
    conv.v.b
    or.b.b
    bf L7
    .pos 1063
    push.v global.menu_sel
    call.i menu_take 1
    popnull.v
    b L8
L7:
    .pos 1089
    push.i mb_left
    conv.i.v
    call.i mouse_check_button_pressed 1
    conv.v.b
    bf L9
    .pos 1139
    push.i 1
    conv.i.v
    neg.v
    pop.v.v global.menu_hover
    .pos 1165
    push.i MenuItem
    conv.i.v
    conv.v.i
    pushenv L12
L11:
    .pos 1192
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
    .pos 1383
    push.v self.image_index
    pop.v.v global.menu_hover
L13:
L12:
    popenv L11
    .pos 1423
    push.v global.menu_hover
    push.i 0
    conv.i.v
    set.v.v ge
    bf L15
    .pos 1457
    push.v global.menu_hover
    pop.v.v global.menu_sel
    .pos 1495
    push.v global.menu_sel
    call.i menu_take 1
    popnull.v
L15:
L9:
L8:
    exit.i
.end

.code menu_take args=1
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef menu_take(item):\n    if item == MENU_START:\n        menu_show(False)\n        if room == Title:\n            time_source_destroy(G.ticker)\n            show_debug_message(\"Start: to the yard.\")\n            room_goto(Yard)\n    elif item == MENU_VOLUME:\n        G.volume -= 0.5\n        if G.volume < 0:\n            G.volume = 1.0\n        audio_master_gain(G.volume)\n        show_debug_message(string(\"Volume {0}%\", G.volume * 100))\n    else:\n        highscore_add(\"YOU\", score)\n        show_debug_message(string(\"Quit with a score of {0}; the best is {1} by {2}.\", score, highscore_value(1),\n                                  highscore_name(1)))\n        game_end()\n"
    .pos 166
    push.v argbuiltin.argument0
    push.i 0
    conv.i.v
    set.v.v eq
    bf L1
    .pos 197
    push.b false
    conv.b.v
    call.i menu_show 1
    popnull.v
    .pos 222
    pushbuiltin.v room
    push.i Title
    conv.i.v
    set.v.v eq
    bf L3
    .pos 252
    push.v global.ticker
    call.i time_source_destroy 1
    popnull.v
    .pos 294
    push.s "Start: to the yard."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    .pos 348
    push.i Yard
    conv.i.v
    call.i room_goto 1
    popnull.v
L3:
    b L2
L1:
    .pos 368
    push.v argbuiltin.argument0
    push.i 1
    conv.i.v
    set.v.v eq
    bf L5
    .pos 402
    push.v global.volume
    push.d 0.5
    conv.d.v
    sub.v.v
    pop.v.v global.volume
    .pos 426
    push.v global.volume
    push.i 0
    conv.i.v
    set.v.v lt
    bf L7
    .pos 455
    push.d 1.0
    conv.d.v
    pop.v.v global.volume
L7:
    .pos 478
    push.v global.volume
    call.i audio_master_gain 1
    popnull.v
    .pos 514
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
    .pos 590
    pushbuiltin.v score
    push.s "YOU"
    conv.s.v
    call.i highscore_add 2
    popnull.v
    .pos 626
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
    .pos 794
    call.i game_end 0
    popnull.v
L6:
L2:
    exit.i
.end

; Draw event of a menu entry on the UI layer: its panel, lit when chosen,
; and its label in the effect font.
.code item_draw locals=1
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef item_draw():\n    \"\"\"Draw event of a menu entry on the UI layer: its panel, lit when chosen,\n    and its label in the effect font.\"\"\"\n    self.item = self.image_index\n    if G.menu_sel == self.item:\n        draw_sprite_ext(spr_button, 0, self.x, self.y, 1, 1, 0, c_yellow, 1)\n    else:\n        draw_sprite_ext(spr_button, 0, self.x, self.y, 1, 1, 0, c_white, 0.85)\n    draw_set_font(fnt_demo)\n    draw_set_halign(fa_center)\n    label = \"START\"\n    if self.item == MENU_VOLUME:\n        label = string(\"VOL {0}%\", G.volume * 100)\n    elif self.item == MENU_QUIT:\n        label = \"QUIT\"\n    draw_text_transformed(self.x + 80, self.y + 3, label, 0.75, 0.75, 0)\n    draw_set_halign(fa_left)\n    draw_set_font(-1)\n"
    .pos 302
    push.v self.image_index
    pop.v.v self.item
    .pos 335
    push.v global.menu_sel
    push.v self.item
    set.v.v eq
    bf L1
    .pos 371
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
    .pos 458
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
    .pos 533
    push.i fnt_demo
    conv.i.v
    call.i draw_set_font 1
    popnull.v
    .pos 561
    push.i fa_center
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    .pos 592
    push.s "START"
    conv.s.v
    pop.v.v local.label
    .pos 612
    push.v self.item
    push.i 1
    conv.i.v
    set.v.v eq
    bf L3
    .pos 649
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
    .pos 696
    push.v self.item
    push.i 2
    conv.i.v
    set.v.v eq
    bf L5
    .pos 733
    push.s "QUIT"
    conv.s.v
    pop.v.v local.label
L5:
L4:
    .pos 752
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
    .pos 825
    push.i fa_left
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    .pos 854
    push.i 1
    conv.i.v
    neg.v
    call.i draw_set_font 1
    popnull.v
    exit.i
.end

; Draw event of the high-score table on the title's UI layer.
.code scores_draw locals=1
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef scores_draw():\n    \"\"\"Draw event of the high-score table on the title's UI layer.\"\"\"\n    draw_set_font(fnt_demo)\n    draw_set_halign(fa_center)\n    draw_text_transformed(self.x + 80, self.y, \"BEST\", 0.75, 0.75, 0)\n    i = 1\n    while i <= 3:\n        if highscore_value(i) > 0:\n            draw_text_transformed(self.x + 80, self.y + i * 24, string(\"{0} {1}\", highscore_name(i),\n                                                                      highscore_value(i)), 0.6, 0.6, 0)\n        i += 1\n    draw_set_halign(fa_left)\n    draw_set_font(-1)\n"
    .pos 274
    push.i fnt_demo
    conv.i.v
    call.i draw_set_font 1
    popnull.v
    .pos 302
    push.i fa_center
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    .pos 333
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
    .pos 403
    push.i 1
    conv.i.v
    pop.v.v local.i
    .pos 413
L1:
    pushlocal.v i
    push.i 3
    conv.i.v
    set.v.v le
    bf L2
    .pos 435
    pushlocal.v i
    call.i highscore_value 1
    push.i 0
    conv.i.v
    set.v.v gt
    bf L3
    .pos 474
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
    .pos 675
    pushlocal.v i
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v local.i
    b L1
L2:
    .pos 686
    push.i fa_left
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    .pos 715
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
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef hero_sounds():\n    \"\"\"Step end of the hero: a footstep every 16 frames while it walks, and the\n    flash of a hit fading.\"\"\"\n    if self.image_speed > 0:\n        self.steps += 1\n        if self.steps % 16 == 1:\n            audio_play_sound(snd_step, 1, False)\n    else:\n        self.steps = 0\n    if G.hit > 0:\n        G.hit -= 1\n    if room == Yard:\n        # a physics room has only the physics world's collisions: the hero,\n        # who is not in that world, meets gems and the door by its mask\n        gem = instance_place(self.x, self.y, Gem)\n        if gem != noone:\n            with gem:\n                hero_takes_gem_at()\n        if place_meeting(self.x, self.y, Door):\n            hero_at_door()\n"
    .pos 331
    push.v self.image_speed
    push.i 0
    conv.i.v
    set.v.v gt
    bf L1
    .pos 364
    push.v self.steps
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v self.steps
    .pos 388
    push.v self.steps
    push.i 16
    conv.i.v
    mod.v.v
    push.i 1
    conv.i.v
    set.v.v eq
    bf L3
    .pos 425
    push.b false
    conv.b.v
    push.i 1
    conv.i.v
    push.i snd_step
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
L3:
    b L2
L1:
    .pos 480
    push.i 0
    conv.i.v
    pop.v.v self.steps
L2:
    .pos 499
    push.v global.hit
    push.i 0
    conv.i.v
    set.v.v gt
    bf L5
    .pos 521
    push.v global.hit
    push.i 1
    conv.i.v
    sub.v.v
    pop.v.v global.hit
L5:
    .pos 536
    pushbuiltin.v room
    push.i Yard
    conv.i.v
    set.v.v eq
    bf L7
    .pos 709
    push.i Gem
    conv.i.v
    push.v self.y
    push.v self.x
    call.i instance_place 3
    pop.v.v local.gem
    .pos 759
    pushlocal.v gem
    push.i noone
    conv.i.v
    set.v.v ne
    bf L9
    .pos 788
    pushlocal.v gem
    conv.v.i
    pushenv L12
L11:
    .pos 814
    call.i hero_takes_gem_at 0
    popnull.v
L12:
    popenv L11
L9:
    .pos 842
    push.i Door
    conv.i.v
    push.v self.y
    push.v self.x
    call.i place_meeting 3
    conv.v.b
    bf L13
    .pos 894
    call.i hero_at_door 0
    popnull.v
L13:
L7:
    exit.i
.end

; As the collision event with a gem does, with self the gem.
.code hero_takes_gem_at
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef hero_takes_gem_at():\n    \"\"\"As the collision event with a gem does, with self the gem.\"\"\"\n    score += 10\n    audio_play_sound(snd_gem, 3, False)\n    part_particles_burst(G.bursts, self.x, self.y, ps_burst)\n    instance_destroy()\n    show_debug_message(string(\"A gem: score {0}\", score))\n"
    .pos 318
    pushbuiltin.v score
    push.i 10
    conv.i.v
    add.v.v
    pop.v.v builtin.score
    .pos 334
    push.b false
    conv.b.v
    push.i 3
    conv.i.v
    push.i snd_gem
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
    .pos 374
    push.i ps_burst
    conv.i.v
    push.v self.y
    push.v self.x
    push.v global.bursts
    call.i part_particles_burst 4
    popnull.v
    .pos 435
    call.i instance_destroy 0
    popnull.v
    .pos 458
    pushbuiltin.v score
    push.s "A gem: score {0}"
    conv.s.v
    call.i string 2
    call.i show_debug_message 1
    popnull.v
    exit.i
.end

.code hero_create
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef hero_create():\n    self.steps = 0\n"
    .pos 252
    push.i 0
    conv.i.v
    pop.v.v self.steps
    exit.i
.end

; The gem taken: a chime and a burst of sparkles where it was.
.code hero_gem
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef hero_gem():\n    \"\"\"The gem taken: a chime and a burst of sparkles where it was.\"\"\"\n    audio_play_sound(snd_gem, 3, False)\n    part_particles_burst(G.bursts, other.x, other.y, ps_burst)\n"
    .pos 324
    push.b false
    conv.b.v
    push.i 3
    conv.i.v
    push.i snd_gem
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
    .pos 364
    push.i ps_burst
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
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef hero_hurt():\n    \"\"\"A wasp or a mole touches the hero: a sound and a red flash (the hero's\n    shader), once a second at most.\"\"\"\n    if G.hit == 0:\n        G.hit = 30\n        audio_play_sound(snd_hit, 4, False)\n        show_debug_message(\"Ouch!\")\n"
    .pos 377
    push.v global.hit
    push.i 0
    conv.i.v
    set.v.v eq
    bf L1
    .pos 400
    push.i 30
    conv.i.v
    pop.v.v global.hit
    .pos 419
    push.b false
    conv.b.v
    push.i 4
    conv.i.v
    push.i snd_hit
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
    .pos 463
    push.s "Ouch!"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
L1:
    exit.i
.end

; Draw event of the hero: through the flash shader while it was just hit.
.code hero_draw
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef hero_draw():\n    \"\"\"Draw event of the hero: through the flash shader while it was just hit.\"\"\"\n    if G.hit > 0:\n        shader_set(sh_flash)\n        shader_set_uniform_f(shader_get_uniform(sh_flash, \"u_flash\"), G.hit / 30.0)\n        draw_self()\n        shader_reset()\n    else:\n        draw_self()\n"
    .pos 351
    push.v global.hit
    push.i 0
    conv.i.v
    set.v.v gt
    bf L1
    .pos 373
    push.i sh_flash
    conv.i.v
    call.i shader_set 1
    popnull.v
    .pos 402
    push.v global.hit
    push.d 30.0
    conv.d.v
    div.v.v
    push.s "u_flash"
    conv.s.v
    push.i sh_flash
    conv.i.v
    call.i shader_get_uniform 2
    call.i shader_set_uniform_f 2
    popnull.v
    .pos 486
    call.i draw_self 0
    popnull.v
    .pos 506
    call.i shader_reset 0
    popnull.v
    b L2
L1:
    .pos 539
    call.i draw_self 0
    popnull.v
L2:
    exit.i
.end

; F5: the game is saved to demo.sav; F9: the save is loaded.
.code hero_quicksave
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef hero_quicksave():\n    \"\"\"F5: the game is saved to demo.sav; F9: the save is loaded.\"\"\"\n    game_save(\"demo.sav\")\n    show_debug_message(string(\"Saved: score {0}, at {1},{2}.\", score, self.x, self.y))\n"
    .pos 354
    push.s "demo.sav"
    conv.s.v
    call.i game_save 1
    popnull.v
    .pos 380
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
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef hero_quickload():\n    if file_exists(\"demo.sav\"):\n        game_load(\"demo.sav\")\n        show_debug_message(\"Loaded demo.sav.\")\n"
    .pos 291
    push.s "demo.sav"
    conv.s.v
    call.i file_exists 1
    conv.v.b
    bf L1
    .pos 327
    push.s "demo.sav"
    conv.s.v
    call.i game_load 1
    popnull.v
    .pos 357
    push.s "Loaded demo.sav."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
L1:
    exit.i
.end

.code yard_start locals=4
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef yard_start():\n    show_debug_message(\"The yard: push the crates; the east gate leads to the garden.\")\n    # two crates chained together, and the gate on its hinge\n    a = instance_find(Crate, 0)\n    b = instance_find(Crate, 1)\n    physics_joint_distance_create(a, b, a.x, a.y, b.x, b.y, False)\n    gate = instance_find(Gate, 0)\n    post = instance_find(Post, 0)\n    physics_joint_revolute_create(post, gate, post.x, post.y, -90, 90, True, 0, 0, False, False)\n"
    .pos 297
    push.s "The yard: push the crates; the east gate leads to the garden."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    .pos 446
    push.i 0
    conv.i.v
    push.i Crate
    conv.i.v
    call.i instance_find 2
    pop.v.v local.a
    .pos 478
    push.i 1
    conv.i.v
    push.i Crate
    conv.i.v
    call.i instance_find 2
    pop.v.v local.b
    .pos 510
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
    .pos 577
    push.i 0
    conv.i.v
    push.i Gate
    conv.i.v
    call.i instance_find 2
    pop.v.v local.gate
    .pos 611
    push.i 0
    conv.i.v
    push.i Post
    conv.i.v
    call.i instance_find 2
    pop.v.v local.post
    .pos 645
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
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef pusher_step():\n    \"\"\"The hero's body in the physics world: a kinematic box that follows the\n    hero at the speed that takes it there in one step, so crates it meets are\n    pushed by the world's contacts.\"\"\"\n    self.phy_linear_velocity_x = (Hero.x - self.phy_position_x) * room_speed\n    self.phy_linear_velocity_y = (Hero.y - self.phy_position_y) * room_speed\n"
    .pos 504
    push.v Hero.x
    push.v self.phy_position_x
    sub.v.v
    pushbuiltin.v room_speed
    mul.v.v
    pop.v.v self.phy_linear_velocity_x
    .pos 581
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
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef crate_thud():\n    \"\"\"A crate meets a wall or another crate hard enough: a thud.\"\"\"\n    if abs(self.phy_speed) > 1 and self.quiet == 0:\n        audio_play_sound(snd_thud, 2, False)\n        self.quiet = 20\n"
    .pos 385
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
    .pos 441
    push.b false
    conv.b.v
    push.i 2
    conv.i.v
    push.i snd_thud
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
    .pos 486
    push.i 20
    conv.i.v
    pop.v.v self.quiet
L1:
    exit.i
.end

.code crate_create
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef crate_create():\n    self.quiet = 0\n    self.pushed = False\n"
    .pos 325
    push.i 0
    conv.i.v
    pop.v.v self.quiet
    .pos 344
    push.b false
    conv.b.v
    pop.v.v self.pushed
    exit.i
.end

.code crate_step
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef crate_step():\n    if self.quiet > 0:\n        self.quiet -= 1\n    if not self.pushed and (abs(self.phy_speed_x) > 0.2 or abs(self.phy_speed_y) > 0.2):\n        self.pushed = True\n        show_debug_message(\"A crate moves.\")\n"
    .pos 328
    push.v self.quiet
    push.i 0
    conv.i.v
    set.v.v gt
    bf L1
    .pos 355
    push.v self.quiet
    push.i 1
    conv.i.v
    sub.v.v
    pop.v.v self.quiet
L1:
    .pos 375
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
    .pos 468
    push.b true
    conv.b.v
    pop.v.v self.pushed
    .pos 495
    push.s "A crate moves."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
L3:
    exit.i
.end

; A wasp flies round the pond on its path, for ever.
.code wasp_create
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef wasp_create():\n    \"\"\"A wasp flies round the pond on its path, for ever.\"\"\"\n    path_start(pth_pond, 1.5, 1, True)\n"
    .pos 402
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
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef mole_create():\n    \"\"\"A mole plans its way to the hero round the hedges on a grid of the walls,\n    planning again every second.\"\"\"\n    self.grid = mp_grid_create(0, 0, room_width / 16, room_height / 16, 16, 16)\n    mp_grid_add_instances(self.grid, Wall, False)\n    self.route = path_add()\n    self.alarm[0] = 1\n"
    .pos 463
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
    .pos 543
    push.b false
    conv.b.v
    push.i Wall
    conv.i.v
    push.v self.grid
    call.i mp_grid_add_instances 3
    popnull.v
    .pos 593
    call.i path_add 0
    pop.v.v self.route
    .pos 621
    push.i 1
    conv.i.v
    push.i 0
    pop.v.v self.alarm!immtarget
    exit.i
.end

.code mole_plan
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef mole_plan():\n    if mp_grid_path(self.grid, self.route, self.x, self.y, Hero.x, Hero.y, False):\n        path_start(self.route, 1.5, 0, True)\n    self.alarm[0] = 60\n"
    .pos 353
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
    .pos 440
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
    .pos 481
    push.i 60
    conv.i.v
    push.i 0
    pop.v.v self.alarm!immtarget
    exit.i
.end

.code mole_destroy
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef mole_destroy():\n    mp_grid_destroy(self.grid)\n    path_delete(self.route)\n"
    .pos 362
    push.v self.grid
    call.i mp_grid_destroy 1
    popnull.v
    .pos 393
    push.v self.route
    call.i path_delete 1
    popnull.v
    exit.i
.end

; Room start of the title: a time source counts the seconds the title shows.
.code title_start
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef title_start():\n    \"\"\"Room start of the title: a time source counts the seconds the title shows.\"\"\"\n    show_debug_message(\"The title: choose START.\")\n    G.title_seconds = 0\n    G.ticker = time_source_create(time_source_game, 60, time_source_units_frames, ref(title_tick), [], -1)\n    time_source_start(G.ticker)\n"
    .pos 453
    push.s "The title: choose START."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    .pos 504
    push.i 0
    conv.i.v
    pop.v.v global.title_seconds
    .pos 528
    push.i 1
    conv.i.v
    neg.v
    call.i @@NewLFLArray@@ 0
    push.i @title_tick
    conv.i.v
    push.i time_source_units_frames
    conv.i.v
    push.i 60
    conv.i.v
    push.i time_source_game
    conv.i.v
    call.i time_source_create 6
    pop.v.v global.ticker
    .pos 635
    push.v global.ticker
    call.i time_source_start 1
    popnull.v
    exit.i
.end

.code title_tick
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef title_tick():\n    G.title_seconds += 1\n    show_debug_message(string(\"The title has shown for {0} s.\", G.title_seconds))\n"
    .pos 375
    push.v global.title_seconds
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.title_seconds
    .pos 400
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
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef title_moment():\n    \"\"\"The title sequence's moment: the gem has landed and the music starts,\n    to loop from the start of its second part.\"\"\"\n    show_debug_message(\"The title's gem lands: the music starts.\")\n    if G.music < 0:\n        G.music = audio_play_sound(snd_music, 10, True)\n        audio_sound_loop_start(G.music, 2.0)\n        audio_sound_loop(G.music, True)\n"
    .pos 509
    push.s "The title's gem lands: the music starts."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    .pos 576
    push.v global.music
    push.i 0
    conv.i.v
    set.v.v lt
    bf L1
    .pos 600
    push.b true
    conv.b.v
    push.i 10
    conv.i.v
    push.i snd_music
    conv.i.v
    call.i audio_play_sound 3
    pop.v.v global.music
    .pos 656
    push.d 2.0
    conv.d.v
    push.v global.music
    call.i audio_sound_loop_start 2
    popnull.v
    .pos 701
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
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef title_draw_gui():\n    \"\"\"Draw GUI event of the title: the demo's version in the runner's own\n    font, the name in the demo's.\"\"\"\n    draw_set_colour(c_white)\n    draw_text(8, 4, \"demo 2.0\")\n    draw_set_font(fnt_demo)\n    draw_set_halign(fa_center)\n    draw_text_transformed(320, 40, \"GEM GARDEN\", 2, 2, 0)\n    draw_set_halign(fa_left)\n    draw_set_font(-1)\n"
    .pos 506
    push.i c_white
    conv.i.v
    call.i draw_set_colour 1
    popnull.v
    .pos 535
    push.s "demo 2.0"
    conv.s.v
    push.i 4
    conv.i.v
    push.i 8
    conv.i.v
    call.i draw_text 3
    popnull.v
    .pos 567
    push.i fnt_demo
    conv.i.v
    call.i draw_set_font 1
    popnull.v
    .pos 595
    push.i fa_center
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    .pos 626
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
    .pos 684
    push.i fa_left
    conv.i.v
    call.i draw_set_halign 1
    popnull.v
    .pos 713
    push.i 1
    conv.i.v
    neg.v
    call.i draw_set_font 1
    popnull.v
    exit.i
.end

; A static fixture of the wall's size (its sprite is 16 x 16 at scale 1).
.code yardwall_create locals=1
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef yardwall_create():\n    \"\"\"A static fixture of the wall's size (its sprite is 16 x 16 at scale 1).\"\"\"\n    fix = physics_fixture_create()\n    physics_fixture_set_polygon_shape(fix)\n    physics_fixture_add_point(fix, 0, 0)\n    physics_fixture_add_point(fix, 16 * self.image_xscale, 0)\n    physics_fixture_add_point(fix, 16 * self.image_xscale, 16 * self.image_yscale)\n    physics_fixture_add_point(fix, 0, 16 * self.image_yscale)\n    physics_fixture_set_density(fix, 0)\n    physics_fixture_bind(fix, self.id)\n    physics_fixture_delete(fix)\n"
    .pos 489
    call.i physics_fixture_create 0
    pop.v.v local.fix
    .pos 524
    pushlocal.v fix
    call.i physics_fixture_set_polygon_shape 1
    popnull.v
    .pos 567
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    pushlocal.v fix
    call.i physics_fixture_add_point 3
    popnull.v
    .pos 608
    push.i 0
    conv.i.v
    push.i 16
    conv.i.v
    push.v self.image_xscale
    mul.v.v
    pushlocal.v fix
    call.i physics_fixture_add_point 3
    popnull.v
    .pos 670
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
    .pos 753
    push.i 16
    conv.i.v
    push.v self.image_yscale
    mul.v.v
    push.i 0
    conv.i.v
    pushlocal.v fix
    call.i physics_fixture_add_point 3
    popnull.v
    .pos 815
    push.i 0
    conv.i.v
    pushlocal.v fix
    call.i physics_fixture_set_density 2
    popnull.v
    .pos 855
    push.v self.id
    pushlocal.v fix
    call.i physics_fixture_bind 2
    popnull.v
    .pos 894
    pushlocal.v fix
    call.i physics_fixture_delete 1
    popnull.v
    exit.i
.end

; The door: from the yard to the garden, from the garden down to the cellar.
.code hero_at_door
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef hero_at_door():\n    \"\"\"The door: from the yard to the garden, from the garden down to the cellar.\"\"\"\n    audio_play_sound(snd_door, 3, False)\n    if room == Yard:\n        show_debug_message(\"Through the gate to the garden.\")\n        room_goto(Garden)\n    else:\n        show_debug_message(\"Through the door and down to the cellar.\")\n        room_goto(Cellar)\n"
    .pos 502
    push.b false
    conv.b.v
    push.i 3
    conv.i.v
    push.i snd_door
    conv.i.v
    call.i audio_play_sound 3
    popnull.v
    .pos 543
    pushbuiltin.v room
    push.i Yard
    conv.i.v
    set.v.v eq
    bf L1
    .pos 568
    push.s "Through the gate to the garden."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    .pos 630
    push.i Garden
    conv.i.v
    call.i room_goto 1
    popnull.v
    b L2
L1:
    .pos 666
    push.s "Through the door and down to the cellar."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    .pos 737
    push.i Cellar
    conv.i.v
    call.i room_goto 1
    popnull.v
L2:
    exit.i
.end

; The scarecrow waves its arms and nods, by its skeleton's animation.
.code scarecrow_create
    .source "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef scarecrow_create():\n    \"\"\"The scarecrow waves its arms and nods, by its skeleton's animation.\"\"\"\n    skeleton_animation_set(\"wave\")\n"
    .pos 510
    push.s "wave"
    conv.s.v
    call.i skeleton_animation_set 1
    popnull.v
    exit.i
.end
