; The bundled demo game: what the runner can do so far.
; It adds up 1..100 in local variables, keeps a global counter across script
; calls, builds an array, and prints through the console.

.game "Demo"
.display "Runner demo"

.code init
    push.i 0
    pop.v.i global.calls
    exit.i
.end
.glob init

.code main
    push.s "The runner is alive."
    conv.s.v
    call.i show_debug_message 1
    popnull.v

    ; sum of 1..100 in locals
    push.i 0
    pop.v.i local.acc
    push.i 1
    pop.v.i local.i
loop:
    push.v local.i
    push.i 100
    set.i.v le
    bf done
    push.v local.acc
    push.v local.i
    add.v.v
    pop.v.v local.acc
    push.v local.i
    push.i 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    push.v local.acc
    push.s "Sum of 1..100 ="
    conv.s.v
    call.i show_debug_message 2
    popnull.v

    ; a script that counts its calls in a global and returns a value
    call.i answer 0
    popnull.v
    call.i answer 0
    push.s "The answer is"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    push.v global.calls
    push.s "answer was called, times:"
    conv.s.v
    call.i show_debug_message 2
    popnull.v

    ; squares[0..4] in an array
    push.i 0
    pop.v.i local.k
fill:
    push.v local.k
    push.i 5
    set.i.v lt
    bf filled
    push.v local.k
    push.v local.k
    mul.v.v
    push.v local.k
    conv.v.i
    pop.v.v local.squares!immtarget
    push.v local.k
    push.i 1
    add.i.v
    pop.v.v local.k
    b fill
filled:
    push.i 4
    push.v local.squares!immtarget
    push.s "The square of 4 is"
    conv.s.v
    call.i show_debug_message 2
    popnull.v

    push.d 3.25
    push.d 4
    mul.d.d
    ret.d
.end

.code answer
    push.v global.calls
    push.i 1
    add.i.v
    pop.v.v global.calls
    push.i 6
    push.i 7
    mul.i.i
    conv.i.v
    ret.v
.end
