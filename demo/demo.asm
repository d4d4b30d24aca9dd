; The bundled demo game: what the runner can do so far.
; It adds up 1..100 with a loop kept on the value stack, calls a script that calls
; itself, and prints through the console.

.game "Demo"
.display "Runner demo"

.code main
    push.s "The runner is alive."
    conv.s.v
    call.i show_debug_message 1
    popnull.v

    ; sum of 1..100: acc n on the stack, n on top
    push.i 0
    push.i 100
loop:
    dup.i 0
    push.i 0
    set.i.i gt
    bf done
    dup.i 0
    dup.i swap 2 1
    add.i.i
    dup.i swap 1 1
    push.i 1
    sub.i.i
    b loop
done:
    popnull.i
    conv.i.v
    push.s "Sum of 1..100 ="
    conv.s.v
    call.i show_debug_message 2
    popnull.v

    ; a script call returning a value
    call.i answer 0
    push.s "The answer is"
    conv.s.v
    call.i show_debug_message 2
    popnull.v

    push.d 3.25
    push.d 4
    mul.d.d
    ret.d
.end

.code answer
    push.i 6
    push.i 7
    mul.i.i
    conv.i.v
    ret.v
.end
