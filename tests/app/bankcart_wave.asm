; Block 0 of a banked cartridge with the wave chip (bank8-wave), started by
; the built-in boot ROM through its "AB" header.  It shows bank 5 at 0x8000
; and takes that bank's first byte as the border colour, then opens the wave
; chip and plays a 440.4 Hz square wave on channel 1.  It never returns.
VDP_CTRL:       equ 0x99
PPI_A:          equ 0xA8

        org 0x4000
        db "AB"
        dw init
        dw 0, 0, 0
        ds 6, 0

init:
        di
        in a, (PPI_A)
        and 0xCF
        or 0x10                     ; page 2 on slot 1 as well
        out (PPI_A), a
        ld a, 5
        ld (0x9000), a              ; bank 5 at 0x8000
        ld a, (0x8000)
        out (VDP_CTRL), a           ; R#7: border colour
        ld a, 0x87
        out (VDP_CTRL), a

        ld a, 0x3F                  ; 0x9800-0x98FF: the wave chip
        ld (0x9000), a
        ld hl, 0x9800               ; 16 steps of 0x7F, 16 of 0x80
        ld b, 16
high:   ld (hl), 0x7F
        inc hl
        djnz high
        ld b, 16
low:    ld (hl), 0x80
        inc hl
        djnz low
        ld hl, 0x9880
        ld (hl), 253                ; period 253: 3579545 / (32 * 254) Hz
        inc hl
        ld (hl), 0
        ld hl, 0x988A
        ld (hl), 15                 ; volume 15
        ld hl, 0x988F
        ld (hl), 1                  ; channel 1 on
forever:
        jr forever
