; Machine probe, run as BASIC.ROM: maps RAM, switches slots, reads the
; keyboard matrix through the PPI and the clock through ports 0xB4/0xB5, and
; leaves its results in RAM at 0xC000 (0xC0FF = 0xA5 when done).
results: equ 0xC000

        org 0
        di
        include "ram_pages.inc"
        ld a, (0xFFFF)          ; the secondary register, complemented
        ld (results + 0), a
        ld a, 0x5A
        ld (0x8000), a
        ld a, (0x8000)
        ld (results + 1), a

        ld a, 8                 ; keyboard row 8
        out (0xAA), a
        in a, (0xA9)
        ld (results + 2), a
        ld a, 3                 ; keyboard row 3
        out (0xAA), a
        in a, (0xA9)
        ld (results + 3), a

        ld hl, ram_code         ; page 0 cannot switch itself away: run from RAM
        ld de, 0x8100
        ld bc, ram_code_end - ram_code
        ldir
        call 0x8100

        ld hl, results + 0x10   ; clock bank 0, registers 0-12
        ld b, 13
        ld c, 0
clock:  ld a, c
        out (0xB4), a
        in a, (0xB5)
        ld (hl), a
        inc hl
        inc c
        djnz clock

        ld a, 13                ; bank 2, timer on
        out (0xB4), a
        ld a, 0x0A
        out (0xB5), a
        ld a, 4                 ; memory register 4 = 9
        out (0xB4), a
        ld a, 9
        out (0xB5), a
        ld a, 13                ; back to bank 0
        out (0xB4), a
        ld a, 0x08
        out (0xB5), a

        ld a, 0xA5
        ld (results + 0xFF), a
        halt

; Copied to 0x8100: shows the sub ROM in page 0, reads its first two bytes,
; then puts the main ROM back.
ram_code:
        ld a, 0xF3              ; page 0 in slot 3 too
        out (0xA8), a
        ld a, 0x03              ; page 0 in secondary 3 (sub ROM), pages 2-3 RAM
        ld (0xFFFF), a
        ld a, (0x0000)
        ld (results + 4), a
        ld a, (0x0001)
        ld (results + 5), a
        xor a
        ld (0xFFFF), a
        ld a, 0xF0
        out (0xA8), a
        ret
ram_code_end:
