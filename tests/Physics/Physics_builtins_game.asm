; The builtins of the world, fixture definitions and bodies, reached from a game:
; the probe makes the room's world itself (the room has none), binds a square
; polygon, reads and changes its material, pushes itself, removes the fixture
; again, tests overlaps with a block, and pauses the world; a sensor trigger
; resting on the block fires its collision event. Physics_World_test.cpp checks
; the lines it prints.

.game "PhysicsBuiltins"

.code probe_create locals=1
    push.i 0
    pop.v.i self.alarm_done
    push.d 0.1
    conv.d.v
    call.i physics_world_create 1
    popnull.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i physics_world_gravity 2
    popnull.v
    push.i 8
    conv.i.v
    call.i physics_world_update_iterations 1
    popnull.v

    call.i physics_fixture_create 0
    pop.v.v local.f
    pushlocal.v f
    call.i physics_fixture_set_polygon_shape 1
    popnull.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    pushlocal.v f
    call.i physics_fixture_add_point 3
    popnull.v
    push.i 0
    conv.i.v
    push.i 20
    conv.i.v
    pushlocal.v f
    call.i physics_fixture_add_point 3
    popnull.v
    push.i 20
    conv.i.v
    push.i 20
    conv.i.v
    pushlocal.v f
    call.i physics_fixture_add_point 3
    popnull.v
    push.i 20
    conv.i.v
    push.i 0
    conv.i.v
    pushlocal.v f
    call.i physics_fixture_add_point 3
    popnull.v
    push.i 2
    conv.i.v
    pushlocal.v f
    call.i physics_fixture_set_density 2
    popnull.v
    push.d -0.5
    conv.d.v
    pushlocal.v f
    call.i physics_fixture_set_friction 2
    popnull.v
    push.d 0.25
    conv.d.v
    pushlocal.v f
    call.i physics_fixture_set_restitution 2
    popnull.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i -1
    conv.i.v
    pushlocal.v f
    call.i physics_fixture_bind_ext 4
    pop.v.v global.bound
    pushlocal.v f
    call.i physics_fixture_delete 1
    popnull.v

    push.i 0
    conv.i.v
    call.i physics_get_restitution 1
    push.i 0
    conv.i.v
    call.i physics_get_density 1
    push.i 0
    conv.i.v
    call.i physics_get_friction 1
    push.v self.phy_mass
    push.v global.bound
    push.s "bound {0} mass {1} friction {2} density {3} restitution {4}"
    conv.s.v
    call.i show_debug_message 6
    popnull.v

    ; a push of 10 at the centre of mass: 10 / 8 kg = 1.25 m/s = 12.5 px/s
    push.i 0
    conv.i.v
    push.i 10
    conv.i.v
    push.v self.phy_com_y
    push.v self.phy_com_x
    call.i physics_apply_impulse 4
    popnull.v
    push.v self.phy_linear_velocity_y
    push.v self.phy_linear_velocity_x
    push.s "velocity {0} {1}"
    conv.s.v
    call.i show_debug_message 3
    popnull.v

    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    call.i physics_set_density 2
    popnull.v
    push.v self.phy_mass
    push.s "mass after density 1: {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v

    push.i 5
    conv.i.v
    push.i 0
    pop.v.v self.alarm!immtarget
    push.i 10
    conv.i.v
    push.i 1
    pop.v.v self.alarm!immtarget
    exit.i
.end

; the overlap tests, once the block and the trigger exist
.code probe_step
    push.v self.alarm_done
    conv.v.b
    bt done
    push.i 1
    conv.i.v
    pop.v.v self.alarm_done
    push.i Block
    conv.i.v
    push.i 0
    conv.i.v
    push.v Block.y
    push.v Block.x
    call.i physics_test_overlap 4
    push.i Block
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i physics_test_overlap 4
    push.s "overlap far {0} near {1}"
    conv.s.v
    call.i show_debug_message 3
    popnull.v
done:
    exit.i
.end

.code probe_pause
    push.i 1
    conv.i.v
    call.i physics_pause_enable 1
    popnull.v
    push.v self.x
    push.s "paused at {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    exit.i
.end

.code probe_later
    push.v self.x
    push.s "still at {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    push.i 0
    conv.i.v
    push.i -1
    conv.i.v
    call.i physics_remove_fixture 2
    push.i 0
    conv.i.v
    push.i -1
    conv.i.v
    call.i physics_remove_fixture 2
    push.s "removed {1} then {0}"
    conv.s.v
    call.i show_debug_message 3
    popnull.v
    exit.i
.end

.code probe_draw
    push.i 9
    conv.i.v
    call.i physics_world_draw_debug 1
    popnull.v
    call.i physics_draw_debug 0
    popnull.v
    exit.i
.end

; shape(kind, size, density, sensor) on the caller: 0 a box, 1 a circle
.code shape args=4 locals=1
    call.i physics_fixture_create 0
    pop.v.v local.f
    push.v argbuiltin.argument0
    push.i 0
    set.i.v eq
    bf circle
    push.v argbuiltin.argument1
    push.v argbuiltin.argument1
    pushlocal.v f
    call.i physics_fixture_set_box_shape 3
    popnull.v
    b material
circle:
    push.v argbuiltin.argument1
    pushlocal.v f
    call.i physics_fixture_set_circle_shape 2
    popnull.v
material:
    push.v argbuiltin.argument2
    pushlocal.v f
    call.i physics_fixture_set_density 2
    popnull.v
    push.v argbuiltin.argument3
    pushlocal.v f
    call.i physics_fixture_set_sensor 2
    popnull.v
    push.i -1
    conv.i.v
    pushlocal.v f
    call.i physics_fixture_bind 2
    popnull.v
    pushlocal.v f
    call.i physics_fixture_delete 1
    popnull.v
    exit.i
.end

.code block_create
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 16
    conv.i.v
    push.i 0
    conv.i.v
    call.i shape 4
    popnull.v
    exit.i
.end

.code trigger_create
    push.i 0
    pop.v.i self.fired
    push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    push.i 8
    conv.i.v
    push.i 1
    conv.i.v
    call.i shape 4
    popnull.v
    exit.i
.end

.code trigger_hit
    push.v self.fired
    conv.v.b
    bt quiet
    push.i 1
    conv.i.v
    pop.v.v self.fired
    push.s "the trigger senses the block"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
quiet:
    exit.i
.end

.object Probe
    .event create 0 probe_create
    .event step normal probe_step
    .event alarm 0 probe_pause
    .event alarm 1 probe_later
    .event draw normal probe_draw
.endobject
.object Block
    .event create 0 block_create
.endobject
.object Trigger
    .event create 0 trigger_create
    .event collision Block trigger_hit
.endobject

.rooms 0
.room Bench width=320 height=240 speed=60
    .instance Probe 40 40 100001
    .instance Block 200 100 100002
    .instance Trigger 200 84 100003
.endroom
