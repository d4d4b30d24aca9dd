; Instances that start still, without a sprite, until a Step event changes that
; (Run_Motion_game_test.cpp): one starts moving at frame 3 and has its speed
; set to 0 at frame 5, one gets gravity at frame 2, one without a sprite gets a
; three-frame sprite at frame 3. Each prints its place, previous place and image
; index at End Step, and its Animation End, for the first six frames.
.spriteasset "three" width=8 height=8 frames=3 bbox=full collision=rect speed=1 speedtype=1

.code init
    push.i 0
    pop.v.i global.f
    exit.i
.end
.glob init

.code clock_begin
    push.v global.f
    push.i 1
    add.i.v
    pop.v.v global.f
    exit.i
.end

.object Clock
    .event step 1 clock_begin
.endobject

; Step: what each instance changes, by its label and the frame.
.code thing_step
    push.v self.label
    push.s "starts"
    set.s.v eq
    bf not_starts
    push.v global.f
    push.i 3
    set.i.v eq
    bf starts_b
    push.i 2
    pop.v.i self.hspeed
starts_b:
    push.v global.f
    push.i 5
    set.i.v eq
    bf done
    push.i 0
    pop.v.i self.speed
    b done
not_starts:
    push.v self.label
    push.s "falls"
    set.s.v eq
    bf not_falls
    push.v global.f
    push.i 2
    set.i.v eq
    bf done
    push.d 0.5
    pop.v.d self.gravity
    b done
not_falls:
    push.v self.label
    push.s "sprite"
    set.s.v eq
    bf done
    push.v global.f
    push.i 3
    set.i.v eq
    bf done
    push.i three
    pop.v.i self.sprite_index
done:
    exit.i
.end

.code thing_end_step
    push.v global.f
    push.i 6
    set.i.v gt
    bt quiet
    push.v self.image_index
    push.v self.yprevious
    push.v self.xprevious
    push.v self.y
    push.v self.x
    push.v global.f
    push.v self.label
    push.s "{0} {1}: x {2} y {3} prev {4} {5} image {6}"
    conv.s.v
    call.i show_debug_message 8
    popnull.v
quiet:
    exit.i
.end

; Animation End: an instance without a sprite ends one every frame.
.code thing_animation_end
    push.v global.f
    push.i 6
    set.i.v gt
    bt quiet2
    push.v self.image_index
    push.v global.f
    push.v self.label
    push.s "{0} {1}: animation end, image {2}"
    conv.s.v
    call.i show_debug_message 4
    popnull.v
quiet2:
    exit.i
.end

.object Thing visible=0
    .event step 0 thing_step
    .event step 2 thing_end_step
    .event other 7 thing_animation_end
.endobject

.code label_starts
    push.s "starts"
    pop.v.s self.label
    exit.i
.end
.code label_falls
    push.s "falls"
    pop.v.s self.label
    exit.i
.end
.code label_sprite
    push.s "sprite"
    pop.v.s self.label
    push.d 0.75
    pop.v.d self.image_speed
    exit.i
.end

.rooms 0
.room Field width=320 height=240
    .instance Clock 0 0 100001
    .instance Thing 10 20 100002 code=label_starts
    .instance Thing 30 40 100003 code=label_falls
    .instance Thing 50 60 100004 code=label_sprite
    .order 100001 100002 100003 100004
.endroom
