; Objects whose own physics settings make their instances' bodies: the test
; (Physics_World_test.cpp) turns physics on for them after loading, as an
; archive's object record would, before the room starts. A crate, a mirrored
; crate and a ball at twice its size.

.game "PhysicsObjects"
.spriteasset "box" width=16 height=16 frames=1 bbox=full collision=rect

.object Crate sprite=0
.endobject
.object Ball sprite=0
.endobject

.rooms 0
.room Shed width=320 height=240 speed=60 physics=1 gravityy=10 ptm=0.1
    .instance Crate 100 20 100001
    .instance Crate 200 20 100002 xscale=-1
    .instance Ball 300 20 100003 xscale=2 yscale=2
.endroom
