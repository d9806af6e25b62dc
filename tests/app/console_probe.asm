; Probe for the debugger console, loaded into RAM at 0: a loop that reads
; memory, writes memory, uses two ports and calls a routine at 0x1234 that
; continues at 0x2345, so every kind of breakpoint has something to stop on.
        org 0
start:  ld sp, 0xF000           ; 0000
        ld hl, 0x4000           ; 0003
loop:   ld a, (hl)              ; 0006  reads 0x4000
        inc a                   ; 0007
        ld (0x4001), a          ; 0008  writes 0x4001
        out (0x98), a           ; 000B  port 0x98 (A in the high byte)
        in a, (0x99)            ; 000D  port 0x99
        call 0x1234             ; 000F
        jr loop                 ; 0012
        ds 0x1234 - $
        jp 0x2345               ; 1234
        ds 0x2345 - $
        ret                     ; 2345
