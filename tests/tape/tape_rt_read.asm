; Tape round trip, reading side; runs as the main ROM.  Turns the cassette
; motor on, waits for the first high level on sound-chip port A bit 7, then
; samples the middle of 16 bit cells of 3052 clocks each into DE, most
; significant first, and stops there.
ppi_c:    equ 0xAA
ppi_ctrl: equ 0xAB
psg_addr: equ 0xA0
psg_wr:   equ 0xA1
psg_rd:   equ 0xA2
motor_off: equ 0x10

        org 0
        di
        ld a, 0x82              ; PPI: A out, B in, C out
        out (ppi_ctrl), a
        ld a, motor_off
        out (ppi_c), a
        ld a, 7                 ; sound chip: port A input, port B output
        out (psg_addr), a
        ld a, 0xBF
        out (psg_wr), a
        ld a, 14                ; select port A
        out (psg_addr), a
        xor a                   ; motor on
        out (ppi_c), a

first:  in a, (psg_rd)          ; the first bit is a 1
        rla
        jr nc, first
        ld b, 115               ; to the middle of the cell
half:   djnz half

        ld de, 0
        ld c, 16
bit:    in a, (psg_rd)          ; 11
        rla                     ; 4  carry = bit 7
        rl e                    ; 8
        rl d                    ; 8
        ld b, 231               ; 7
hold:   djnz hold               ; 230 * 13 + 8
        dec c                   ; 4
        jr nz, bit              ; 12
        ld a, motor_off
        out (ppi_c), a
done:   jr done
