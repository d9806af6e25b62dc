; kavtro's built-in boot ROM.  The machine maps it into slot 0 in place of
; BASIC.ROM when that file is missing.  There is no BIOS underneath: this code
; programs the hardware itself.
;
;   - PPI: mode 0, port A = primary slot register, B = keyboard columns in,
;     C = keyboard row, cassette motor (off), CAPS lamp and key click.
;   - Slots: pages 0-1 on slot 0 (this ROM), pages 2-3 on slot 3-0 (RAM),
;     which holds the stack and the variables.
;   - VDP: 80-column text mode, our own font, a palette of our own.
;   - PSG: a short start-up tune on channel A.
;   - Clock chip: date and time shown live.
;   - Keyboard: scanned once per frame; typed characters are echoed, and
;     every key press clicks.
;   - Cartridges: one in slot 1 or 2 with the "AB" header at 0x4000 is mapped
;     in and its INIT routine called before the title screen appears.
;
; All code lives in page 0 (below 0x4000), so page 1 can be switched to a
; cartridge while this ROM keeps running.  The font sits at a fixed address
; (font_address) so that tools can find it in the image.

; ---------------------------------------------------------------- hardware
VDP_DATA:       equ 0x98
VDP_CTRL:       equ 0x99
VDP_PALETTE:    equ 0x9A
PSG_ADDRESS:    equ 0xA0
PSG_WRITE:      equ 0xA1
PPI_A:          equ 0xA8
PPI_B:          equ 0xA9
PPI_C:          equ 0xAA
PPI_CONTROL:    equ 0xAB
RTC_SELECT:     equ 0xB4
RTC_DATA:       equ 0xB5

PPI_MODE:       equ 0x82            ; mode 0; A out, B in, C out
SLOTS_BOOT:     equ 0xF0            ; pages 0-1 slot 0, pages 2-3 slot 3
SECONDARY_REG:  equ 0xFFFF          ; secondary slot register of slot 3
PORT_C_IDLE:    equ 0x50            ; CAPS lamp off (bit 6), motor off (bit 4)
CLICK_ON:       equ 0x0F            ; PPI bit set/reset: port C bit 7 = 1
CLICK_OFF:      equ 0x0E            ; port C bit 7 = 0

; ---------------------------------------------------------------- screen
COLUMNS:        equ 80
ROWS:           equ 24
NAME_TABLE:     equ 0x0000          ; R#2 = 0x03
PATTERN_TABLE:  equ 0x1000          ; R#4 = 0x02
TEXT_COLORS:    equ 0xF4            ; white text on colour 4
CURSOR_CHAR:    equ 0x7F            ; solid block
ARROW_CHAR:     equ 0x80            ; right arrow, as in "Cart #1 -> Insert"

TITLE_ROW:      equ 1
CLOCK_ROW:      equ 15
CLOCK_COLUMN:   equ 17
CART_ROW:       equ 17
ECHO_ROW:       equ 21
ECHO_COLUMN:    equ 1
LAST_ROW:       equ 23
LAST_COLUMN:    equ 10
ECHO_MAX:       equ COLUMNS - LAST_COLUMN - 2   ; fits the "Entered:" row too

; ---------------------------------------------------------------- keyboard
KEY_ROWS:       equ 11
KEY_SHIFT:      equ 6 * 8 + 0       ; matrix index = row * 8 + column
KEY_CAPS:       equ 6 * 8 + 3       ; Shift, Ctrl and Graph (48-50) do not click

; ---------------------------------------------------------------- RAM
STACK_TOP:      equ 0xF380
vars:           equ 0xF800
port_c:         equ vars            ; port C bits 4-7 as last set
caps:           equ vars + 1        ; 1 while CAPS is on
frame_count:    equ vars + 2
cart_status:    equ vars + 3        ; 2 bytes, slot 1 and 2 (CART_*)
tune_ptr:       equ vars + 5        ; 2 bytes, 0 when no tune plays
tune_left:      equ vars + 7        ; frames left of the current note
tune_age:       equ vars + 8        ; frames since the note started
key_old:        equ vars + 9        ; KEY_ROWS bytes, last frame's matrix
key_now:        equ key_old + KEY_ROWS
echo_len:       equ key_now + KEY_ROWS
echo_buf:       equ echo_len + 1    ; ECHO_MAX bytes
last_len:       equ echo_buf + ECHO_MAX
last_buf:       equ last_len + 1    ; ECHO_MAX bytes
clock_a:        equ last_buf + ECHO_MAX ; 13 bytes each, clock chip bank 0
clock_b:        equ clock_a + 13
clock_text:     equ clock_b + 13    ; "Www YYYY-MM-DD hh:mm:ss", 0
vars_end:       equ clock_text + 24

