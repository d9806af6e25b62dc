; Command engine probe, run as BASIC.ROM, in GRAPHIC7 with the display on.
; Results at 0xC000:
;   +0  the dots LMCM gave through S#7 from a 4 x 2 block read leftward and
;       upward from (13, 21), 8 bytes; +8 CE after the last (0)
;   +9  frame ends (F polled) while a 256 x 212 HMMV kept CE set, 16-bit
; HMMC writes 0x51-0x58 as a 4 x 2 block upward from (40, 231) and leftward:
; VRAM rows 231 and 230 (below the HMMV), bytes 40 down to 37.
;   +0xFF 0xA5 when done
vdp_data:       equ 0x98
vdp_ctrl:       equ 0x99
vdp_indirect:   equ 0x9B
results:        equ 0xC000

        org 0
        di
        include "ram_pages.inc"
        include "vdp_regs.inc"

; The dots LMCM reads: (10-13, 20-21) = 0x10 + x - 10 + 4 (y - 20).
        ld hl, 20 * 256 + 10
        ld a, 0x10
        call put_four
        ld hl, 21 * 256 + 10
        ld a, 0x14
        call put_four

        ld hl, lmcm_block
        call command
        ld a, 7
        ld b, 15
        call set_reg
        ld hl, results
        ld b, 8
lmcm:   in a, (vdp_ctrl)
        ld (hl), a
        inc hl
        djnz lmcm
        call read_s2
        and 1
        ld (results + 8), a

        ld hl, hmmc_block
        call command
        ld a, 0x80 | 44         ; R#44 without auto-increment, indirect
        ld b, 17
        call set_reg
        ld a, 0x52
        ld b, 7
hmmc:   out (vdp_indirect), a
        inc a
        djnz hmmc

; A whole-screen HMMV: count the frame ends until CE clears.
        ld a, 0
        ld b, 15
        call set_reg
        in a, (vdp_ctrl)        ; F clear
        ld hl, hmmv_block
        call command
        ld de, 0
        ld a, 2
        ld b, 15
        call set_reg
busy:   ld a, 0                 ; S#0: F
        ld b, 15
        call set_reg
        in a, (vdp_ctrl)
        rlca
        jr nc, no_frame
        inc de
no_frame:
        ld a, 2
        ld b, 15
        call set_reg
        in a, (vdp_ctrl)
        rrca
        jr c, busy
        ld (results + 9), de
        ld a, 0xA5
        ld (results + 0xFF), a
idle:   jr idle

read_s2:
        ld a, 2
        ld b, 15
        call set_reg
        in a, (vdp_ctrl)
        ret

; Four bytes A, A+1, A+2, A+3 at VRAM row H, byte L (page 0).
put_four:
        ld c, a
        ld a, l
        out (vdp_ctrl), a
        ld a, h
        and 0x3F
        or 0x40
        out (vdp_ctrl), a
        ld a, c
        ld b, 4
four:   out (vdp_data), a
        inc a
        djnz four
        ret

        include "vdp_calls.inc"

; R#32-R#46 from the 15 bytes at HL.
command:
        ld a, 32
        ld b, 17
        call set_reg
        ld bc, 15 * 256 + vdp_indirect
        otir
        ret

; SX, SY, DX, DY, NX, NY (16-bit each), CLR, ARG, CMD
lmcm_block:
        dw 13, 21, 0, 0, 4, 2
        db 0, 0x0C, 0xA0        ; leftward, upward; LMCM
hmmc_block:
        dw 0, 0, 40, 231, 4, 2
        db 0x51, 0x0C, 0xF0     ; leftward, upward; HMMC
hmmv_block:
        dw 0, 0, 0, 0, 256, 212
        db 0x77, 0x00, 0xC0     ; HMMV

vdp_regs:
        db 0x0E, 0              ; GRAPHIC7
        db 0x40, 1              ; display on
        db 0x1F, 2
        db 0x00, 8              ; sprites on
        db 0x80, 9              ; 212 lines
        db 0xF0, 5              ; sprite tables at 0xF800, past the HMMV
        db 0x01, 11
        db 0x00, 14
        db 0xFF
