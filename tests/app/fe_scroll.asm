; A busy machine whose picture may scroll: GRAPHIC7 with the display on, a
; picture drawn once and 32 sprites over it, the PSG playing tone, noise and
; an envelope, the CPU never halting (copying and adding in RAM).  The frame
; interrupt acknowledges the VDP and, when the byte at scroll_on is not 0,
; moves the picture up one line (R#23), so every frame differs.
; Runs from ROM below 0x8000 with RAM above.
        include "fe_vdp.inc"
        org 0
        di
        jp start
        ds 0x10 - $
scroll_on:
        db 0                    ; patched to 1 for the scrolling picture
        ds 0x38 - $
        ; Frame interrupt (IM 1).
        push af
        in a, (vdp_ctrl)        ; status 0: acknowledges the frame interrupt
        ld a, (scroll_on)
        or a
        jr z, irq_done
        ld a, (scroll)
        inc a
        ld (scroll), a
        out (vdp_ctrl), a
        ld a, 0x80 | 23
        out (vdp_ctrl), a
irq_done:
        pop af
        ei
        ret

scroll: equ 0x8000
work:   equ 0x9000

start:  ld a, 0x82
        out (ppi_ctrl), a
        ld a, 0xF0              ; pages 2 and 3: slot 3-0 RAM
        out (ppi_a), a
        ld sp, 0xF000
        xor a
        ld (scroll), a

        include "fe_vdp_regs.inc"
        ; Sprite patterns at 0xF000: 32 patterns of 8 bytes of 0x3C.
        ld hl, 0xF000
        call vram_write
        ld a, 0x3C
        ld b, 0
pat:    out (vdp_data), a
        djnz pat
        ; Sprite colours at 0xF800: colour i+1 on the 16 rows of sprite i.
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
        add a, a
        out (vdp_data), a
        ld a, c
        add a, a
        add a, a
        add a, a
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

        ; The picture: 240 lines of diagonal colour bands below the sprite
        ; tables (the scroll wraps at 256 lines).
        ld hl, 0
        call vram_write
        ld d, 0
pic:    ld a, d
        ld b, 0
pic1:   out (vdp_data), a
        inc a
        djnz pic1
        inc d
        ld a, d
        cp 240
        jr nz, pic

        im 1
        ei
        ; Forever: copy 1 KiB in RAM, then sum it up.
busy:   ld hl, 0x0100
        ld de, work
        ld bc, 1024
        ldir
        ld hl, work
        ld bc, 1024
        ld e, 0
sum:    ld a, (hl)
        add a, e
        ld e, a
        inc hl
        dec bc
        ld a, b
        or c
        jr nz, sum
        ld a, e
        ld (work + 1024), a
        jr busy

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
        db 0x60, 1              ; display on, frame interrupt on, 8x8 sprites
        db 0x1F, 2
        db 0xF7, 5              ; sprite colours 0xF800, attributes 0xFA00
        db 0x1E, 6              ; sprite patterns 0xF000
        db 0x00, 7
        db 0x08, 8              ; sprites on
        db 0x80, 9              ; 212 lines
        db 0x01, 11
        db 0x00, 14
        db 0x00, 23
        db 0x00, 0xFF
psg_regs:
        db 0, 254, 1, 0         ; A: tone
        db 2, 120, 3, 0         ; B: tone
        db 4, 100, 5, 0         ; C: tone
        db 6, 7                 ; noise period
        db 11, 0x00, 12, 0x04   ; envelope period 0x0400
        db 13, 0x0E             ; triangle
        db 7, 0x80              ; tone and noise on all three; port B out
        db 8, 0x10, 9, 0x10, 10, 0x10
        db 0xFF
