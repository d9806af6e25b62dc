; One-bit sound probe, run as BASIC.ROM: toggles PPI port C bit 7 (the
; key-click bit) every 89 and 91 clocks, a square of 3579545 / 180 = 19886 Hz,
; several times within every scan line, forever.
ppi_ctrl:       equ 0xAB

        org 0
        di
        ld a, 0x82              ; PPI: mode 0, A out, B in, C out
        out (ppi_ctrl), a
        ld c, ppi_ctrl
        ld d, 0x0F              ; bit set/reset: bit 7 high
        ld e, 0x0E              ; bit 7 low
loop:   out (c), d              ; 14 clocks with the M1 waits
        ds 15                   ; 15 NOPs, 5 clocks each
        out (c), e              ; 89 clocks after the rise
        ds 10                   ; 10 NOPs, 5 clocks each
        ld a, 0                 ; 8
        ld a, 0                 ; 8
        jp loop                 ; 11: 91 clocks after the fall
