; Clock probe, run as BASIC.ROM: reads the year as the machine's software
; does, BCD years since 1980 in bank 0 registers 12 (tens) and 11 (units),
; and the leap-year counter in bank 1 register 11.  Results at 0xC000: the
; year (16 bits), the counter, and 0xA5 at 0xC0FF when done.
results: equ 0xC000

        org 0
        di
        include "ram_pages.inc"
        ld a, 12                ; bank 0 is selected at power-on
        call read_reg
        ld b, a                 ; tens x 10
        add a, a
        add a, a
        add a, b
        add a, a
        ld b, a
        ld a, 11
        call read_reg
        add a, b
        ld l, a
        ld h, 0
        ld de, 1980
        add hl, de
        ld (results), hl

        ld a, 13                ; bank 1, timer on
        out (0xB4), a
        ld a, 0x09
        out (0xB5), a
        ld a, 11
        call read_reg
        ld (results + 2), a

        ld a, 0xA5
        ld (results + 0xFF), a
        halt

read_reg:
        out (0xB4), a
        in a, (0xB5)
        and 0x0F
        ret