CART_NONE:      equ 0               ; no "AB" header
CART_NO_INIT:   equ 1               ; header, INIT address 0
CART_RETURNED:  equ 2               ; INIT was called and returned

TUNE_VOLUME:    equ 13

; ================================================================= vectors
        org 0x0000
reset:
        di
        jp start

        ds 0x0038 - $, 0xFF
; Frame interrupt (IM 1).  Reading status register 0 acknowledges it.  While
; this ROM runs (page 1 on slot 0) it returns with interrupts off: the main
; loop does the frame's work and re-enables them before it halts.  While a
; cartridge runs it only acknowledges and returns with interrupts on, and
; touches no RAM but the stack.
irq:
        push af
        in a, (VDP_CTRL)
        in a, (PPI_A)
        and 0x0C
        jr nz, irq_cartridge
        pop af
        reti
irq_cartridge:
        pop af
        ei
        reti

        ds 0x0066 - $, 0xFF
nmi:                                ; the STOP key
        retn

; ================================================================= start-up
start:
        di
        im 1
        ld ix, start_stack
        jp init_slots
start_stack:
        ld sp, STACK_TOP
        call init_hardware
        call start_cartridges       ; D = status of slot 1, E = slot 2
        di
        im 1
        ld sp, STACK_TOP
        push de
        ld a, d
        or e
        and CART_RETURNED
        jr z, start_title
        ld ix, start_again          ; a cartridge that returned may have
        jp init_slots               ; changed any of the hardware set-up
start_again:
        call init_hardware
start_title:
        call init_vars
        pop de
        ld a, d
        ld (cart_status), a
        ld a, e
        ld (cart_status + 1), a
        call draw_title
        ld hl, tune
        ld (tune_ptr), hl

main_loop:
        ei
        halt                        ; wait for the frame interrupt
        ld hl, frame_count
        inc (hl)
        call scan_keyboard
        call play_tune
        call show_clock
        call show_echo
        jr main_loop

; PPI and slot registers.  Used before a stack exists, so it returns
; through IX.
init_slots:
        ld a, PPI_MODE
        out (PPI_CONTROL), a
        ld a, SLOTS_BOOT
        out (PPI_A), a
        xor a
        ld (SECONDARY_REG), a       ; slot 3: secondary 0 (RAM) in every page
        ld a, PORT_C_IDLE
        out (PPI_C), a
        jp (ix)

init_hardware:
        call init_psg
        call init_clock
        jp init_vdp

init_vars:
        ld hl, vars
        ld de, vars + 1
        ld bc, vars_end - vars - 1
        ld (hl), 0
        ldir
        ld hl, key_old              ; no key counts as held before the first scan
        ld de, key_old + 1
        ld (hl), 0xFF
        ld bc, 2 * KEY_ROWS - 1
        ldir
        ld a, PORT_C_IDLE
        ld (port_c), a
        ret

; ================================================================= PSG
; Registers 0-13 cleared, then the mixer: tone on channel A only, noise off,
; port A input (joysticks, cassette), port B output.
init_psg:
        ld c, 0
init_psg_loop:
        ld a, c
        ld b, 0
        call psg_write
        inc c
        ld a, c
        cp 14
        jr nz, init_psg_loop
        ld a, 7
        ld b, 0xBF                  ; all tones and noise off
        jp psg_write

; A = register, B = value.
psg_write:
        out (PSG_ADDRESS), a
        ld a, b
        out (PSG_WRITE), a
        ret

