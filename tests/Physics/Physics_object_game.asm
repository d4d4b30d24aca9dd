; Objects whose own physics settings make their instances' bodies when the room
; starts (Physics_World_test.cpp): a 16-pixel square crate of density 1, the
; same crate mirrored, and a ball of radius 8 centred 4 pixels right of the
; origin, drawn at twice its size.

.game "PhysicsObjects"
.spriteasset "box" width=16 height=16 frames=1 bbox=full collision=rect

.object Crate sprite=0 physics=1 shape=1 density=1 points=-8:-8:8:-8:8:8:-8:8
.endobject
.object Ball sprite=0 physics=1 shape=0 density=0 points=4:0:8:0
.endobject

.rooms 0
.room Shed width=320 height=240 speed=60 physics=1 gravityy=10 ptm=0.1
    .instance Crate 100 20 100001
    .instance Crate 200 20 100002 xscale=-1
    .instance Ball 300 20 100003 xscale=2 yscale=2
.endroom
