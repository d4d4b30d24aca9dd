; Soft-body particles from a game (Physics_Particles_test.cpp follows them): a
; box group dropped on a static floor, a lone particle falling past its end, the
; group table (the second of three deleted, its index taken by the next), then a
; data query into a buffer and deletes of three regions; the particles are drawn.

.game "PhysicsParticles"
.spriteasset "dot" width=4 height=4 frames=1 bbox=full collision=rect

.code pour_create locals=8
    push.i 2
    conv.i.v
    call.i physics_particle_set_radius 1
    popnull.v
    push.d 0.5
    conv.d.v
    call.i physics_particle_set_damping 1
    popnull.v
    call.i physics_particle_get_radius 0
    pop.v.v local.a
    call.i physics_particle_get_damping 0
    pop.v.v local.b
    pushlocal.v b
    pushlocal.v a
    push.s "radius {0} damping {1}"
    conv.s.v
    call.i show_debug_message 3
    popnull.v
    push.i 7
    conv.i.v
    push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    push.i 255
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 170
    conv.i.v
    push.i 160
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i physics_particle_group_begin 12
    popnull.v
    push.i 10
    conv.i.v
    push.i 20
    conv.i.v
    call.i physics_particle_group_box 2
    popnull.v
    call.i physics_particle_group_end 0
    pop.v.v global.box
    push.v global.box
    call.i physics_particle_group_count 1
    pop.v.v local.a
    pushlocal.v a
    push.v global.box
    push.s "box group {0} count {1}"
    conv.s.v
    call.i show_debug_message 3
    popnull.v
    push.i 8
    conv.i.v
    push.i 1
    conv.i.v
    push.d 0.5
    conv.d.v
    push.i 65280
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 50
    conv.i.v
    push.i 60
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i physics_particle_group_begin 12
    popnull.v
    push.i 6
    conv.i.v
    call.i physics_particle_group_circle 1
    popnull.v
    call.i physics_particle_group_end 0
    pop.v.v local.g1
    push.i 9
    conv.i.v
    push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    push.i 16711680
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 50
    conv.i.v
    push.i 260
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i physics_particle_group_begin 12
    popnull.v
    call.i physics_particle_group_polygon 0
    popnull.v
    push.i -6
    conv.i.v
    push.i -6
    conv.i.v
    call.i physics_particle_group_add_point 2
    popnull.v
    push.i -6
    conv.i.v
    push.i 6
    conv.i.v
    call.i physics_particle_group_add_point 2
    popnull.v
    push.i 6
    conv.i.v
    push.i 0
    conv.i.v
    call.i physics_particle_group_add_point 2
    popnull.v
    call.i physics_particle_group_end 0
    pop.v.v local.g2
    pushlocal.v g1
    call.i physics_particle_group_delete 1
    popnull.v
    push.i 4
    conv.i.v
    call.i physics_particle_group_circle 1
    popnull.v
    call.i physics_particle_group_end 0
    pop.v.v local.g3
    pushlocal.v g3
    pushlocal.v g2
    pushlocal.v g1
    push.s "groups {0} {1} reused {2}"
    conv.s.v
    call.i show_debug_message 4
    popnull.v
    push.i 3
    conv.i.v
    push.i 1
    conv.i.v
    push.i 16777215
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 20
    conv.i.v
    push.i 300
    conv.i.v
    push.i 0
    conv.i.v
    call.i physics_particle_create 8
    pop.v.v global.lone
    call.i physics_particle_count 0
    pop.v.v local.a
    pushlocal.v a
    push.v global.lone
    push.s "lone {0} count {1}"
    conv.s.v
    call.i show_debug_message 3
    popnull.v
    push.i 200
    conv.i.v
    push.i 0
    pop.v.v self.alarm!immtarget
    exit.i
.end

.code pour_alarm locals=8
    call.i physics_particle_count 0
    pop.v.v global.before
    push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    call.i buffer_create 3
    pop.v.v global.buf
    push.i 10
    conv.i.v
    push.v global.buf
    call.i physics_particle_get_data 2
    popnull.v
    push.v global.buf
    call.i buffer_tell 1
    pop.v.v local.a
    push.i 10
    conv.i.v
    push.i 198
    conv.i.v
    push.i 160
    conv.i.v
    call.i physics_particle_delete_region_circle 3
    pop.v.v local.c
    push.i 4
    conv.i.v
    push.i 8
    conv.i.v
    push.i 198
    conv.i.v
    push.i 135
    conv.i.v
    call.i physics_particle_delete_region_box 4
    pop.v.v local.b
    call.i ds_list_create 0
    pop.v.v local.l
    push.i 175
    conv.i.v
    pushlocal.v l
    call.i ds_list_add 2
    popnull.v
    push.i 190
    conv.i.v
    pushlocal.v l
    call.i ds_list_add 2
    popnull.v
    push.i 195
    conv.i.v
    pushlocal.v l
    call.i ds_list_add 2
    popnull.v
    push.i 190
    conv.i.v
    pushlocal.v l
    call.i ds_list_add 2
    popnull.v
    push.i 195
    conv.i.v
    pushlocal.v l
    call.i ds_list_add 2
    popnull.v
    push.i 206
    conv.i.v
    pushlocal.v l
    call.i ds_list_add 2
    popnull.v
    push.i 999
    conv.i.v
    pushlocal.v l
    call.i ds_list_add 2
    popnull.v
    pushlocal.v l
    call.i physics_particle_delete_region_poly 1
    pop.v.v local.p
    call.i physics_particle_count 0
    pop.v.v local.n
    pushlocal.v n
    pushlocal.v p
    pushlocal.v b
    pushlocal.v c
    push.v global.before
    pushlocal.v a
    push.s "data at {0} of {1}: circle {2} box {3} poly {4}, count {5}"
    conv.s.v
    call.i show_debug_message 7
    popnull.v
    exit.i
.end

.code pour_draw
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 1
    conv.i.v
    call.i physics_particle_draw 4
    popnull.v
    push.i 1
    conv.i.v
    push.i 16777215
    conv.i.v
    push.i 45
    conv.i.v
    push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 7
    conv.i.v
    push.i 1
    conv.i.v
    call.i physics_particle_draw_ext 9
    popnull.v
    exit.i
.end

.object Floor sprite=0 physics=1 shape=1 density=0 points=-300:-8:300:-8:300:8:-300:8
.endobject
.object Pour
    .event create 0 pour_create
    .event alarm 0 pour_alarm
    .event draw normal pour_draw
.endobject

.rooms 0
.room Tank width=320 height=240 speed=60 physics=1 gravityy=10 ptm=0.1
    .instance Floor 150 208 100001
    .instance Pour 0 0 100002
.endroom