; The tune: period (word, 894886 / (8 * period) Hz), length in frames.  A
; period of 0 is a rest; a length of 0 ends the tune.
tune:
        dw 254                      ; A4, 440.4 Hz
        db 12
        dw 202                      ; C#5
        db 10
        dw 170                      ; E5
        db 10
        dw 127                      ; A5
        db 30
        dw 0
        db 0

; One frame of the tune: a new note when the last one ran out, otherwise
; the note fades by one volume step every 4 frames.
play_tune:
        ld hl, (tune_ptr)
        ld a, h
        or l
        ret z
        ld a, (tune_left)
        or a
        jr nz, tune_fade
        ld e, (hl)
        inc hl
        ld d, (hl)
        inc hl
        ld a, (hl)
        inc hl
        or a
        jr z, tune_end
        ld (tune_left), a
        ld (tune_ptr), hl
        xor a
        ld (tune_age), a
        ld a, 0
        ld b, e
        call psg_write
        ld a, 1
        ld b, d
        call psg_write
        ld a, 7
        ld b, 0xBE                  ; tone on channel A
        call psg_write
        ld a, d
        or e
        ld b, TUNE_VOLUME
        jr nz, tune_volume
        ld b, 0
        jr tune_volume
tune_fade:
        dec a
        ld (tune_left), a
        ld hl, tune_age
        inc (hl)
        ld a, (hl)
        rrca
        rrca
        and 0x3F
        ld b, a
        ld a, TUNE_VOLUME
        sub b
        jr nc, tune_fade_set
        xor a
tune_fade_set:
        ld b, a
        ld hl, (tune_ptr)           ; a rest stays silent
        dec hl
        dec hl
        ld a, (hl)
        dec hl
        or (hl)
        jr nz, tune_volume
        ld b, 0
tune_volume:
        ld a, 8
        jp psg_write
tune_end:
        ld hl, 0
        ld (tune_ptr), hl
        ld a, 8
        ld b, 0
        call psg_write
        ld a, 7
        ld b, 0xBF
        jp psg_write

; ================================================================= clock
; Bank 0 with the timer running, 24-hour mode.
init_clock:
        ld a, 13
        ld b, 0x09                  ; bank 1, timer on
        call rtc_write
        ld a, 10
        ld b, 1                     ; 24-hour mode
        call rtc_write
        ld a, 13
        ld b, 0x08                  ; bank 0, timer on
        jp rtc_write

; A = register, B = value.
rtc_write:
        out (RTC_SELECT), a
        ld a, b
        out (RTC_DATA), a
        ret

; Bank 0 registers 0-12 into 13 bytes at HL.
read_clock:
        ld c, 0
read_clock_loop:
        ld a, c
        out (RTC_SELECT), a
        in a, (RTC_DATA)
        and 0x0F
        ld (hl), a
        inc hl
        inc c
        ld a, c
        cp 13
        jr nz, read_clock_loop
        ret

; The clock can tick between two register reads, so the registers are read
; twice and taken once both reads agree.
show_clock:
        ld b, 4
show_clock_try:
        push bc
        ld hl, clock_a
        call read_clock
        ld hl, clock_b
        call read_clock
        pop bc
        ld hl, clock_a
        ld de, clock_b
        ld c, 13
show_clock_compare:
        ld a, (de)
        cp (hl)
        jr nz, show_clock_again
        inc hl
        inc de
        dec c
        jr nz, show_clock_compare
        jr show_clock_format
show_clock_again:
        djnz show_clock_try
show_clock_format:
        ld ix, clock_b
        ld hl, clock_text
        ld a, (ix + 6)              ; day of week, 0 = Sunday
        cp 7
        jr c, show_clock_day
        ld a, 7                     ; out of range: "???"
show_clock_day:
        ld e, a
        add a, a
        add a, e
        ld e, a
        ld d, 0
        push hl
        ld hl, day_names
        add hl, de
        ex de, hl
        pop hl
        ld b, 3
