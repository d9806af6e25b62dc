; A 32 KiB cartridge whose INIT routine sits in page 2 (0x8000) and returns at
; once.  It only works if the boot ROM maps both pages 1 and 2 of a cartridge
; larger than 16 KiB and comes back to its title screen afterwards.
        org 0x4000
        db "AB"
        dw init
        dw 0, 0, 0
        ds 6, 0
        ds 0x8000 - $, 0xFF

init:
        ld a, (0x4000)              ; page 1 is the cartridge too
        cp 'A'
        ret z
forever:                            ; it is not: stop here, without a title screen
        di
        halt

        ds 0xC000 - $, 0xFF
