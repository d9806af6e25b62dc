; Volume-write probe, run as BASIC.ROM.  Channel A with tone and noise off
; holds its level; the program writes its volume 15, 10, 5 and 0, 60 clocks
; apart (all four within 228 clocks, one scan line or two), then waits, and
; does it again every 1614 clocks, forever:
;   loop + 8    volume 15      loop + 68   volume 10
;   loop + 128  volume 5       loop + 188  volume 0
psg_addr:       equ 0xA0
psg_data:       equ 0xA1

        org 0
        di
        ld a, 7
        out (psg_addr), a
        ld a, 0xBF              ; tone and noise off, port B output
        out (psg_data), a
        ld a, 8
        out (psg_addr), a       ; channel A's volume from here on
loop:   ld a, 15                ; 8 clocks with the M1 wait
        out (psg_data), a       ; 12
        ds 8                   ; 8 NOPs, 5 clocks each
        ld a, 10
        out (psg_data), a
        ds 8                   ; 8 NOPs, 5 clocks each
        ld a, 5
        out (psg_data), a
        ds 8                   ; 8 NOPs, 5 clocks each
        ld a, 0
        out (psg_data), a
        ld b, 100               ; 8
delay:  djnz delay              ; 99 x 14 + 9
        jp loop                 ; 11: 1614 clocks a round