show_clock_name:
        ld a, (de)
        ld (hl), a
        inc hl
        inc de
        djnz show_clock_name
        ld (hl), ' '
        inc hl
        call clock_year
        ld (hl), '-'
        inc hl
        ld d, 1
        ld e, 9
        call clock_pair             ; month
        ld (hl), '-'
        inc hl
        ld d, 3
        ld e, 7
        call clock_pair             ; day
        ld (hl), ' '
        inc hl
        ld d, 3
        ld e, 4
        call clock_pair             ; hour
        ld (hl), ':'
        inc hl
        ld d, 7
        ld e, 2
        call clock_pair             ; minute
        ld (hl), ':'
        inc hl
        ld d, 7
        ld e, 0
        call clock_pair             ; second
        ld (hl), 0
        ld hl, CLOCK_ROW * COLUMNS + CLOCK_COLUMN
        ld de, clock_text
        jp print_at

; Four digits of the year at HL: the year registers count BCD years since
; 1980; "????" when a digit is not one.
clock_year:
        ld a, (ix + 12)
        cp 10
        jr nc, clock_year_bad
        ld b, a
        ld a, (ix + 11)
        cp 10
        jr nc, clock_year_bad
        ld c, a
        ld a, b                     ; tens x 10 + units
        add a, a
        add a, a
        add a, b
        add a, a
        add a, c
        add a, 80                   ; years since 1900: 80-179
        ld de, '1' * 256 + '9'
        cp 100
        jr c, clock_year_century
        sub 100
        ld de, '2' * 256 + '0'
clock_year_century:
        ld (hl), d
        inc hl
        ld (hl), e
        inc hl
        ld b, '0' - 1
clock_year_tens:
        inc b
        sub 10
        jr nc, clock_year_tens
        add a, '0' + 10
        ld (hl), b
        inc hl
        ld (hl), a
        inc hl
        ret
clock_year_bad:
        ld b, 4
clock_year_unknown:
        ld (hl), '?'
        inc hl
        djnz clock_year_unknown
        ret

; Two digits at HL from clock register E + 1 (tens, masked with D) and E
; (units).  IX = the registers.
clock_pair:
        push ix
        ld b, 0
        ld c, e
        add ix, bc
        ld a, (ix + 1)
        and d
        call clock_digit
        ld a, (ix + 0)
        call clock_digit
        pop ix
        ret

clock_digit:
        cp 10
        jr c, clock_digit_ok
        ld a, '?' - '0'
clock_digit_ok:
        add a, '0'
        ld (hl), a
        inc hl
        ret

day_names:
        db "SunMonTueWedThuFriSat???"

; ================================================================= VDP
; R#0-R#19 and R#23 for the 80-column text mode with the display and the
; frame interrupt off; init_vdp switches both on once VRAM is filled.
; R#20-R#22 are left alone.
vdp_registers:
        db 0x04                     ; R#0: M4 (text 2)
        db 0x10                     ; R#1: M1, display off, interrupt off
        db 0x03                     ; R#2: name table 0x0000
        db 0x2F                     ; R#3: blink table 0x0A00 (blink unused)
        db 0x02                     ; R#4: pattern table 0x1000
        db 0x00, 0x00               ; R#5, R#6: sprites (not shown in text modes)
        db TEXT_COLORS              ; R#7
        db 0x0A                     ; R#8: 64K VRAM, sprites off
        db 0x00                     ; R#9: 192 lines, 60 Hz
        db 0x00, 0x00               ; R#10, R#11
        db 0x00, 0x00               ; R#12, R#13: no blinking
        db 0x00                     ; R#14: VRAM page 0
        db 0x00                     ; R#15: status register 0
        db 0x00                     ; R#16: palette entry 0
        db 0x00                     ; R#17
        db 0x00                     ; R#18: no display adjust
        db 0x00                     ; R#19
vdp_register_count: equ $ - vdp_registers
R1_ON:          equ 0x70            ; M1, display on, frame interrupt on

; Palette entries 0-15 as (red << 4 | blue, green), each 0-7.  The usual
; colours, with entry 4 a darker blue for the background.
palette:
        db 0x00, 0, 0x00, 0, 0x11, 6, 0x33, 7
        db 0x14, 1, 0x27, 3, 0x51, 1, 0x27, 6
        db 0x71, 1, 0x73, 3, 0x61, 6, 0x64, 6
        db 0x11, 4, 0x65, 2, 0x55, 5, 0x77, 7

