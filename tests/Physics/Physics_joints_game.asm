; Joints of every kind made from a game between a static anchor and two crates
; (Physics_Particles_test.cpp checks the lines it prints and the joints it made):
; limits in degrees, value codes written and read back, a gear over a revolute
; and a prismatic joint, then deleted.

.game "PhysicsJoints"
.spriteasset "box" width=16 height=16 frames=1 bbox=full collision=rect

.code rig_create locals=12
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 10
    conv.i.v
    push.i 1
    conv.i.v
    push.i 45
    conv.i.v
    push.i -45
    conv.i.v
    push.i 100
    conv.i.v
    push.i 125
    conv.i.v
    push.i 100002
    conv.i.v
    push.i 100001
    conv.i.v
    call.i physics_joint_revolute_create 11
    pop.v.v local.j
    push.i 19
    conv.i.v
    pushlocal.v j
    call.i physics_joint_get_value 2
    pop.v.v local.a
    push.i 20
    conv.i.v
    pushlocal.v j
    call.i physics_joint_get_value 2
    pop.v.v local.b
    pushlocal.v b
    pushlocal.v a
    pushlocal.v j
    push.s "revolute {0} lower {1} upper {2}"
    conv.s.v
    call.i show_debug_message 4
    popnull.v
    push.i 30
    conv.i.v
    push.i 20
    conv.i.v
    pushlocal.v j
    call.i physics_joint_set_value 3
    popnull.v
    push.i 20
    conv.i.v
    pushlocal.v j
    call.i physics_joint_get_value 2
    pop.v.v local.b
    pushlocal.v b
    push.s "upper now {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    push.i 0
    conv.i.v
    push.i 80
    conv.i.v
    push.i 150
    conv.i.v
    push.i 100
    conv.i.v
    push.i 100
    conv.i.v
    push.i 100
    conv.i.v
    push.i 100003
    conv.i.v
    push.i 100001
    conv.i.v
    call.i physics_joint_rope_create 8
    pop.v.v local.r
    push.i 22
    conv.i.v
    pushlocal.v r
    call.i physics_joint_get_value 2
    pop.v.v local.a
    pushlocal.v a
    pushlocal.v r
    push.s "rope {0} length {1}"
    conv.s.v
    call.i show_debug_message 3
    popnull.v
    push.i 0
    conv.i.v
    push.i 150
    conv.i.v
    push.i 100
    conv.i.v
    push.i 100
    conv.i.v
    push.i 150
    conv.i.v
    push.i 100003
    conv.i.v
    push.i 100002
    conv.i.v
    call.i physics_joint_distance_create 7
    pop.v.v local.d
    push.i 4
    conv.i.v
    push.i 18
    conv.i.v
    pushlocal.v d
    call.i physics_joint_set_value 3
    popnull.v
    push.d 0.5
    conv.d.v
    push.i 17
    conv.i.v
    pushlocal.v d
    call.i physics_joint_set_value 3
    popnull.v
    push.i 18
    conv.i.v
    pushlocal.v d
    call.i physics_joint_get_value 2
    pop.v.v local.a
    push.i 17
    conv.i.v
    pushlocal.v d
    call.i physics_joint_get_value 2
    pop.v.v local.b
    pushlocal.v b
    pushlocal.v a
    pushlocal.v d
    push.s "distance {0} frequency {1} damping {2}"
    conv.s.v
    call.i show_debug_message 4
    popnull.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 5
    conv.i.v
    push.i 1
    conv.i.v
    push.i 10
    conv.i.v
    push.i -10
    conv.i.v
    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    push.i 150
    conv.i.v
    push.i 100
    conv.i.v
    push.i 100003
    conv.i.v
    push.i 100001
    conv.i.v
    call.i physics_joint_prismatic_create 13
    pop.v.v local.p
    push.i 0
    conv.i.v
    push.d 0.75
    conv.d.v
    push.i 4
    conv.i.v
    push.i 0
    conv.i.v
    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    push.i 100
    conv.i.v
    push.i 150
    conv.i.v
    push.i 100002
    conv.i.v
    push.i 100001
    conv.i.v
    call.i physics_joint_wheel_create 12
    pop.v.v local.w
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 125
    conv.i.v
    push.i 125
    conv.i.v
    push.i 100003
    conv.i.v
    push.i 100002
    conv.i.v
    call.i physics_joint_weld_create 8
    pop.v.v local.e
    push.i 0
    conv.i.v
    push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    push.i 100
    conv.i.v
    push.i 125
    conv.i.v
    push.i 100002
    conv.i.v
    push.i 100001
    conv.i.v
    call.i physics_joint_friction_create 7
    pop.v.v local.f
    push.i 0
    conv.i.v
    push.i 1
    conv.i.v
    push.i 150
    conv.i.v
    push.i 100
    conv.i.v
    push.i 100
    conv.i.v
    push.i 150
    conv.i.v
    push.i 50
    conv.i.v
    push.i 100
    conv.i.v
    push.i 50
    conv.i.v
    push.i 150
    conv.i.v
    push.i 100003
    conv.i.v
    push.i 100002
    conv.i.v
    call.i physics_joint_pulley_create 12
    pop.v.v local.u
    push.i 2
    conv.i.v
    pushlocal.v p
    pushlocal.v j
    push.i 100003
    conv.i.v
    push.i 100002
    conv.i.v
    call.i physics_joint_gear_create 5
    pop.v.v local.g
    pushlocal.v g
    pushlocal.v u
    pushlocal.v f
    pushlocal.v e
    pushlocal.v w
    pushlocal.v p
    push.s "prismatic {0} wheel {1} weld {2} friction {3} pulley {4} gear {5}"
    conv.s.v
    call.i show_debug_message 7
    popnull.v
    push.i 1
    conv.i.v
    pushlocal.v j
    call.i physics_joint_enable_motor 2
    popnull.v
    push.i 2
    conv.i.v
    push.i 7
    conv.i.v
    pushlocal.v j
    call.i physics_joint_set_value 3
    popnull.v
    push.i 7
    conv.i.v
    pushlocal.v j
    call.i physics_joint_get_value 2
    pop.v.v local.a
    pushlocal.v a
    push.s "motor speed {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    pushlocal.v g
    call.i physics_joint_delete 1
    popnull.v
    pushlocal.v p
    pop.v.v global.prismatic
    pushlocal.v j
    pop.v.v global.revolute
    exit.i
.end

.object Anchor sprite=0 physics=1 shape=1 density=0 points=-8:-8:8:-8:8:8:-8:8
.endobject
.object Crate sprite=0 physics=1 shape=1 density=1 points=-8:-8:8:-8:8:8:-8:8
.endobject
.object Rig
    .event create 0 rig_create
.endobject
.object Loner
.endobject

.rooms 0
.room Yard width=320 height=240 speed=60 physics=1 gravityy=10 ptm=0.1
    .instance Anchor 100 100 100001
    .instance Crate 150 100 100002
    .instance Crate 100 150 100003
    .instance Rig 0 0 100004
.endroom
