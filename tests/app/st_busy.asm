; Keeps every device of the machine busy, run as the main ROM, for the save
; state tests: GRAPHIC4 with the display on, frame and line interrupts (the
; line one moves every frame and changes the backdrop), the PSG playing tone,
; noise and an envelope, the tape motor on, and the CPU forever feeding HMMC
; transfers of 32 x 32 pixels whose bytes mix the cassette input bit, the
; keyboard row of the A key and a counter; each transfer is followed by an
; LMMV fill, so the command engine is busy or mid-transfer at most frame
; boundaries.
        include "fe_vdp.inc"
psg_read:       equ 0xA2
vdp_reg:        equ 0x9B
frames:         equ 0xE000
lines:          equ 0xE001
pos:            equ 0xE002

        org 0
        di
        jp start

        ds 0x38 - $, 0
; Interrupt: S#1 first (the line flag), then S#0 (the frame flag).
irq:    push af
        push bc
        ld a, 1
        out (vdp_ctrl), a
        ld a, 0x8F
        out (vdp_ctrl), a
        in a, (vdp_ctrl)
        ld b, a
        xor a
        out (vdp_ctrl), a
        ld a, 0x8F
        out (vdp_ctrl), a
        in a, (vdp_ctrl)
        ld c, a
        ld a, b
        and 1
        jr z, irq_frame
        ld a, (lines)
        inc a
        ld (lines), a
        and 15
        out (vdp_ctrl), a
        ld a, 0x87
        out (vdp_ctrl), a
irq_frame:
        ld a, c
        and 0x80
        jr z, irq_done
        ld a, (frames)
        inc a
        ld (frames), a
        and 127
        add a, 20
        out (vdp_ctrl), a       ; R#19: the next line interrupt
        ld a, 0x93
        out (vdp_ctrl), a
        xor a
        out (vdp_ctrl), a
        ld a, 0x87
        out (vdp_ctrl), a
irq_done:
        pop bc
        pop af
        ei
        reti

start:  ld a, 0x82              ; PPI: A out, B in, C out
        out (ppi_ctrl), a
        ld a, 0xC0              ; page 3: slot 3-0 RAM
        out (ppi_a), a
        ld sp, 0xF000
        im 1
        include "fe_vdp_regs.inc"
        ld hl, psg_regs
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
        xor a
        ld (frames), a
        ld (lines), a
        ld (pos), a
        ld a, 0x02              ; keyboard row 2, tape motor on (bit 4 low)
        out (ppi_c), a
        ei

main:   ld a, (pos)
        add a, 37
        ld (pos), a
        ld e, a
        di
        ld a, 36                ; R#17 = 36, auto-increment
        out (vdp_ctrl), a
        ld a, 0x91
        out (vdp_ctrl), a
        ld a, e                 ; DX
        and 0xDF
        out (vdp_reg), a
        xor a
        out (vdp_reg), a
        ld a, e                 ; DY
        rrca
        and 0x9F
        out (vdp_reg), a
        xor a
        out (vdp_reg), a
        ld a, 32                ; NX
        out (vdp_reg), a
        xor a
        out (vdp_reg), a
        ld a, 32                ; NY
        out (vdp_reg), a
        xor a
        out (vdp_reg), a
        ld a, e                 ; CLR: the first byte
        out (vdp_reg), a
        xor a                   ; ARG
        out (vdp_reg), a
        ld a, 0xF0              ; HMMC
        out (vdp_reg), a
        ld a, 44 | 0x80         ; R#17 = 44, no increment
        out (vdp_ctrl), a
        ld a, 0x91
        out (vdp_ctrl), a
        ei
        ld bc, 511
feed:   ld a, 14
        out (psg_addr), a
        in a, (psg_read)        ; bit 7: the cassette input
        and 0x80
        ld d, a
        in a, (ppi_b)           ; row 2: bit 6 is the A key
        xor d
        xor c
        xor e
        out (vdp_reg), a
        ld a, 6
delay:  dec a
        jr nz, delay
        dec bc
        ld a, b
        or c
        jr nz, feed

        di                      ; LMMV over the same square, colour from pos
        ld a, 36
        out (vdp_ctrl), a
        ld a, 0x91
        out (vdp_ctrl), a
        ld a, e
        rlca
        out (vdp_reg), a
        xor a
        out (vdp_reg), a
        ld a, e
        and 0x7F
        out (vdp_reg), a
        xor a
        out (vdp_reg), a
        ld a, 48
        out (vdp_reg), a
        xor a
        out (vdp_reg), a
        ld a, 24
        out (vdp_reg), a
        xor a
        out (vdp_reg), a
        ld a, e
        and 15
        out (vdp_reg), a
        xor a
        out (vdp_reg), a
        ld a, 0x83              ; LMMV, XOR
        out (vdp_reg), a
        ei
        jp main

vdp_regs:
        db 0x16, 0              ; GRAPHIC4, line interrupt on
        db 0x60, 1              ; display on, frame interrupt on
        db 0x1F, 2
        db 0x0A, 8              ; sprites off
        db 0x80, 9              ; 212 lines
        db 50, 19
        db 0x00, 0xFF
psg_regs:
        db 0, 254, 1, 0         ; A: tone
        db 6, 7                 ; noise period
        db 11, 0x00, 12, 0x02   ; envelope period 0x0200
        db 13, 0x0E             ; triangle
        db 4, 100, 5, 0         ; C: tone under the envelope
        db 7, 0xAA              ; A tone, B noise, C tone; port B out
        db 8, 15, 9, 12, 10, 0x10
        db 0xFF
