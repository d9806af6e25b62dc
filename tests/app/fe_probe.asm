; Front-end probe, run as the main ROM.  Shows a GRAPHIC7 picture whose
; first display line is green (0xE0) and all others blue (0x03) on a black
; border, plays a 440.4 Hz tone on PSG channel A (period 254, volume 15),
; then watches keyboard row 2 bit 6 (the A key): once it is pressed the
; border turns white (R#7 = 0xFF, GRAPHIC7's colour byte) and stays so.
        include "fe_vdp.inc"
        org 0
        di
        ld a, 0x82              ; PPI: A out, B in, C out
        out (ppi_ctrl), a
        ld a, 0x02              ; keyboard row 2
        out (ppi_c), a

        include "fe_vdp_regs.inc"
        xor a                   ; VRAM write address 0
        out (vdp_ctrl), a
        ld a, 0x40
        out (vdp_ctrl), a
        ld b, 0                 ; line 0: 256 green pixels
        ld a, 0xE0
line0:  out (vdp_data), a
        djnz line0
        ld de, 211              ; lines 1..211: blue
        ld a, 0x03
rest:   ld b, 0
rest1:  out (vdp_data), a
        djnz rest1
        dec de
        ld c, a
        ld a, d
        or e
        ld a, c
        jr nz, rest

        ld hl, psg_regs         ; (register, value) pairs, 0xFF ends
psg:    ld a, (hl)
        cp 0xFF
        jr z, psg_done
        out (psg_addr), a
        inc hl
        ld a, (hl)
        out (psg_data), a
        inc hl
        jr psg
psg_done:

wait_key:
        in a, (ppi_b)
        bit 6, a
        jr nz, wait_key
        ld a, 0xFF              ; white border: GRAPHIC7 takes all of R#7
        out (vdp_ctrl), a
        ld a, 0x87
        out (vdp_ctrl), a
idle:   jr idle

vdp_regs:
        db 0x0E, 0              ; GRAPHIC7
        db 0x40, 1              ; display on
        db 0x1F, 2              ; page 0
        db 0x00, 7              ; backdrop 0
        db 0x0A, 8              ; sprites off
        db 0x80, 9              ; 212 lines
        db 0x00, 14
        db 0x00, 0xFF
psg_regs:
        db 0, 254, 1, 0         ; channel A period 254
        db 7, 0xBE              ; tone A only; port B out, port A in
        db 8, 15                ; channel A volume 15
        db 0xFF
