; Instances the frame's walks may pass over until something gives them a reason
; not to (Run_Motion_game_test.cpp). Nothing moves or draws at first but the
; faller, falling since it was made. At frame 2 the mover is set going by
; motion_set (and the test turns the plain instance into a Drawer, whose Draw
; event prints); at frame 3 the faller is deactivated; at frame 4 the mover is
; stopped, so nothing is left to move; at frame 5 the faller comes back and falls
; on, and the Drawer destroys itself, so nothing is left to draw; at frame 6 the
; pather starts along a path whose end destroys the mover during the motion
; pass, and a new Drawer is made, which destroys itself at frame 8. Movers print
; place and previous place at End Step.

.path "pth_short"
.pathpoint 0 100
.pathpoint 20 100

.code init
    push.i 0
    pop.v.i global.f
    exit.i
.end
.glob init

; Begin Step: the frame number, and what the clock does to the others.
.code clock_begin
    push.v global.f
    push.i 1
    add.i.v
    pop.v.v global.f
    push.v global.f
    push.i 3
    set.i.v eq
    bf not3
    push.i Faller
    conv.i.v
    call.i instance_deactivate_object 1
    popnull.v
not3:
    push.v global.f
    push.i 5
    set.i.v eq
    bf not5
    push.i Faller
    conv.i.v
    call.i instance_activate_object 1
    popnull.v
not5:
    push.v global.f
    push.i 6
    set.i.v eq
    bf not6
    push.i Drawer
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i instance_create_depth 4
    popnull.v
not6:
    exit.i
.end

.object Clock
    .event step 1 clock_begin
.endobject

; ---- movers -------------------------------------------------------------------

.code mover_step
    push.v global.f
    push.i 2
    set.i.v eq
    bf m_not2
    push.i 3
    conv.i.v
    push.i 0
    conv.i.v
    call.i motion_set 2
    popnull.v
m_not2:
    push.v global.f
    push.i 4
    set.i.v eq
    bf m_done
    push.i 0
    pop.v.i self.speed
m_done:
    exit.i
.end

.code pather_step
    push.v global.f
    push.i 6
    set.i.v eq
    bf p_done
    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    push.i 10
    conv.i.v
    push.i pth_short
    conv.i.v
    call.i path_start 4
    popnull.v
p_done:
    exit.i
.end

; The path's end destroys the mover, which comes later in the list.
.code pather_end_of_path
    push.v global.f
    push.s "{0}: the path ends, the mover goes"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    push.i Mover
    conv.i.v
    call.i instance_destroy 1
    popnull.v
    exit.i
.end

.code report
    push.v global.f
    push.i 9
    set.i.v gt
    bt r_quiet
    push.v self.yprevious
    push.v self.xprevious
    push.v self.y
    push.v self.x
    push.v global.f
    push.v self.label
    push.s "{0} {1}: x {2} y {3} prev {4} {5}"
    conv.s.v
    call.i show_debug_message 7
    popnull.v
r_quiet:
    exit.i
.end

.object Mover
    .event step 0 mover_step
    .event step 2 report
.endobject

.object Pather
    .event step 0 pather_step
    .event step 2 report
    .event other 8 pather_end_of_path
.endobject

.code faller_create
    push.s "faller"
    pop.v.s self.label
    push.d 0.5
    pop.v.d self.gravity
    exit.i
.end

.object Faller
    .event create 0 faller_create
    .event step 2 report
.endobject

; ---- drawing ------------------------------------------------------------------

.object Plain
.endobject

.code drawer_step
    push.v global.f
    push.i 5
    set.i.v eq
    bt d_go
    push.v global.f
    push.i 8
    set.i.v eq
    bf d_done
d_go:
    call.i instance_destroy 0
    popnull.v
d_done:
    exit.i
.end

.code drawer_draw
    push.v global.f
    push.s "{0}: drawn"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    exit.i
.end

.object Drawer
    .event step 0 drawer_step
    .event draw 0 drawer_draw
.endobject

.code label_mover
    push.s "mover"
    pop.v.s self.label
    exit.i
.end
.code label_pather
    push.s "pather"
    pop.v.s self.label
    exit.i
.end

.rooms 0
.room Field width=320 height=240
    .instance Clock 0 0 100001
    .instance Pather 50 50 100002 code=label_pather
    .instance Mover 10 20 100003 code=label_mover
    .instance Faller 30 40 100004
    .instance Plain 60 60 100005
    .order 100001 100002 100003 100004 100005
.endroom
