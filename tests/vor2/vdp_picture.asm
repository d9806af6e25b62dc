; Picture probe, run as BASIC.ROM: a few scenes a program draws, each held on
; the screen until the test has looked at it.  Once scene n has been set up
; and two frames have ended, shown = n; the program goes on when the test puts
; n in ack.  The last scene never ends: a border split each frame.
;   1  GRAPHIC1, 8x8 sprites at Y 255 (X 100) and Y 250 (X 150), white
;   2  the same in GRAPHIC4 (sprite mode 2)
;   3  GRAPHIC2 with R#4 = 0: line 100 takes its pattern from the first third
;   4  MULTICOLOR blocks
;   5  GRAPHIC4, border blue from each frame end, red from the line R#19 names
vdp_data:       equ 0x98
vdp_ctrl:       equ 0x99
shown:          equ 0xC080
ack:            equ 0xC081

        org 0
        di
        include "ram_pages.inc"
        xor a
        ld (shown), a
        ld (ack), a
        ld hl, scenes
        ld c, 1                 ; scene number
next_scene:
        ld a, (hl)
        cp 0xFE                 ; the split scene's registers follow
        jr z, split
        push bc
        call set_regs
        call put_blocks
        pop bc
        push hl
        xor a                   ; S#0
        ld b, 15
        call set_reg
        in a, (vdp_ctrl)
        call wait_frame
        call wait_frame
        ld a, c
        ld (shown), a
wait_ack:
        ld a, (ack)
        cp c
        jr nz, wait_ack
        pop hl
        inc c
        jr next_scene

split:
        inc hl
        call set_regs
        call put_blocks
        ld a, c
        ld (shown), a
split_frame:
        xor a                   ; S#0: wait for the frame end
        ld b, 15
        call set_reg
        call wait_frame
        ld a, 0x04              ; blue border
        ld b, 7
        call set_reg
        ld a, 1                 ; S#1: wait for FH (one line long: IE1 is off)
        ld b, 15
        call set_reg
wait_fh:
        in a, (vdp_ctrl)
        rrca
        jr nc, wait_fh
        ld a, 0x08              ; red border
        ld b, 7
        call set_reg
        jr split_frame

        include "vdp_calls.inc"

; (value, register) pairs at HL up to register 0xFF; HL ends past it.
set_regs:
        ld a, (hl)
        inc hl
        ld b, (hl)
        inc hl
        inc b
        ret z
        dec b
        call set_reg
        jr set_regs

; Blocks at HL: page (R#14; 0xFF ends), 14-bit address, n, then n bytes, or
; n = 0 and a 16-bit count and a byte to fill with.  HL ends past them.
put_blocks:
        ld a, (hl)
        inc hl
        cp 0xFF
        ret z
        ld b, 14
        call set_reg
        ld a, (hl)
        inc hl
        out (vdp_ctrl), a
        ld a, (hl)
        inc hl
        or 0x40
        out (vdp_ctrl), a
        ld a, (hl)
        inc hl
        or a
        jr z, fill_block
        ld b, a
        ld c, vdp_data
        otir
        jr put_blocks
fill_block:
        ld e, (hl)
        inc hl
        ld d, (hl)
        inc hl
        ld a, (hl)
        inc hl
        ld c, a
fill_loop:
        ld a, c
        out (vdp_data), a
        dec de
        ld a, d
        or e
        jr nz, fill_loop
        jr put_blocks

; A block that clears a 16 KiB page.
clear_page: macro page
        db page
        dw 0x0000
        db 0
        dw 0x4000
        db 0
        endm

scenes:
; 1: GRAPHIC1, sprite mode 1
        db 0x00, 0, 0x40, 1, 0x06, 2, 0x80, 3, 0x00, 4, 0x36, 5, 0x07, 6, 0x01, 7, 0x80, 9, 0, 0xFF
        clear_page 0
        db 0
        dw 0x3800
        db 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
        db 0
        dw 0x1B00
        db 9, 255, 100, 0, 15, 250, 150, 0, 15, 208
        db 0xFF
; 2: GRAPHIC4, sprite mode 2: patterns 0xF800, colours 0xFC00, attributes 0xFE00
        db 0x06, 0, 0x40, 1, 0x1F, 2, 0xF8, 5, 0x1F, 6, 0x01, 11, 0x00, 8, 0, 0xFF
        clear_page 0
        clear_page 1
        db 3
        dw 0x3800
        db 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
        db 3
        dw 0x3C00
        db 0
        dw 32
        db 0x0F
        db 3
        dw 0x3E00
        db 9, 255, 100, 0, 0, 250, 150, 0, 0, 216
        db 0xFF
; 3: GRAPHIC2, names 0x3800, colours 0x2000, patterns 0 with the thirds masked
        db 0x02, 0, 0x40, 1, 0x0E, 2, 0xFF, 3, 0x00, 4, 0x36, 5, 0x00, 10, 0x00, 11, 0, 0xFF
        clear_page 0
        db 0
        dw 0x1B00
        db 1, 208
        db 0
        dw 0x3800 + 12 * 32     ; line 100: second third, name row 12
        db 1, 5
        db 0
        dw 5 * 8 + 4
        db 1, 0x80
        db 0
        dw 2048 + 5 * 8 + 4     ; where an unmasked address would look
        db 1, 0xFF
        db 0
        dw 0x2000 + 2048 + 5 * 8 + 4
        db 1, 0x8C
        db 0xFF
; 4: MULTICOLOR, names 0x1800, patterns 0x0800
        db 0x00, 0, 0x48, 1, 0x06, 2, 0x01, 4, 0x36, 5, 0x00, 11, 0x01, 7, 0, 0xFF
        clear_page 0
        db 0
        dw 0x1B00
        db 1, 208
        db 0
        dw 0x1800
        db 1, 1
        db 0
        dw 0x1820
        db 1, 1
        db 0
        dw 0x0808
        db 3, 0x4F, 0x28, 0x60
        db 0xFF
; 5: GRAPHIC4 with sprites off, R#19 = 100
        db 0xFE
        db 0x06, 0, 0x40, 1, 0x1F, 2, 0x02, 8, 100, 19, 0, 0xFF
        db 0xFF
