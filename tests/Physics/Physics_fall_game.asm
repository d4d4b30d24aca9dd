; One ball falls from rest in a room whose physics world comes from the room's
; own fields (gravity 10 down, 0.1 m per pixel); its create event binds a circle
; fixture of density 1 (Physics_World_test.cpp follows it frame by frame).

.game "PhysicsFall"

.code ball_create locals=1
    call.i physics_fixture_create 0
    pop.v.v local.f
    push.i 8
    conv.i.v
    pushlocal.v f
    call.i physics_fixture_set_circle_shape 2
    popnull.v
    push.i 1
    conv.i.v
    pushlocal.v f
    call.i physics_fixture_set_density 2
    popnull.v
    push.i -1
    conv.i.v
    pushlocal.v f
    call.i physics_fixture_bind 2
    pop.v.v global.bound
    pushlocal.v f
    call.i physics_fixture_delete 1
    popnull.v
    push.v global.bound
    push.s "ball bound as fixture {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    exit.i
.end

.object Ball
    .event create 0 ball_create
.endobject

.rooms 0
.room Drop width=320 height=240 speed=60 physics=1 gravityy=10 ptm=0.1
    .instance Ball 100 20 100001
.endroom
