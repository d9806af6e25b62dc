; Disk probe, run as BASIC.ROM with the disk drive unit in slot 3-2 and a
; disk in drive A: drives the controller through its registers alone.
; Restores, seeks to track 5 with verify, reads sector 3, writes sector 4,
; formats track 6 (side 0) with write track, reads sector 2 of it back and
; reads an address.  Results in RAM at 0xC000 (0xC0FF = 0xA5 when done):
;   C000 restore status   C001 seek status     C002 track register
;   C003 read status      C004 write status    C005 format status
;   C006 read-back status C007-C00C the ID read C00D read address status
;   C100-C2FF sector 5/0/3 as read   C300-C4FF sector 6/0/2 after the format
results: equ 0xC000
status:  equ 0x7FF8
track:   equ 0x7FF9
sector:  equ 0x7FFA
data:    equ 0x7FFB
side:    equ 0x7FFC
drive:   equ 0x7FFD
lines:   equ 0x7FFF                 ; bit 7 = 0: DRQ, bit 6 = 0: INTRQ
raw:     equ 0xD000                 ; the track to format, built here

        org 0
        di
        include "ram_pages.inc"
        ld a, 0xFC                  ; page 1 in slot 3 too
        out (0xA8), a
        ld a, 0x08                  ; slot 3: page 1 secondary 2, pages 2-3 RAM
        ld (0xFFFF), a
        ld a, 0x80                  ; drive A, motor on
        ld (drive), a
        xor a
        ld (side), a

        ld a, 0x00                  ; restore, 6 ms steps
        call command
        ld (results + 0), a
        ld a, 5
        ld (data), a
        ld a, 0x14                  ; seek with verify
        call command
        ld (results + 1), a
        ld a, (track)
        ld (results + 2), a

        ld a, 3
        ld (sector), a
        ld hl, results + 0x100
        ld a, 0x80                  ; read sector
        call read_bytes
        ld (results + 3), a

        ld a, 4
        ld (sector), a
        ld hl, 0                    ; the bytes written: the ROM's own first 512
        ld a, 0xA0                  ; write sector
        call write_bytes
        ld (results + 4), a

        call build_track
        ld a, 6
        ld (data), a
        ld a, 0x10                  ; seek to track 6
        call command
        ld hl, raw
        ld a, 0xF0                  ; write track
        call write_bytes
        ld (results + 5), a

        ld a, 2
        ld (sector), a
        ld hl, results + 0x300
        ld a, 0x80
        call read_bytes
        ld (results + 6), a

        ld hl, results + 7
        ld a, 0xC0                  ; read address
        call read_bytes
        ld (results + 13), a

        ld a, 0xA5
        ld (results + 0xFF), a
done:   jr done

; Writes the command in A, waits for INTRQ, returns the status.
command:
        ld (status), a
wait:   ld a, (lines)
        bit 6, a
        jr nz, wait
        ld a, (status)
        ret

; Runs the command in A, storing every byte DRQ offers at HL.
read_bytes:
        ld (status), a
rb:     ld a, (lines)
        rla                         ; DRQ into carry (0: a byte is there)
        jr c, rb_idle
        ld a, (data)
        ld (hl), a
        inc hl
        jr rb
rb_idle:
        rla                         ; INTRQ
        jr c, rb
        ld a, (status)
        ret

; Runs the command in A, feeding a byte from HL whenever DRQ asks.
write_bytes:
        ld (status), a
wb:     ld a, (lines)
        rla
        jr c, wb_idle
        ld a, (hl)
        ld (data), a
        inc hl
        jr wb
wb_idle:
        rla
        jr c, wb
        ld a, (status)
        ret

; A standard track 6, side 0, at raw: nine sectors of 512 bytes, sector r
; filled with 0x60 + r.  0xF5 writes a mark byte, 0xF7 the CRC.
build_track:
        ld de, raw
        ld bc, 80 * 256 + 0x4E      ; gap 4a
        call fill
        ld bc, 12 * 256 + 0x00
        call fill
        ld bc, 3 * 256 + 0xF6       ; index mark
        call fill
        ld bc, 1 * 256 + 0xFC
        call fill
        ld bc, 50 * 256 + 0x4E      ; gap 1
        call fill
        ld l, 1                     ; sector number
bt_sector:
        ld bc, 12 * 256 + 0x00
        call fill
        ld bc, 3 * 256 + 0xF5
        call fill
        ld a, 0xFE                  ; ID: track, side, sector, size code
        ld (de), a
        inc de
        ld a, 6
        ld (de), a
        inc de
        xor a
        ld (de), a
        inc de
        ld a, l
        ld (de), a
        inc de
        ld a, 2
        ld (de), a
        inc de
        ld bc, 1 * 256 + 0xF7
        call fill
        ld bc, 22 * 256 + 0x4E      ; gap 2
        call fill
        ld bc, 12 * 256 + 0x00
        call fill
        ld bc, 3 * 256 + 0xF5
        call fill
        ld bc, 1 * 256 + 0xFB       ; data mark
        call fill
        ld a, 0x60
        add a, l
        ld c, a
        ld b, 0                     ; 256 bytes, twice
        call fill
        call fill
        ld bc, 1 * 256 + 0xF7
        call fill
        ld bc, 84 * 256 + 0x4E      ; gap 3
        call fill
        inc l
        ld a, l
        cp 10
        jr nz, bt_sector
        ld bc, 200 * 256 + 0x4E     ; gap 4b, past the index
        call fill
        ret

; B bytes (0: 256) of C at DE.
fill:   ld a, c
        ld (de), a
        inc de
        djnz fill
        ret
