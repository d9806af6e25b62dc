; Video chip status probe, run as BASIC.ROM: the interrupt line, the frame
; and line flags, S#2's blanking bits and the control port after a status
; read, each as a program meets them.  Results at 0xC000:
;   +0  interrupts taken right after a long DI ends (1: the held one)
;   +1  S#0 as that interrupt's handler read it (bit 7 set)
;   +2  0xA1 once two frame ends were polled in S#0 with IE0 off
;   +3  line interrupts in one frame, R#19 moved on by the handler (2)
;   +4  HR seen, +6 VR seen (16-bit) in `samples` reads of S#2
;   +8  the byte read back after a stray control byte and a status read (0x5A)
;   +0xFF 0xA5 when all is done
vdp_data:       equ 0x98
vdp_ctrl:       equ 0x99
results:        equ 0xC000
isr_mode:       equ 0xC100          ; 0 frame interrupt, 1 line interrupts
taken:          equ 0xC101          ; interrupts the frame handler took
lcount:         equ 0xC102          ; line interrupts this frame
samples:        equ 16384

        org 0
        di
        jp start

        ds 0x38 - $
        push af
        ld a, (isr_mode)
        or a
        jr nz, isr_line
        in a, (vdp_ctrl)        ; S#0 (R#15 = 0)
        ld (results + 1), a
        ld a, (taken)
        inc a
        ld (taken), a
        pop af
        ei
        ret
isr_line:
        ld a, 1                 ; S#1
        out (vdp_ctrl), a
        ld a, 0x80 | 15
        out (vdp_ctrl), a
        in a, (vdp_ctrl)
        push af
        xor a                   ; back to S#0 for the main loop
        out (vdp_ctrl), a
        ld a, 0x80 | 15
        out (vdp_ctrl), a
        pop af
        rrca
        jr nc, isr_out
        ld a, (lcount)
        inc a
        ld (lcount), a
        cp 1                    ; the first split of a frame names the second
        ld a, 120
        jr z, set_r19
        ld a, 40
set_r19:
        out (vdp_ctrl), a
        ld a, 0x80 | 19
        out (vdp_ctrl), a
isr_out:
        pop af
        ei
        ret

        include "vdp_calls.inc"

start:
        include "ram_pages.inc"
        xor a
        ld (isr_mode), a
        ld (taken), a
        ld (lcount), a
        ld hl, results
        ld b, 0
clear:  ld (hl), a
        inc hl
        djnz clear
        include "vdp_regs.inc"
        im 1

; The frame interrupt comes while interrupts are off and waits for them.
        in a, (vdp_ctrl)        ; clear F
        ld a, 0x60              ; display and frame interrupt on
        ld b, 1
        call set_reg
        ld bc, 8000             ; some three frames
delay:  dec bc
        ld a, b
        or c
        jr nz, delay
        ei
        nop
        ld a, (taken)           ; taken after the instruction that follows EI
        di
        ld (results + 0), a
        ld a, 0x40              ; frame interrupt off
        ld b, 1
        call set_reg

; F is set at every frame end with the interrupt off.
        in a, (vdp_ctrl)
        call wait_frame
        call wait_frame
        ld a, 0xA1
        ld (results + 2), a

; Two line interrupts a frame.
        ld a, 1
        ld (isr_mode), a
        ld a, 40
        ld b, 19
        call set_reg
        ld a, 0x10              ; line interrupt on
        ld b, 0
        call set_reg
        call wait_frame
        xor a
        ld (lcount), a
        ei
        call wait_frame
        xor a
        ld (lcount), a
        call wait_frame         ; one whole frame
        ld a, (lcount)
        di
        ld (results + 3), a
        xor a
        ld b, 0
        call set_reg
        ld a, 1                 ; read S#1: FH clear
        ld b, 15
        call set_reg
        in a, (vdp_ctrl)

; HR and VR duty: S#2 read over many frames.  The two NOPs give the loop a
; period that walks evenly through the phases of a scan line.
        ld a, 2
        ld b, 15
        call set_reg
        ld hl, 0
        ld de, 0
        ld bc, samples
duty:   in a, (vdp_ctrl)
        bit 5, a
        jr z, no_hr
        inc hl
no_hr:  bit 6, a
        jr z, no_vr
        inc de
no_vr:  nop
        nop
        dec bc
        ld a, b
        or c
        jr nz, duty
        ld (results + 4), hl
        ld (results + 6), de
        xor a
        ld b, 15
        call set_reg

; A stray first byte, a status read, then a whole VRAM write address pair.
        xor a
        out (vdp_ctrl), a       ; stray
        in a, (vdp_ctrl)
        xor a                   ; write address 0x2000
        out (vdp_ctrl), a
        ld a, 0x40 | 0x20
        out (vdp_ctrl), a
        ld a, 0x5A
        out (vdp_data), a
        xor a                   ; read address 0x2000
        out (vdp_ctrl), a
        ld a, 0x20
        out (vdp_ctrl), a
        in a, (vdp_data)
        ld (results + 8), a

        ld a, 0xA5
        ld (results + 0xFF), a
idle:   jr idle

vdp_regs:
        db 0x00, 0              ; GRAPHIC1, line interrupt off
        db 0x40, 1              ; display on, interrupts off
        db 0x80, 9              ; 212 lines, 60 Hz
        db 0x00, 15
        db 0x00, 14
        db 0xFF