init_vdp:
        ld hl, vdp_registers
        ld c, 0
init_vdp_register:
        ld a, (hl)
        call vdp_register
        inc hl
        inc c
        ld a, c
        cp vdp_register_count
        jr nz, init_vdp_register
        xor a
        ld c, 23                    ; R#23: no vertical scroll
        call vdp_register
        ld b, 32
        ld hl, palette
init_vdp_palette:
        ld a, (hl)
        out (VDP_PALETTE), a
        inc hl
        djnz init_vdp_palette
        ld hl, PATTERN_TABLE        ; codes 0x00-0x1F and 0x81-0xFF blank
        ld bc, 0x0800
        ld e, 0
        call vram_fill
        ld hl, PATTERN_TABLE + font_first * 8
        ld de, font
        ld bc, font_count * 8
        call vram_copy
        call clear_screen
        ld a, R1_ON
        ld c, 1
        ; fall through

; A = value, C = register.
vdp_register:
        out (VDP_CTRL), a
        ld a, c
        or 0x80
        out (VDP_CTRL), a
        ret

; HL = VRAM address (page 0) for the following writes to VDP_DATA.
vram_write_address:
        ld a, l
        out (VDP_CTRL), a
        ld a, h
        and 0x3F
        or 0x40
        out (VDP_CTRL), a
        ret

; HL = VRAM address, BC = count (> 0), E = value.
vram_fill:
        call vram_write_address
        call split_count
vram_fill_loop:
        out (c), e
        djnz vram_fill_loop
        dec d
        jr nz, vram_fill_loop
        ret

; HL = VRAM address, DE = source, BC = count (> 0).
vram_copy:
        call vram_write_address
        ex de, hl
        call split_count
vram_copy_loop:
        otir
        dec d
        jr nz, vram_copy_loop
        ret

; BC = count (> 0) as D rounds of B bytes (B = 0 counts 256) for the
; DJNZ and OTIR loops above; C = VDP_DATA.
split_count:
        ld d, b
        ld b, c
        ld a, b
        or a
        jr z, split_count_even
        inc d
split_count_even:
        ld c, VDP_DATA
        ret

clear_screen:
        ld hl, NAME_TABLE
        ld bc, COLUMNS * ROWS
        ld e, ' '
        jr vram_fill

; HL = VRAM address, DE = text ending in 0.  Returns DE past the 0.
print_at:
        call vram_write_address
print_loop:
        ld a, (de)
        inc de
        or a
        ret z
        out (VDP_DATA), a
        jr print_loop

; B spaces at the current VRAM address (B = 0 writes none).
print_spaces:
        ld a, b
        or a
        ret z
        ld a, ' '
print_spaces_loop:
        out (VDP_DATA), a
        djnz print_spaces_loop
        ret

; ================================================================= title
; Lines of the title screen: VRAM address, then text ending in 0; an
; address of 0xFFFF ends the list.
title_lines:
        dw TITLE_ROW * COLUMNS + 1
        db "kavtro  -  built-in boot ROM", 0
        dw 4 * COLUMNS + 1
        db "BASIC.ROM was not found, so kavtro started this small boot ROM of its own.", 0
        dw 6 * COLUMNS + 1
        db "Copy BASIC.ROM and SUB.ROM into the data directory:", 0
        dw 7 * COLUMNS + 3
        db "BASIC.ROM   32768 bytes   main BIOS and BASIC (slot 0)", 0
        dw 8 * COLUMNS + 3
        db "SUB.ROM     16384 bytes   sub ROM (slot 3-3)", 0
        dw 9 * COLUMNS + 3
        db "DISK.ROM    16384 bytes   disk ROM, if you have one: drives A, B (.dsk)", 0
        dw 10 * COLUMNS + 1
        db "Name the data directory with  kavtro --data-dir DIR  (or $KAVTRO_DATA_DIR).", 0
        dw 11 * COLUMNS + 1
        db "Without it: ~/.local/share/kavtro/ or, if it is set, $XDG_DATA_HOME/kavtro/.", 0
        dw 13 * COLUMNS + 1
        db "Cartridges with an AB header are started:  Cart #1 ", ARROW_CHAR
        db " Insert  or  --cart1 FILE", 0
        dw 14 * COLUMNS + 44
        db "Cart #2 ", ARROW_CHAR
        db " Insert  or  --cart2 FILE", 0
        dw CLOCK_ROW * COLUMNS + 1
        db "Date and time:", 0
        dw ECHO_ROW * COLUMNS - COLUMNS + 1
        db "Keyboard test: type or paste; every key press clicks.  BS deletes, ESC clears.", 0
        dw LAST_ROW * COLUMNS + 1
        db "Entered:", 0
        dw 0xFFFF

