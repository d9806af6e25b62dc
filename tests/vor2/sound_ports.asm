; PSG port probe, run as BASIC.ROM: what register 14 reads with port A as an
; input (register 7 bit 6 clear) and as an output.  Results at 0xC000:
;   +0  read as an input            +1  read as an output after 0x5A written
;   +2  read as an input again      +3  register 7 read back
;   +0xFF = 0xA5 when done
psg_addr:       equ 0xA0
psg_data:       equ 0xA1
psg_read:       equ 0xA2
results:        equ 0xC000

        org 0
        di
        include "ram_pages.inc"
        ld hl, results
        ld a, 14
        out (psg_addr), a
        ld a, 0x5A
        out (psg_data), a       ; latched, not presented while an input
        ld a, 0xBF              ; A input, B output
        call read_a
        ld a, 0xFF              ; A output too
        call read_a
        ld a, 0xBF
        call read_a
        ld a, 7
        out (psg_addr), a
        in a, (psg_read)
        ld (hl), a
        ld a, 0xA5
        ld (results + 0xFF), a
done:   jr done

; Register 7 = A, then register 14 read into (HL), HL moved on.
read_a: ld b, a
        ld a, 7
        out (psg_addr), a
        ld a, b
        out (psg_data), a
        ld a, 14
        out (psg_addr), a
        in a, (psg_read)
        ld (hl), a
        inc hl
        ret
