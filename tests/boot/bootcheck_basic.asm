; A stand-in BASIC.ROM: it only sets the border to colour 12 and stops, so a
; picture shows whether this image or the built-in boot ROM was started.
        org 0
        di
        ld a, 0x0C                  ; R#7: border colour 12
        out (0x99), a
        ld a, 0x87
        out (0x99), a
stop:
        halt
        jr stop