msg_no_cartridge:
        db "Cartridge:      none with an AB header in slot 1 or 2", 0
msg_cart_slot:
        db "Cartridge slot ", 0
msg_cart_none:
        db ":  no AB header", 0
msg_cart_no_init:
        db ":  AB header without an INIT address", 0
msg_cart_returned:
        db ":  started; its INIT routine returned to the boot ROM", 0

draw_title:
        call clear_screen
        ld hl, TITLE_ROW * COLUMNS + COLUMNS + 1    ; a rule under the title
        ld bc, COLUMNS - 2
        ld e, '-'
        call vram_fill
        ld de, title_lines
draw_title_line:
        ld a, (de)
        ld l, a
        inc de
        ld a, (de)
        ld h, a
        inc de
        and l
        inc a
        jr z, draw_title_cartridges
        call print_at
        jr draw_title_line
draw_title_cartridges:
        ld hl, (cart_status)
        ld a, h
        or l
        jr nz, draw_title_slots
        ld hl, CART_ROW * COLUMNS + 1
        ld de, msg_no_cartridge
        jp print_at
draw_title_slots:
        ld hl, CART_ROW * COLUMNS + 1
        ld a, (cart_status)
        ld c, '1'
        call draw_slot
        ld hl, CART_ROW * COLUMNS + COLUMNS + 1
        ld a, (cart_status + 1)
        ld c, '2'
        ; fall through

; HL = VRAM address, A = status, C = slot digit.
draw_slot:
        push af
        ld de, msg_cart_slot
        call print_at
        ld a, c
        out (VDP_DATA), a
        pop af
        ld de, msg_cart_none
        cp CART_NO_INIT
        jr c, draw_slot_text
        ld de, msg_cart_no_init
        jr z, draw_slot_text
        ld de, msg_cart_returned
draw_slot_text:
        ld a, (de)
        inc de
        or a
        ret z
        out (VDP_DATA), a
        jr draw_slot_text

; ================================================================= cartridges
; Looks for the "AB" header at 0x4000 of slot 1, then slot 2, and calls the
; INIT address of each one found.  Returns the status of slot 1 in D and of
; slot 2 in E.  The statuses live in registers and on the stack because a
; cartridge may use all of RAM.
start_cartridges:
        ld a, 1
        call try_cartridge
        push af
        ld a, 2
        call try_cartridge
        ld e, a
        pop af
        ld d, a
        ret

; A = primary slot (1 or 2).  Returns its CART_* status in A.
try_cartridge:
        add a, a
        add a, a
        ld b, a                     ; the slot in page 1's bits
        or SLOTS_BOOT
        out (PPI_A), a
        ld hl, (0x4000)
        ld de, (0x4002)             ; INIT
        ld a, SLOTS_BOOT
        out (PPI_A), a
        ld a, l
        cp 'A'
        jr nz, try_cartridge_none
        ld a, h
        cp 'B'
        jr nz, try_cartridge_none
        ld a, d
        or e
        jr nz, try_cartridge_start
        ld a, CART_NO_INIT
        ret
try_cartridge_none:
        xor a                       ; CART_NONE
        ret

; Page 1 always shows the cartridge.  Page 2 shows it too unless 0x8000
; repeats the header, i.e. unless the image is 16 KiB or less and page 2
; would only show a copy; then page 2 keeps its RAM.
try_cartridge_start:
        ld a, b
        add a, a
        add a, a
        or b
        or 0xC0                     ; pages 1 and 2 on the cartridge
        ld c, a
        out (PPI_A), a
        ld hl, (0x8000)
        ld a, l
        cp 'A'
        jr nz, try_cartridge_map
        ld a, h
        cp 'B'
        jr nz, try_cartridge_map
        ld a, b
        or SLOTS_BOOT
        ld c, a                     ; page 1 only
