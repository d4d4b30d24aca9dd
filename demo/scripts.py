"""The demo's scripts beyond the garden walk (demo/make-code.py compiles them
into code.asm): the game's start, its sounds, the menu on its UI layer, the
yard's physics, the pests, the title, saving and the high scores.
"""

# The game's assets (sounds, the "sfx" audio group, particle systems, shaders ...)
# and the engine's constants (gp_*, time_source_*, mb_left, noone) are named as
# they are: gameasm knows them.

# menu entries
MENU_START = 0
MENU_VOLUME = 1
MENU_QUIT = 2


# ---- the game's start and the heads-up display ----------------------------------

def hud_create():
    """Create event of the Hud (persistent, placed in the title room): the
    sound effects' group loads, the particle system for bursts is made, the
    menu starts open."""
    audio_group_load(sfx)
    G.volume = 1.0
    G.menu_open = True
    G.menu_sel = 0
    G.hit = 0
    G.saved = False
    G.sfx_loaded = False
    G.pad_a_before = False
    G.music = -1
    G.bursts = part_system_create()
    part_system_depth(G.bursts, -50)
    highscore_clear()
    highscore_add("ADA", 40)
    highscore_add("BO", 20)
    # the font is a distance field: drawn with a dark outline and a soft shadow
    font_enable_effects(fnt_demo, True, {"outlineEnable": True, "outlineDistance": 2, "outlineColour": c_black,
                                         "dropShadowEnable": True, "dropShadowSoftness": 8, "dropShadowOffsetX": 3,
                                         "dropShadowOffsetY": 3, "dropShadowAlpha": 0.6})
    show_debug_message("The demo starts: the sound group is loading.")


def hud_async_audio():
    """Audio group loaded (async): the click sound can play from now on."""
    if ds_map_find_value(async_load, "type") == "audiogroup_load" and not G.sfx_loaded:
        G.sfx_loaded = True
        show_debug_message(string("The sound group {0} is loaded.", ds_map_find_value(async_load, "group_id")))


def hud_draw_gui():
    """Draw GUI event: a band at the top with the score, one at the bottom with
    the keys, in the demo's font with its outline and shadow."""
    if room == Title:
        return
    draw_set_colour(c_black)
    draw_set_alpha(0.5)
    draw_rectangle(0, 0, 640, 28, False)
    draw_rectangle(0, 452, 640, 480, False)
    draw_set_alpha(1)
    draw_set_colour(c_white)
    draw_set_font(fnt_demo)
    draw_text(8, 2, string("SCORE {0}", score))
    draw_set_halign(fa_center)
    draw_text(320, 454, "ARROWS WALK  ESC MENU")
    draw_set_halign(fa_left)
    draw_set_font(-1)


def hud_escape():
    """Key press of Escape, or the gamepad's start button: the menu opens or closes."""
    menu_show(not G.menu_open)


def hud_step():
    if pad_pressed(gp_start):
        menu_show(not G.menu_open)
    if G.menu_open:
        menu_input()


# ---- the menu ---------------------------------------------------------------------

def pad_held(button):
    """Whether any game controller holds the button (whichever is plugged in steers)."""
    i = 0
    while i < gamepad_get_device_count():
        if gamepad_button_check(i, button):
            return True
        i += 1
    return False


def pad_pressed(button):
    i = 0
    while i < gamepad_get_device_count():
        if gamepad_button_check_pressed(i, button):
            return True
        i += 1
    return False


def menu_show(show):
    G.menu_open = show
    layer_set_visible("Menu", show)
    audio_play_sound(snd_click, 5, False)
    if show:
        show_debug_message("The menu opens.")
    else:
        show_debug_message("The menu closes.")


def menu_input():
    """The keyboard's arrows and Enter, the gamepad's pad and face button, and
    the mouse over an entry choose and take the menu's entries."""
    move = keyboard_check_pressed(vk_down) - keyboard_check_pressed(vk_up)
    move += pad_pressed(gp_padd) - pad_pressed(gp_padu)
    if move != 0:
        G.menu_sel = (G.menu_sel + move + 3) % 3
        audio_play_sound(snd_click, 5, False)
    with MenuItem:
        if point_in_rectangle(device_mouse_x_to_gui(0), device_mouse_y_to_gui(0), self.bbox_left, self.bbox_top,
                              self.bbox_right, self.bbox_bottom):
            G.menu_hover = self.image_index
    # the pad's A button by its own edge: one already down when the menu first
    # reads it (held as the game starts) is a press as well
    pad_a = pad_held(gp_face1)
    pad_take = pad_a and not G.pad_a_before
    G.pad_a_before = pad_a
    if keyboard_check_pressed(vk_enter) or pad_take:
        menu_take(G.menu_sel)
    elif mouse_check_button_pressed(mb_left):
        G.menu_hover = -1
        with MenuItem:
            if point_in_rectangle(device_mouse_x_to_gui(0), device_mouse_y_to_gui(0), self.bbox_left, self.bbox_top,
                                  self.bbox_right, self.bbox_bottom):
                G.menu_hover = self.image_index
        if G.menu_hover >= 0:
            G.menu_sel = G.menu_hover
            menu_take(G.menu_sel)


