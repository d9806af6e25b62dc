; An 8 KiB cartridge that needs no BIOS.  Its INIT routine turns the border
; red, waits for 30 frame interrupts (so it only gets further if the boot
; ROM's interrupt handler acknowledges the VDP and returns with interrupts
; enabled while a cartridge runs), then writes a line into the text screen
; the boot ROM leaves behind (name table at 0x0000, 80 columns, font loaded).
; It never returns.
VDP_DATA:       equ 0x98
VDP_CTRL:       equ 0x99
MESSAGE_AT:     equ 12 * 80 + 30

        org 0x4000
        db "AB"
        dw init
        dw 0, 0, 0
        ds 6, 0

init:
        ld a, 0xF6                  ; R#7: white text, border colour 6
        out (VDP_CTRL), a
        ld a, 0x87
        out (VDP_CTRL), a
        ei
        ld b, 30
wait:
        halt
        djnz wait
        di
        ld hl, MESSAGE_AT
        ld a, l
        out (VDP_CTRL), a
        ld a, h
        or 0x40
        out (VDP_CTRL), a
        ld hl, message
print:
        ld a, (hl)
        or a
        jr z, done
        out (VDP_DATA), a
        inc hl
        jr print
done:
        ei
forever:
        halt
        jr forever

message:
        db "cartridge started", 0

        ds 0x6000 - $, 0xFF