try_cartridge_map:
        ld a, c
        out (PPI_A), a
        ex de, hl
        call call_hl
        di
        ld a, SLOTS_BOOT
        out (PPI_A), a
        xor a
        ld (SECONDARY_REG), a
        ld a, CART_RETURNED
        ret

call_hl:
        jp (hl)

; ================================================================= keyboard
; Reads the 11 matrix rows and handles every key that went down since the
; last frame.
scan_keyboard:
        ld hl, key_now
        ld de, key_old
        ld bc, KEY_ROWS
        ldir
        ld hl, key_now
        ld b, 0
scan_keyboard_row:
        ld a, (port_c)
        or b
        out (PPI_C), a
        in a, (PPI_B)
        ld (hl), a
        inc hl
        inc b
        ld a, b
        cp KEY_ROWS
        jr nz, scan_keyboard_row
        ld hl, key_old
        ld de, key_now
        ld c, 0                     ; matrix index of the row's column 0
scan_keyboard_new:
        ld a, (de)
        cpl
        and (hl)                    ; was up (1), now down (0)
        ld b, 8
scan_keyboard_column:
        rrca
        jr nc, scan_keyboard_next
        push af
        push bc
        push de
        push hl
        ld a, c
        call key_pressed
        pop hl
        pop de
        pop bc
        pop af
scan_keyboard_next:
        inc c
        djnz scan_keyboard_column
        inc hl
        inc de
        ld a, c
        cp KEY_ROWS * 8
        jr nz, scan_keyboard_new
        ret

; A = matrix index of a key that just went down.
key_pressed:
        cp KEY_SHIFT
        jr c, key_pressed_click
        cp KEY_CAPS
        ret c                       ; Shift, Ctrl, Graph
key_pressed_click:
        ld c, a
        call click
        ld a, c
        cp KEY_CAPS
        jr z, toggle_caps
        ld e, a
        ld d, 0
        ld hl, keys_plain
        ld a, (key_now + KEY_SHIFT / 8)
        rrca                        ; Shift is column 0, 0 while held
        jr c, key_pressed_lookup
        ld hl, keys_shifted
key_pressed_lookup:
        add hl, de
        ld a, (hl)
        or a
        ret z
        ld b, a
        ld a, (caps)                ; CAPS swaps the case of letters
        or a
        jr z, key_pressed_char
        ld a, b
        and 0xDF
        cp 'A'
        jr c, key_pressed_char
        cp 'Z' + 1
        jr nc, key_pressed_char
        ld a, b
        xor 0x20
        ld b, a
key_pressed_char:
        ld a, b
        cp 8
        jr z, echo_backspace
        cp 13
        jr z, echo_enter
        cp 27
        jr z, echo_clear
        cp ' '
        ret c
        cp 0x7F
        ret nc
        jr echo_add

toggle_caps:
        ld a, (caps)
        xor 1
        ld (caps), a
        ld a, (port_c)
        xor 0x40                    ; the lamp is lit while bit 6 is 0
        ld (port_c), a
        ret

; A pulse on port C bit 7.  The one-bit sound output is sampled once per
; scan line (228 clocks), so the pulse lasts a few lines.
click:
        ld a, CLICK_ON
        out (PPI_CONTROL), a
        ld b, 60                    ; 60 x 13 clocks
click_wait:
        djnz click_wait
        ld a, CLICK_OFF
        out (PPI_CONTROL), a
        ret

; A = printable character.  A full line drops its first character.
echo_add:
        ld c, a
        ld a, (echo_len)
        cp ECHO_MAX
        jr c, echo_add_room
        ld hl, echo_buf + 1
        ld de, echo_buf
        ld b, 0
        push bc
        ld bc, ECHO_MAX - 1
        ldir
        pop bc
        ld a, ECHO_MAX - 1
echo_add_room:
        ld e, a
        ld d, 0
        ld hl, echo_buf
        add hl, de
        ld (hl), c
        inc a
        ld (echo_len), a
        ret