def menu_take(item):
    if item == MENU_START:
        menu_show(False)
        if room == Title:
            time_source_destroy(G.ticker)
            show_debug_message("Start: to the yard.")
            room_goto(Yard)
    elif item == MENU_VOLUME:
        G.volume -= 0.5
        if G.volume < 0:
            G.volume = 1.0
        audio_master_gain(G.volume)
        show_debug_message(string("Volume {0}%", G.volume * 100))
    else:
        highscore_add("YOU", score)
        show_debug_message(string("Quit with a score of {0}; the best is {1} by {2}.", score, highscore_value(1),
                                  highscore_name(1)))
        game_end()


def item_draw():
    """Draw event of a menu entry on the UI layer: its panel, lit when chosen,
    and its label in the effect font."""
    self.item = self.image_index
    if G.menu_sel == self.item:
        draw_sprite_ext(spr_button, 0, self.x, self.y, 1, 1, 0, c_yellow, 1)
    else:
        draw_sprite_ext(spr_button, 0, self.x, self.y, 1, 1, 0, c_white, 0.85)
    draw_set_font(fnt_demo)
    draw_set_halign(fa_center)
    label = "START"
    if self.item == MENU_VOLUME:
        label = string("VOL {0}%", G.volume * 100)
    elif self.item == MENU_QUIT:
        label = "QUIT"
    draw_text_transformed(self.x + 80, self.y + 3, label, 0.75, 0.75, 0)
    draw_set_halign(fa_left)
    draw_set_font(-1)


def scores_draw():
    """Draw event of the high-score table on the title's UI layer."""
    draw_set_font(fnt_demo)
    draw_set_halign(fa_center)
    draw_text_transformed(self.x + 80, self.y, "BEST", 0.75, 0.75, 0)
    i = 1
    while i <= 3:
        if highscore_value(i) > 0:
            draw_text_transformed(self.x + 80, self.y + i * 24, string("{0} {1}", highscore_name(i),
                                                                      highscore_value(i)), 0.6, 0.6, 0)
        i += 1
    draw_set_halign(fa_left)
    draw_set_font(-1)


# ---- the hero's sounds, hits and saves ---------------------------------------------

def hero_sounds():
    """Step end of the hero: a footstep every 16 frames while it walks, and the
    flash of a hit fading."""
    if self.image_speed > 0:
        self.steps += 1
        if self.steps % 16 == 1:
            audio_play_sound(snd_step, 1, False)
    else:
        self.steps = 0
    if G.hit > 0:
        G.hit -= 1
    if room == Yard:
        # a physics room has only the physics world's collisions: the hero,
        # who is not in that world, meets gems and the door by its mask
        gem = instance_place(self.x, self.y, Gem)
        if gem != noone:
            with gem:
                hero_takes_gem_at()
        if place_meeting(self.x, self.y, Door):
            hero_at_door()


def hero_takes_gem_at():
    """As the collision event with a gem does, with self the gem."""
    score += 10
    audio_play_sound(snd_gem, 3, False)
    part_particles_burst(G.bursts, self.x, self.y, ps_burst)
    instance_destroy()
    show_debug_message(string("A gem: score {0}", score))


def hero_create():
    self.steps = 0


def hero_gem():
    """The gem taken: a chime and a burst of sparkles where it was."""
    audio_play_sound(snd_gem, 3, False)
    part_particles_burst(G.bursts, other.x, other.y, ps_burst)


def hero_hurt():
    """A wasp or a mole touches the hero: a sound and a red flash (the hero's
    shader), once a second at most."""
    if G.hit == 0:
        G.hit = 30
        audio_play_sound(snd_hit, 4, False)
        show_debug_message("Ouch!")


def hero_draw():
    """Draw event of the hero: through the flash shader while it was just hit."""
    if G.hit > 0:
        shader_set(sh_flash)
        shader_set_uniform_f(shader_get_uniform(sh_flash, "u_flash"), G.hit / 30.0)
        draw_self()
        shader_reset()
    else:
        draw_self()


def hero_quicksave():
    """F5: the game is saved to demo.sav; F9: the save is loaded."""
    game_save("demo.sav")
    show_debug_message(string("Saved: score {0}, at {1},{2}.", score, self.x, self.y))


def hero_quickload():
    if file_exists("demo.sav"):
        game_load("demo.sav")
        show_debug_message("Loaded demo.sav.")




