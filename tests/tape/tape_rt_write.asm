; Tape round trip, writing side; runs as the main ROM.  With the cassette
; motor on, writes a low lead-in and then the 16 bits of DE, most significant
; first, one bit per 3056 clocks (about 40.7 samples at 48 kHz) on PPI port C
; bit 5, then a low tail, and turns the motor off.
ppi_c:    equ 0xAA
ppi_ctrl: equ 0xAB
motor_off: equ 0x10             ; port C bit 4 high: motor off
write_hi:  equ 0x20             ; port C bit 5: cassette write data

        org 0
        di
        ld a, 0x82              ; PPI: A out, B in, C out
        out (ppi_ctrl), a
        ld a, motor_off
        out (ppi_c), a
        ld b, 0
settle: djnz settle
        xor a                   ; motor on, write low
        out (ppi_c), a
        ld b, 0
lead:   djnz lead

        ld de, 0xA5C3
        ld c, 16
bit:    ld a, 0                 ; 7
        sla e                   ; 8
        rl d                    ; 8  carry = next bit
        jr nc, put              ; 12 / 7
        ld a, write_hi          ; 7
put:    out (ppi_c), a          ; 11
        ld b, 230               ; 7
hold:   djnz hold               ; 229 * 13 + 8
        dec c                   ; 4
        jr nz, bit              ; 12

        xor a                   ; write low for the tail
        out (ppi_c), a
        ld b, 0
tail:   djnz tail
        ld a, motor_off
        out (ppi_c), a
done:   jr done
