; A headless game of paths (Path_Game_test.cpp beside this file): a walker plans
; its way round a wall on a motion-planning grid and follows the route, a runner
; follows a path from the archive, and a planner builds a straight-line and a
; potential-field path while staying where it stands. Movers say where they are
; when their path ends.

.game "Paths"

.path "pth_line"
.pathpoint 40 200
.pathpoint 90 200

; ---- the walker: a grid of 16-pixel cells, a wall in column 3, rows 0..6 ----------

.code walker_create
    push.s "walker"
    pop.v.s self.label
    push.i 16
    conv.i.v
    push.i 16
    conv.i.v
    push.i 10
    conv.i.v
    push.i 10
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i mp_grid_create 6
    pop.v.v global.grid
    push.i 111
    conv.i.v
    push.i 63
    conv.i.v
    push.i 0
    conv.i.v
    push.i 48
    conv.i.v
    push.v global.grid
    call.i mp_grid_add_rectangle 5
    popnull.v
    call.i path_add 0
    pop.v.v global.route
    ; whether a route was found, and its length
    push.i 0
    conv.i.v
    push.i 8
    conv.i.v
    push.i 120
    conv.i.v
    push.i 8
    conv.i.v
    push.i 8
    conv.i.v
    push.v global.route
    push.v global.grid
    call.i mp_grid_path 7
    push.s "grid path {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    push.v global.route
    call.i path_get_length 1
    push.s "route length {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    ; follow it at 4 pixels a frame, stopping at its end
    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    push.i 4
    conv.i.v
    push.v global.route
    call.i path_start 4
    popnull.v
    exit.i
.end

; ---- the runner: the archive's path at 5 pixels a frame ------------------------------

.code runner_create
    push.s "runner"
    pop.v.s self.label
    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    push.i 5
    conv.i.v
    push.i pth_line
    conv.i.v
    call.i path_start 4
    popnull.v
    exit.i
.end

.code arrived
    push.v self.y
    push.v self.x
    push.v self.label
    push.s "arrived {0} at {1} {2}"
    conv.s.v
    call.i show_debug_message 4
    popnull.v
    exit.i
.end

.object Mover
    .event other end_of_path arrived
.endobject

; ---- the planner: paths planned ahead, the instance left where it was ----------------

.code planner_create
    call.i path_add 0
    pop.v.v global.lp
    push.i 0
    conv.i.v
    push.i 7
    conv.i.v
    push.i 150
    conv.i.v
    push.i 60
    conv.i.v
    push.v global.lp
    call.i mp_linear_path 5
    pop.v.v global.ok
    push.v global.lp
    call.i path_get_number 1
    push.v self.y
    push.v self.x
    push.v global.ok
    push.s "linear {0} at {1} {2} points {3}"
    conv.s.v
    call.i show_debug_message 5
    popnull.v
    call.i path_add 0
    pop.v.v global.pp
    push.i 0
    conv.i.v
    push.i 3
    conv.i.v
    push.i 4
    conv.i.v
    push.i 100
    conv.i.v
    push.i 10
    conv.i.v
    push.v global.pp
    call.i mp_potential_path 6
    pop.v.v global.ok
    push.v self.direction
    push.v self.y
    push.v self.x
    push.v global.ok
    push.s "potential {0} at {1} {2} direction {3}"
    conv.s.v
    call.i show_debug_message 5
    popnull.v
    ; the potential path's last point is the goal
    push.i 1
    conv.i.v
    push.v global.pp
    call.i path_get_y 2
    push.s "potential path ends at y {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    ; a path started and ended at once
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 1
    conv.i.v
    push.i pth_line
    conv.i.v
    call.i path_start 4
    popnull.v
    push.v self.path_index
    push.s "started path {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    call.i path_end 0
    popnull.v
    push.v self.path_index
    push.s "ended path {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    exit.i
.end

.object Planner
.endobject

.rooms 0
.room Field width=200 height=240
    .instance Mover 8 8 100001 code=walker_create
    .instance Mover 0 0 100002 code=runner_create
    .instance Planner 10 150 100003 code=planner_create
    .order 100001 100002 100003
    .layer Instances instances id=1 depth=0
    .ids 100001 100002 100003
.endroom
