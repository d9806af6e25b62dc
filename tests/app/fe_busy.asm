; A busy machine for measuring the front end: never halts, GRAPHIC7 with the
; display on and 32 sprites spread over the screen, the PSG playing tone on
; A, noise on B and an envelope on C, and the CPU forever writing VRAM.
        include "fe_vdp.inc"
        org 0
        di
        ld a, 0x82
        out (ppi_ctrl), a
        ld a, 0xC0              ; page 3: slot 3-0 RAM for the stack
        out (ppi_a), a
        ld sp, 0xF000

        include "fe_vdp_regs.inc"
        ; Sprite patterns at 0xF000: 32 patterns of 8 bytes of 0xFF.
        ld hl, 0xF000
        call vram_write
        ld a, 0xFF
        ld de, 256
pat:    out (vdp_data), a
        dec de
        ld c, a
        ld a, d
        or e
        ld a, c
        jr nz, pat
        ; Sprite colours at 0xF800: 16 rows of colour i+1 per sprite.
        ld hl, 0xF800
        call vram_write
        ld c, 0
col:    ld a, c
        and 15
        or 1
        ld b, 16
col1:   out (vdp_data), a
        djnz col1
        inc c
        ld a, c
        cp 32
        jr nz, col
        ; Attributes at 0xFA00: Y = 6i, X = 8i, pattern i.
        ld hl, 0xFA00
        call vram_write
        ld c, 0
att:    ld a, c
        add a, a
        add a, c
        add a, a                ; 6i
        out (vdp_data), a
        ld a, c
        add a, a
        add a, a
        add a, a                ; 8i
        out (vdp_data), a
        ld a, c
        out (vdp_data), a
        xor a
        out (vdp_data), a
        inc c
        ld a, c
        cp 32
        jr nz, att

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

        ; Forever: fill the bitmap with a changing byte.
        ld e, 0
frame:  ld hl, 0
        call vram_write
        ld a, e
        ld d, 212
line:   ld b, 0
line1:  out (vdp_data), a
        inc a
        djnz line1
        dec d
        jr nz, line
        inc e
        jr frame

; VRAM write address hl (below 0x10000): R#14 = hl >> 14, then the low 14 bits.
vram_write:
        ld a, h
        rlca
        rlca
        and 3
        out (vdp_ctrl), a
        ld a, 0x8E
        out (vdp_ctrl), a
        ld a, l
        out (vdp_ctrl), a
        ld a, h
        and 0x3F
        or 0x40
        out (vdp_ctrl), a
        ret

vdp_regs:
        db 0x0E, 0              ; GRAPHIC7
        db 0x40, 1              ; display on, 8x8 sprites
        db 0x1F, 2
        db 0xF7, 5              ; sprite colours 0xF800, attributes 0xFA00
        db 0x1E, 6              ; sprite patterns 0xF000
        db 0x00, 7
        db 0x08, 8              ; sprites on
        db 0x80, 9              ; 212 lines
        db 0x01, 11
        db 0x00, 14
        db 0x00, 0xFF
psg_regs:
        db 0, 254, 1, 0         ; A: tone
        db 6, 7                 ; noise period
        db 11, 0x00, 12, 0x04   ; envelope period 0x0400
        db 13, 0x0E             ; triangle
        db 4, 100, 5, 0         ; C: tone under the envelope
        db 7, 0xAA              ; A tone, B noise, C tone; port B out
        db 8, 15, 9, 12, 10, 0x10
        db 0xFF