# ---- the yard: crates, a chain and a gate, all by the physics world ----------------

def yard_start():
    show_debug_message("The yard: push the crates; the east gate leads to the garden.")
    # two crates chained together, and the gate on its hinge
    a = instance_find(Crate, 0)
    b = instance_find(Crate, 1)
    physics_joint_distance_create(a, b, a.x, a.y, b.x, b.y, False)
    gate = instance_find(Gate, 0)
    post = instance_find(Post, 0)
    physics_joint_revolute_create(post, gate, post.x, post.y, -90, 90, True, 0, 0, False, False)


def pusher_step():
    """The hero's body in the physics world: a kinematic box that follows the
    hero at the speed that takes it there in one step, so crates it meets are
    pushed by the world's contacts."""
    self.phy_linear_velocity_x = (Hero.x - self.phy_position_x) * room_speed
    self.phy_linear_velocity_y = (Hero.y - self.phy_position_y) * room_speed


def crate_thud():
    """A crate meets a wall or another crate hard enough: a thud."""
    if abs(self.phy_speed) > 1 and self.quiet == 0:
        audio_play_sound(snd_thud, 2, False)
        self.quiet = 20


def crate_create():
    self.quiet = 0
    self.pushed = False


def crate_step():
    if self.quiet > 0:
        self.quiet -= 1
    if not self.pushed and (abs(self.phy_speed_x) > 0.2 or abs(self.phy_speed_y) > 0.2):
        self.pushed = True
        show_debug_message("A crate moves.")




# ---- the garden's pests -------------------------------------------------------------

def wasp_create():
    """A wasp flies round the pond on its path, for ever."""
    path_start(pth_pond, 1.5, 1, True)


def mole_create():
    """A mole plans its way to the hero round the hedges on a grid of the walls,
    planning again every second."""
    self.grid = mp_grid_create(0, 0, room_width / 16, room_height / 16, 16, 16)
    mp_grid_add_instances(self.grid, Wall, False)
    self.route = path_add()
    self.alarm[0] = 1


def mole_plan():
    if mp_grid_path(self.grid, self.route, self.x, self.y, Hero.x, Hero.y, False):
        path_start(self.route, 1.5, 0, True)
    self.alarm[0] = 60


def mole_destroy():
    mp_grid_destroy(self.grid)
    path_delete(self.route)


# ---- the title ----------------------------------------------------------------------

def title_start():
    """Room start of the title: a time source counts the seconds the title shows."""
    show_debug_message("The title: choose START.")
    G.title_seconds = 0
    G.ticker = time_source_create(time_source_game, 60, time_source_units_frames, ref(title_tick), [], -1)
    time_source_start(G.ticker)


def title_tick():
    G.title_seconds += 1
    show_debug_message(string("The title has shown for {0} s.", G.title_seconds))


def title_moment():
    """The title sequence's moment: the gem has landed and the music starts,
    to loop from the start of its second part."""
    show_debug_message("The title's gem lands: the music starts.")
    if G.music < 0:
        G.music = audio_play_sound(snd_music, 10, True)
        audio_sound_loop_start(G.music, 2.0)
        audio_sound_loop(G.music, True)


def title_draw_gui():
    """Draw GUI event of the title: the demo's version in the runner's own
    font, the name in the demo's."""
    draw_set_colour(c_white)
    draw_text(8, 4, "demo 2.0")
    draw_set_font(fnt_demo)
    draw_set_halign(fa_center)
    draw_text_transformed(320, 40, "GEM GARDEN", 2, 2, 0)
    draw_set_halign(fa_left)
    draw_set_font(-1)


def yardwall_create():
    """A static fixture of the wall's size (its sprite is 16 x 16 at scale 1)."""
    fix = physics_fixture_create()
    physics_fixture_set_polygon_shape(fix)
    physics_fixture_add_point(fix, 0, 0)
    physics_fixture_add_point(fix, 16 * self.image_xscale, 0)
    physics_fixture_add_point(fix, 16 * self.image_xscale, 16 * self.image_yscale)
    physics_fixture_add_point(fix, 0, 16 * self.image_yscale)
    physics_fixture_set_density(fix, 0)
    physics_fixture_bind(fix, self.id)
    physics_fixture_delete(fix)


def hero_at_door():
    """The door: from the yard to the garden, from the garden down to the cellar."""
    audio_play_sound(snd_door, 3, False)
    if room == Yard:
        show_debug_message("Through the gate to the garden.")
        room_goto(Garden)
    else:
        show_debug_message("Through the door and down to the cellar.")
        room_goto(Cellar)


def scarecrow_create():
    """The scarecrow waves its arms and nods, by its skeleton's animation."""
    skeleton_animation_set("wave")
