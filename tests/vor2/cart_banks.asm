; Bank-switching probe, run as BASIC.ROM with a bank8-wave cartridge in slot 1
; whose 8 KiB blocks carry their number at offset 0x0100: shows every block at
; 0x8000 in turn, a few scan lines apart, then switches the other windows,
; opens the wave chip and starts a square wave on its channel 1.  Results go
; to RAM at 0xC000 (0xC0FF = 0xA5 when done).
results: equ 0xC000

        org 0
        di
        ld a, 0x82              ; PPI: mode 0, A out, B in, C out
        out (0xAB), a
        ld a, 0xD4              ; page 0 slot 0, pages 1-2 slot 1, page 3 slot 3
        out (0xA8), a
        xor a                   ; slot 3 secondary 0: RAM in page 3
        ld (0xFFFF), a
        ld sp, 0xF000

        ld hl, results
        ld b, 0
next:   ld a, b
        ld (0x9000), a          ; the bank of 0x8000
        ld a, (0x8100)
        ld (hl), a
        inc hl
        push bc
        ld b, 0                 ; about 15 scan lines
delay:  djnz delay
        pop bc
        inc b
        ld a, b
        cp 16
        jr nz, next

        ld a, 5
        ld (0x5000), a          ; the bank of 0x4000
        ld a, 6
        ld (0x7000), a          ; the bank of 0x6000
        ld a, 7
        ld (0xB000), a          ; the bank of 0xA000
        ld a, (0x4100)
        ld (results + 0x10), a
        ld a, (0x6100)
        ld (results + 0x11), a
        ld a, (0xA100)
        ld (results + 0x12), a

        ld a, 0x3F              ; 0x9800-0x98FF: the wave chip
        ld (0x9000), a
        ld hl, 0x9800           ; channel 1: 16 steps of 0x7F, 16 of 0x80
        ld b, 16
high:   ld (hl), 0x7F
        inc hl
        djnz high
        ld b, 16
low:    ld (hl), 0x80
        inc hl
        djnz low
        ld a, (0x9800)
        ld (results + 0x13), a
        ld a, (0x9810)
        ld (results + 0x14), a
        ld a, (0x9880)          ; registers read 0xFF
        ld (results + 0x15), a
        ld a, (0x8100)          ; ROM around the window: block 0x3F & 15
        ld (results + 0x16), a
        ld a, 253               ; period 253: 3579545 / (32 * 254) = 440.4 Hz
        ld (0x9880), a
        xor a
        ld (0x9881), a
        ld a, 15
        ld (0x988A), a          ; volume 15
        ld a, 1
        ld (0x988F), a          ; channel 1 on

        ld a, 0xA5
        ld (results + 0xFF), a
done:   jr done
