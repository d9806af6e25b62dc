; Sprite status probe, run as BASIC.ROM.  Sprite mode 1 in GRAPHIC1 with 8x8
; sprites of solid pattern 0.  The frame interrupt reads S#0, keeps it at
; results + n for frame n, then places the sprites of the next scene:
;   scene 1  two sprites apart               S#0 read: 0x9F
;   scene 2  the two overlapping             0xBF  collision
;   scene 3  five apart on one line          0xC4  too many, the fifth is 4
;   scene 4  two apart again                 0x84  flags gone, number kept
; results + 0xFF = 0xA5 once frame 4 was seen.
vdp_data:       equ 0x98
vdp_ctrl:       equ 0x99
results:        equ 0xC000
frame:          equ 0xC100          ; frames seen
scene:          equ 0xC102          ; attributes of the next scene
scene_size:     equ 24              ; six entries of Y, X, pattern, colour
last_frame:     equ 4

        org 0
        di
        jp start

        ds 0x38 - $
; The interrupt output is a level held to the end of the frame: once S#0 has
; been read its bit 7 is clear, and the repeats return at once.
        push af
        push bc
        push hl
        in a, (vdp_ctrl)        ; S#0 (R#15 = 0)
        bit 7, a
        jr z, isr_done
        ld b, a
        ld a, (frame)
        cp last_frame + 1
        jr nc, isr_done
        ld l, a
        ld h, results >> 8
        ld (hl), b
        inc a
        ld (frame), a
        cp last_frame + 1
        jr z, finished
        ld hl, (scene)
        call put_scene
        ld (scene), hl
        jr isr_done
finished:
        ld a, 0xA5
        ld (results + 0xFF), a
isr_done:
        pop hl
        pop bc
        pop af
        ei
        reti

; Copies the scene at HL into the sprite attribute table; HL ends past it.
put_scene:
        xor a                   ; VRAM write address 0x1B00
        out (vdp_ctrl), a
        ld a, 0x40 | 0x1B
        out (vdp_ctrl), a
        ld b, scene_size
        ld c, vdp_data
        otir
        ret

start:
        include "ram_pages.inc"
        xor a
        ld (frame), a
        ld hl, scenes + scene_size
        ld (scene), hl

        ld hl, vdp_regs         ; (value, register) pairs, 0xFF ends
regs:   ld a, (hl)
        cp 0xFF
        jr z, regs_done
        out (vdp_ctrl), a
        inc hl
        ld a, (hl)
        or 0x80
        out (vdp_ctrl), a
        inc hl
        jr regs
regs_done:
        xor a                   ; pattern 0 at 0x3800: solid
        out (vdp_ctrl), a
        ld a, 0x40 | 0x38
        out (vdp_ctrl), a
        ld b, 8
        ld a, 0xFF
pattern:
        out (vdp_data), a
        djnz pattern
        ld hl, scenes
        call put_scene

        im 1
        ei
idle:   halt
        jr idle

vdp_regs:
        db 0x00, 0              ; GRAPHIC1
        db 0x60, 1              ; display on, frame interrupt on, 8x8 sprites
        db 0x06, 2              ; names 0x1800
        db 0x80, 3              ; colours 0x2000
        db 0x00, 4              ; patterns 0x0000
        db 0x36, 5              ; sprite attributes 0x1B00
        db 0x07, 6              ; sprite patterns 0x3800
        db 0x01, 7              ; black backdrop
        db 0x00, 9              ; 192 lines
        db 0xFF

; Y, X, pattern, colour; Y = 208 ends the table.
scenes:
        db 50, 10, 0, 15,  50, 100, 0, 8,  208, 0, 0, 0,  208, 0, 0, 0,  208, 0, 0, 0,  208, 0, 0, 0
        db 50, 10, 0, 15,  50, 100, 0, 8,  208, 0, 0, 0,  208, 0, 0, 0,  208, 0, 0, 0,  208, 0, 0, 0
        db 50, 10, 0, 15,  50, 14, 0, 8,   208, 0, 0, 0,  208, 0, 0, 0,  208, 0, 0, 0,  208, 0, 0, 0
        db 50, 0, 0, 15,   50, 20, 0, 8,   50, 40, 0, 4,  50, 60, 0, 2,  50, 80, 0, 6,  208, 0, 0, 0
        db 50, 10, 0, 15,  50, 100, 0, 8,  208, 0, 0, 0,  208, 0, 0, 0,  208, 0, 0, 0,  208, 0, 0, 0
