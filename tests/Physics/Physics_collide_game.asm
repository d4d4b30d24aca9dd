; A crate falls onto a static floor. Each has a collision event with the other
; that prints the frame, phy_collision_points and the first normal. The floor is
; bound first, before the crate's category is linked to it, so the two collide
; only because existing fixtures are refiltered. The world steps three times a
; frame (update speed 180 at 60 frames per second), so a resting pair holds
; three manifolds per frame and still fires one pair of events. At frame 100 the
; floor casts a ray straight down through both, in closest and in all-hits mode.
; The crate also reads its last contact point and the one past the last.

.game "PhysicsCollide"

.code init
    push.i 0
    pop.v.i global.frame
    exit.i
.end
.glob init

; bind_box(half width, half height, density): a box fixture on the caller.
.code bind_box args=3 locals=1
    call.i physics_fixture_create 0
    pop.v.v local.f
    push.v argbuiltin.argument1
    push.v argbuiltin.argument0
    pushlocal.v f
    call.i physics_fixture_set_box_shape 3
    popnull.v
    push.v argbuiltin.argument2
    pushlocal.v f
    call.i physics_fixture_set_density 2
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

.code room_code
    push.i 180
    conv.i.v
    call.i physics_world_update_speed 1
    popnull.v
    exit.i
.end

.code crate_create
    push.i 1
    conv.i.v
    push.i 10
    conv.i.v
    push.i 10
    conv.i.v
    call.i bind_box 3
    popnull.v
    exit.i
.end

.code floor_create
    push.i 0
    conv.i.v
    push.i 10
    conv.i.v
    push.i 100
    conv.i.v
    call.i bind_box 3
    popnull.v
    push.i 100
    conv.i.v
    push.i 0
    pop.v.v self.alarm!immtarget
    exit.i
.end

.code floor_step
    push.v global.frame
    push.i 1
    add.i.v
    pop.v.v global.frame
    exit.i
.end

.code crate_hit
    push.v self.phy_collision_points
    conv.v.i
    push.v self.phy_collision_x!immtarget
    push.v self.phy_collision_points
    push.i 1
    sub.i.v
    conv.v.i
    push.v self.phy_collision_x!immtarget
    push.i 0
    push.v self.phy_col_normal_y!immtarget
    push.i 0
    push.v self.phy_col_normal_x!immtarget
    push.v self.phy_collision_points
    push.v global.frame
    push.s "crate {0} points {1} normal {2} {3} last {4} past {5}"
    conv.s.v
    call.i show_debug_message 7
    popnull.v
    exit.i
.end

.code floor_hit
    push.i 0
    push.v self.phy_col_normal_y!immtarget
    push.i 0
    push.v self.phy_col_normal_x!immtarget
    push.v self.phy_collision_points
    push.v global.frame
    push.s "floor {0} points {1} normal {2} {3}"
    conv.s.v
    call.i show_debug_message 5
    popnull.v
    exit.i
.end

.code floor_alarm
    push.i 1
    conv.i.v
    pushbuiltin.v undefined
    push.i -3
    conv.i.v
    push.i 240
    conv.i.v
    push.i 200
    conv.i.v
    push.i 0
    conv.i.v
    push.i 200
    conv.i.v
    call.i physics_raycast 7
    push.s "closest: {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    push.i -3
    conv.i.v
    push.i 240
    conv.i.v
    push.i 200
    conv.i.v
    push.i 0
    conv.i.v
    push.i 200
    conv.i.v
    call.i physics_raycast 7
    push.s "all: {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    exit.i
.end

.object Crate
    .event create 0 crate_create
    .event collision Floor crate_hit
.endobject
.object Floor
    .event create 0 floor_create
    .event step normal floor_step
    .event alarm 0 floor_alarm
    .event collision Crate floor_hit
.endobject

.rooms 0
.room Yard width=400 height=240 speed=60 physics=1 gravityy=10 ptm=0.1 code=room_code
    .instance Floor 200 200 100001
    .instance Crate 200 150 100002
.endroom