echo_backspace:
        ld a, (echo_len)
        or a
        ret z
        dec a
        ld (echo_len), a
        ret

echo_enter:
        ld hl, echo_len
        ld de, last_len
        ld bc, ECHO_MAX + 1
        ldir
echo_clear:
        xor a
        ld (echo_len), a
        ret

; The echo line with a blinking cursor, and the line entered last.
show_echo:
        ld hl, ECHO_ROW * COLUMNS + ECHO_COLUMN
        call vram_write_address
        ld a, '>'
        out (VDP_DATA), a
        ld a, ' '
        out (VDP_DATA), a
        ld hl, echo_buf
        ld a, (echo_len)
        call show_buffer
        ld a, (frame_count)
        and 0x10
        ld a, CURSOR_CHAR
        jr z, show_echo_cursor
        ld a, ' '
show_echo_cursor:
        out (VDP_DATA), a
        ld a, (echo_len)
        ld b, a
        ld a, COLUMNS - ECHO_COLUMN - 3
        sub b
        ld b, a
        call print_spaces
        ld hl, LAST_ROW * COLUMNS + LAST_COLUMN
        call vram_write_address
        ld hl, last_buf
        ld a, (last_len)
        call show_buffer
        ld a, (last_len)
        ld b, a
        ld a, COLUMNS - LAST_COLUMN
        sub b
        ld b, a
        jp print_spaces

; A characters from HL to VDP_DATA (A = 0 writes none).
show_buffer:
        or a
        ret z
        ld b, a
show_buffer_loop:
        ld a, (hl)
        out (VDP_DATA), a
        inc hl
        djnz show_buffer_loop
        ret

; Characters by matrix index (row * 8 + column), without and with Shift;
; 0 = no character.  The codes follow the key matrix's Japanese layout, the
; same layout the paste table types with (Shift+2 is the double quote, the
; at sign has its own key).  8 = BS, 13 = RETURN, 27 = ESC.
keys_plain:
        db 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37   ; 0-7
        db 0x38, 0x39, 0x2D, 0x5E, 0x5C, 0x40, 0x5B, 0x3B   ; 8 9 - ^ \ @ [ ;
        db 0x3A, 0x5D, 0x2C, 0x2E, 0x2F, 0x5C, 0x61, 0x62   ; : ] , . / \ a b
        db 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A   ; c-j
        db 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72   ; k-r
        db 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A   ; s-z
        db 0, 0, 0, 0, 0, 0, 0, 0                           ; Shift Ctrl Graph Caps Kana F1 F2 F3
        db 0, 0, 27, 0, 0, 8, 0, 13                         ; F4 F5 ESC TAB STOP BS SELECT RETURN
        db 0x20, 0, 0, 0, 0, 0, 0, 0                        ; SPACE HOME INS DEL cursor keys
        db 0, 0, 0, 0x30, 0x31, 0x32, 0x33, 0x34            ; F6 F7 F8, keypad 0-4
        db 0x35, 0x36, 0x37, 0x38, 0x39, 0x2D, 0x2E, 0      ; keypad 5-9 - .
keys_shifted:
        db 0x00, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27   ; ! " # $ % & '
        db 0x28, 0x29, 0x3D, 0x7E, 0x7C, 0x60, 0x7B, 0x2B   ; ( ) = ~ | ` { +
        db 0x2A, 0x7D, 0x3C, 0x3E, 0x3F, 0x5F, 0x41, 0x42   ; * } < > ? _ A B
        db 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A   ; C-J
        db 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52   ; K-R
        db 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A   ; S-Z
        db 0, 0, 0, 0, 0, 0, 0, 0
        db 0, 0, 27, 0, 0, 8, 0, 13
        db 0x20, 0, 0, 0, 0, 0, 0, 0
        db 0, 0, 0, 0x30, 0x31, 0x32, 0x33, 0x34
        db 0x35, 0x36, 0x37, 0x38, 0x39, 0x2D, 0x2E, 0

; ================================================================= font
font_address:   equ 0x3C00
        ds font_address - $, 0xFF
        include "font.inc"
        ds 0x4000 - $, 0xFF         ; the ROM must fit in page 0
