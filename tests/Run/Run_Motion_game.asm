; A short headless game over two rooms (once the bundled demo), for the motion
; test (Run_Motion_game_test.cpp).
;
; Balls move by speed and direction (one falls under gravity, one slows to a stop
; under friction), turn back when they leave the room (the Outside Room event) and
; say so, and report where they are once a second from an alarm. A persistent
; clock's alarm prints the time every second and comes along when, after two
; seconds, the game goes from the meadow to the harbour; after four seconds (240
; frames at the game speed of 60) it ends the game.

.game "Demo"
.display "Runner demo"

.code init
    push.i 0
    pop.v.i global.seconds
    push.s "nowhere"
    pop.v.s global.place
    exit.i
.end
.glob init

; ---- rooms ----------------------------------------------------------------------

.code meadow_start
    push.s "meadow"
    pop.v.s global.place
    push.s "Entering the meadow: two balls on the move."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    exit.i
.end

.code harbour_start
    push.s "harbour"
    pop.v.s global.place
    push.s "Entering the harbour: one ball falls, one slides to a stop."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    exit.i
.end

; ---- the clock: one alarm a second ------------------------------------------------

.code clock_create
    pushbuiltin.v room_speed
    push.i 0
    pop.v.v self.alarm!immtarget
    exit.i
.end

.code clock_alarm
    pushbuiltin.v room_speed
    push.i 0
    pop.v.v self.alarm!immtarget
    push.v global.seconds
    push.i 1
    add.i.v
    pop.v.v global.seconds
    push.v global.place
    push.v global.seconds
    push.s "Clock: second {0} in the {1}"
    conv.s.v
    call.i show_debug_message 3
    popnull.v

    push.v global.seconds
    push.i 2
    set.i.v eq
    bf not_two
    push.s "Clock: off to the harbour (the clock is persistent and comes along)."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    ; room = 1: the switch happens at the end of this frame
    push.i 1
    pop.v.i builtin.room
    exit.i
not_two:
    push.v global.seconds
    push.i 4
    set.i.v eq
    bf done
    push.s "Clock: four seconds, the demo ends."
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    call.i game_end 0
    popnull.v
done:
    exit.i
.end

.object Clock persistent=1
    .event create 0 clock_create
    .event alarm 0 clock_alarm
.endobject

; ---- the balls -------------------------------------------------------------------

.code ball_create
    pushbuiltin.v room_speed
    push.i 1
    pop.v.v self.alarm!immtarget
    exit.i
.end

.code ball_report
    push.v self.y
    push.v self.x
    push.v self.label
    push.s "Ball {0} at {1} {2}"
    conv.s.v
    call.i show_debug_message 4
    popnull.v
    pushbuiltin.v room_speed
    push.i 1
    pop.v.v self.alarm!immtarget
    exit.i
.end

; Other event 0: the ball has just left the room; it turns back.
.code ball_outside
    push.v self.y
    push.v self.x
    push.v self.label
    push.s "Ball {0} left the room at {1} {2}"
    conv.s.v
    call.i show_debug_message 4
    popnull.v
    push.v self.hspeed
    neg.v
    pop.v.v self.hspeed
    push.v self.vspeed
    neg.v
    pop.v.v self.vspeed
    exit.i
.end

.object Ball
    .event create 0 ball_create
    .event alarm 1 ball_report
    .event other 0 ball_outside
.endobject

; Creation code of the placed balls: how each one moves.
.code east_at_4
    push.s "east"
    pop.v.s self.label
    push.i 4
    pop.v.i self.speed
    exit.i
.end

.code down_left
    push.s "south-west"
    pop.v.s self.label
    push.i -2
    pop.v.i self.hspeed
    push.i 3
    pop.v.i self.vspeed
    exit.i
.end

.code falling
    push.s "falling"
    pop.v.s self.label
    push.d 0.25
    pop.v.d self.gravity
    exit.i
.end

.code sliding
    push.s "sliding"
    pop.v.s self.label
    push.i 180
    pop.v.i self.direction
    push.i 6
    pop.v.i self.speed
    push.d 0.125
    pop.v.d self.friction
    exit.i
.end

.rooms 0 1
; Each room is seen through one view that doubles it onto the 640 x 480 window.
.room Meadow width=320 height=240 code=meadow_start views=1
    .view 1 0 0 320 240 0 0 640 480 0 0 -1 -1 -1
    .instance Clock 0 0 100001
    .instance Ball 200 40 100002 code=east_at_4
    .instance Ball 160 120 100003 code=down_left
    .order 100001 100002 100003
    .layer Instances instances id=1 depth=0
    .ids 100001 100002 100003
    .layer Grass background id=2 depth=100
    .background colour=0xFF3C8C28
.endroom
.room Harbour width=320 height=240 code=harbour_start views=1
    .view 1 0 0 320 240 0 0 640 480 0 0 -1 -1 -1
    .instance Ball 60 40 100005 code=falling
    .instance Ball 300 100 100006 code=sliding
    .order 100005 100006
    .layer Instances instances id=3 depth=0
    .ids 100005 100006
    .layer Sea background id=4 depth=100
    .background colour=0xFFB46428
.endroom
