; Probe for the console's symbols, conditions, stepping and trace, loaded
; into RAM at 0 with its label file: a block copy, an RST, a DJNZ loop, a
; nested call, and a counter in memory that goes out to port 0x98 once per
; round of the main loop.
stack:  equ 0xF000
        org 0
start:  ld sp, stack
        jp main
        ds 0x08 - $
rst8:   inc c                   ; RST 8
        ret
        ds 0x10 - $
main:   ld hl, source
        ld de, dest
        ld bc, 4
        ldir
        rst 8
        ld b, 3
count:  inc e
        djnz count
        call outer
        ld a, (counter)
        inc a
        ld (counter), a
        out (0x98), a
        in a, (0x99)
after:  jr main
outer:  call inner
        ret
inner:  ld a, 0x42
        ret
source: db 1, 2, 3, 4
dest:   ds 4
counter: db 0
