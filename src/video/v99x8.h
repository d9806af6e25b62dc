// V99X8: the VOR2 video display processor, a V9938 that also honours the two
// YJK mode bits of the V9958's R#25.
//
// Ports (mapped by the machine at 0x98-0x9B, decoded on the low two bits):
//   write 0 VRAM data, 1 control (address / register pairs), 2 palette,
//   3 indirect register; read with bit 0 clear VRAM data, set the status
//   register selected by R#15.  Any status read empties the control port's
//   latch: the next byte there is a first byte.
// Emulated: every screen mode including YJK and MULTICOLOR, sprite modes 1
// and 2 with 16x16 and magnified sprites (rows of a sprite above the top edge
// wrap around to line 0), GRAPHIC2/3's table masks (R#4 bits 0-1 and R#3
// bits 0-6 keep offset bits 11-12 and 6-12), the border from R#7 line by line
// (all eight bits as a colour in GRAPHIC7 and YJK), TEXT2's blink (R#12
// colours, R#13 times in tens of frames, the blink table at the colour table
// address), the line and frame interrupts, and the command engine: each
// command does its work at once and keeps S#2 bit 0 (CE) for the time the
// chip takes, from approximate figures of its command speeds (master clock
// cycles per dot or byte; display off / on / on with sprites):
//   POINT, PSET 40/56/64 once; SRCH 56/76/88 per dot looked at;
//   LINE 64/88/104, LMMV 76/108/128, LMMM 88/126/148 per dot;
//   HMMV 40/56/66, HMMM 76/107/126, YMMM 62/88/104 per byte;
//   LMMC, HMMC and LMCM go at the CPU's pace (LMCM: a dot in S#7 per read).
// The CPU transfers and the blocks go towards DIX and DIY.
// Interrupt: the output is a level, high while S#0 F with R#1 IE0 or S#1 FH
// with R#0 IE1 is set; it drops when the program reads the flag away or
// clears the enable.  F is set whatever IE0 when the last display line
// (192 or 212) ends; FH when the display reaches the line R#19 names (with
// IE1 off it lasts that line), so a handler that names a later line in R#19
// gets another split in the same frame.
// Status: S#0 bit 7 (F), bit 6 with bits 4-0 (the 5th sprite of a line in
// sprite mode 1, the 9th in mode 2, and its number), bit 5 (two displayed
// sprites share a visible dot; IC sprite lines of mode 2 take no part);
// reading S#0 clears bits 7-5 and keeps the number.  S#1 bit 0 (FH).  S#2
// bit 6 VR (from the end of the last display line to the first display line
// of the next frame), bit 5 HR (the last 86 of the 342 dot times of every
// line), bits 4 and 0 of the commands.  S#3/S#4 the X + 12 and S#5/S#6 the
// Y + 8 of the first collision (Y in attribute coordinates: the line above,
// R#23 added), kept until S#5 is read.  S#7-S#9 of the commands.
// Interlace and even/odd pages (R#9 bits 3 and 2): with either set the field
// (S#2 bit 1) alternates every frame; with EO the even field shows the
// bitmap page below the one R#2 names; with IL the even field goes to the
// even rows of the picture and the odd field to the odd rows (a 424-line
// picture with EO in the same 542 x 454 frame).
// Not emulated: horizontal scroll, VRAM access timing, the 50 Hz frame (R#9
// bit 1 is stored only), a command's registers written while it runs (it has
// already done its work).
//
// What the machine and the front end use:
//   outputs                  the interrupt output (level): connect it to the
//                            Z80's Z80_IN_IRQ (101) with mask 0x01.
//   picture()                the last finished frame, every row shown twice
//                            (542 x 454 pixels 0x00RRGGBB: the frame buffer
//                            itself); blank until a frame is finished.  A
//                            frame is finished at scan line 234 of every frame
//                            but the first; taken mid-frame, rows below the
//                            current scan line still hold the previous frame.
//   copy_picture(dst, pitch) the same picture written into a buffer of the caller's
//   frames_presented         counts the frames finished at scan line 234.
//   frame_pixels()           the 542 x 454 frame buffer (row stride 542); each
//                            odd row a copy of the even row above once drawn
//                            (interlaced: the odd field's row).
//   vram_data()              the 128 KiB of video RAM; asking for it writable
//                            has every row drawn anew, so bytes written
//                            through it before the next scan line show.
//
// A scan line whose row already shows what the line would draw (the same
// VRAM bytes, registers, palette and backdrop as when it was drawn) is not
// drawn again; its sprites still set their S#0 flags.  After a vertical scroll
// a scan line shows the row another scan line drew from the same VRAM line,
// when that row shows what this line would draw.  Lines are drawn into
// a buffer of one row a scan line; the frame takes the rows drawn since it
// was last looked at when it is looked at (picture(), frame_pixels()).
// copy_picture() reads that buffer itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ground/bus.h"
#include "ground/device.h"
#include "ground/picture.h"
#include "ground/scheduler.h"

class V99X8 : public PortBus, public DEVICE {
public:
    enum ScreenMode : int32_t {
        TEXT1,
        GRAPHIC1,
        GRAPHIC2,
        MULTICOLOR,
        GRAPHIC3,
        GRAPHIC4,
        GRAPHIC5,
        GRAPHIC6,
        GRAPHIC7,
        TEXT2,
        GRAPHIC7_YJK_YAE,
        GRAPHIC7_YJK,
    };

    struct ModeInfo {
        bool no_page_carry;     // the 14-bit address counter does not carry into R#14
        int32_t command_width;  // screen width for the command engine, 0 = no commands
        int32_t pixel_shift;    // log2 pixels per byte
    };

    struct PaletteSlot {
        uint8_t dirty;
        uint8_t red, green, blue;  // 0-31
        uint32_t host;
    };

    struct PixelFormat {
        int32_t sub_mask;
        uint32_t pixel_mask;
        uint8_t keep[4];
        uint8_t shift[4];
    };

    static constexpr int32_t vram_size = 131072;
    static constexpr int32_t frame_width = picture_width;
    static constexpr int32_t frame_height = picture_height;

    V99X8(HostLink* frontend, DeviceList* machine, Scheduler& scheduler);

    void init_device() override;
    void reset_device() override;
    void port_write8(uint32_t port, uint32_t value) override;
    uint32_t port_read8(uint32_t port) override;
    void on_line(int32_t line, int32_t clocks) override;
    // Registers, latches, status, VRAM, the palette and the command engine.
    // The frame buffer is not saved: a state is taken between frames, and the
    // next frame draws every row again.
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;
    // Puts back a picture that picture() gave: picture() shows it until the
    // next frame is finished.
    void restore_picture(const Picture& picture);

    // Host side
    Picture picture();
    // The same pixels written straight into dst, rows pitch_bytes apart.
    void copy_picture(uint32_t* dst, int32_t pitch_bytes) const;
    const uint32_t* frame_pixels() const {
        update_frame();
        return frame.get();
    }
    uint8_t* vram_data() {
        forget_rows();
        return vram.get();
    }
    const uint8_t* vram_data() const { return vram.get(); }

    // Core operations
    void write_register(int32_t index, uint32_t value);
    void update_screen_mode();
    void set_palette_entry(int32_t index, int32_t red, int32_t green, int32_t blue);
    void start_command(uint32_t value);

    OutputList outputs;
    uint64_t frames_presented = 0;

    // Register file and working state
    uint8_t reg[48] = {};
    uint8_t status[10] = {};
    int32_t page_count = 8;
    int32_t page_base = 0;
    int32_t vram_address = 0;
    int32_t address_latch = -1;
    int32_t palette_latch = -1;
    bool auto_increment = false;
    uint8_t text_color = 0;
    uint8_t backdrop = 0;
    int32_t mode = GRAPHIC1;
    ModeInfo mode_info = {true, 0, 0};
    bool mode_change_pending = false;
    bool tables_dirty = true;
    int32_t line = 0;
    int32_t lines_per_frame = 262;
    bool frame_started = false;
    int32_t command_busy_clocks = 0;  // CE's end, in clocks from the current line's start
    uint8_t irq_level = 0;
    bool frame_end_seen = false;  // F was set this frame
    bool collision_held = false;  // S#3-S#6 hold a collision until S#5 is read
    bool blink_alt = false;       // TEXT2 shows the blink table's characters in R#12's colours
    uint8_t field = 0;            // 1 odd, 0 even: alternates every frame with R#9 IL or EO
    bool interlaced = false;      // the last finished frame was interlaced
    int32_t blink_count = 0;      // frames into the blink's phase
    uint32_t line_start_clock = 0;
    int32_t line_length = 228;  // clocks of the current scan line
    // A scan line is 342 dot times, the last 86 of them horizontal blanking.
    static constexpr int32_t dot_times = 342, hblank_dots = 86;

    // Palette
    PaletteSlot palette_slots[17] = {};
    bool palette_dirty = false;
    int32_t color0_source = 0;

private:
    // What a frame row pair was drawn from (see the row cache below).
    struct RowKey {
        int32_t mode;  // ScreenMode, backdrop_only or unknown_row
        int32_t d, s, x0;
        uint32_t fill;
        uint32_t display_serial, palette_serial;
        uint64_t stamp;
        // What the line's sprites do to S#0 with the flag clear, once seen:
        // the sprite past the line's limit (-1 none) and whether two share a
        // dot; flag_unknown until then.
        int8_t overflow, collision;
        int8_t field;  // the interlaced field it was drawn in, -1 both
    };
    static constexpr int8_t flag_unknown = -2;

    // Ports
    void vram_write(uint32_t value);
    uint32_t vram_read();
    void control_write(uint32_t value);
    uint32_t status_read();
    void palette_write(uint32_t value);
    void indirect_write(uint32_t value);
    void advance_vram_address();
    void line_event(int32_t at, int32_t clocks);
    // The interrupt output: F with IE0 or FH with IE1.
    void update_irq();
    bool in_horizontal_blank();
    // Z80 clocks since the current scan line started.
    int64_t clocks_into_line() const;
    void vdp_reset();

    // Display
    void init_color_tables();
    void build_yjk_tables();
    void update_palette();
    void refresh_tables();
    void refresh_byte_tables();
    void fill_backdrop();
    void fill_rows_to(int32_t end_row);
    void fill_row_span(int32_t row, int32_t from, int32_t to);  // row: the even frame row
    void fill_row_pair(int32_t row);                            // even row and the odd row below: backdrop
    // Row cache
    void forget_rows();         // every row is drawn anew
    void update_frame() const;  // the rows drawn since into the frame, each twice
    void touch_vram(int32_t address) {
        vram_stamp[(address & (vram_size - 1)) >> stamp_shift] = stamp_now;
        last_write_stamp = stamp_now;
    }
    uint64_t stamp_of(int32_t address, int32_t bytes) const;
    uint64_t line_inputs_stamp(int32_t d, int32_t s) const;
    // Another scan line whose row, drawn from background line s, shows what
    // display line d would draw now (-1 none).
    int32_t scrolled_row(int32_t scan_line, int32_t d, int32_t s, int32_t x0) const;
    uint32_t* row_cells(int32_t k) const { return rows.get() + row_slot[k] * frame_width; }
    void reset_row_slots();                   // scan line k in slot k
    void share_row(int32_t k, int32_t with);  // scan line k shows the row of scan line `with`
    void own_row(int32_t k);                  // scan line k's row a slot of its own, to draw into
    void clear_sprite_line();
    void add_sprite_span(int32_t x, int32_t width);
    void render_line(int32_t display_line, int32_t scan_line);
    void render_text1(uint32_t* row, int32_t d);
    void render_text2(uint32_t* row, int32_t d);
    void blink_frame();  // the TEXT2 blink's phase for the coming frame
    void next_field();   // the field of the coming frame
    // R#2 as the bitmap modes show it: with R#9 EO the even field shows the
    // page below the one R#2 names.
    int32_t shown_page() const { return (reg[9] & 0x04) && field == 0 ? reg[2] & ~0x20 : reg[2]; }
    // The field this frame's rows are drawn for, -1 when not interlaced.
    int8_t row_field() const { return (reg[9] & 0x08) ? static_cast<int8_t>(field) : -1; }
    void render_graphic1(uint32_t* row, int32_t s);
    void render_graphic2(uint32_t* row, int32_t s);
    void render_multicolor(uint32_t* row, int32_t s);
    void render_graphic4(uint32_t* row, int32_t s);
    void render_graphic5(uint32_t* row, int32_t s);
    void render_graphic6(uint32_t* row, int32_t s);
    void render_graphic7(uint32_t* row, int32_t s);
    void render_yjk(uint32_t* row, int32_t s);
    // Fill sprite_line for display line d and update the S#0 sprite flags;
    // return false when no sprite pixel is set.
    bool sprite_line_mode1(int32_t d);
    bool sprite_line_mode2(int32_t d);
    bool sprite_mode1() const { return mode == GRAPHIC1 || mode == GRAPHIC2 || mode == MULTICOLOR; }
    // The sprite line of the current mode, noting in key what it did to S#0.
    bool line_sprites(int32_t d, RowKey& key);
    void overlay_sprites(uint32_t* row, bool g7_colours) const;
    void sprite_overflow(int32_t j);
    // Dots of the sprites displayed so far on a line, for collision.
    struct SpriteDots {
        int16_t left[8];
        uint32_t mask[8];
        int32_t count = 0;
        int32_t meets(int32_t x, uint32_t bits, int32_t width);
    };
    // Whether a sprite line still has something to tell about collisions.
    bool want_collision() const { return !(status[0] & 0x20) || !collision_held; }
    void note_collision(int32_t x, int32_t d);
    bool line_collided = false;  // the sprite line being built found a collision

    // Command engine
    uint32_t read_pixel(int32_t x, int32_t y) const;
    void write_pixel(int32_t x, int32_t y, uint32_t source);
    uint32_t logical_result(uint32_t dest, uint32_t source) const;
    // Z80 clocks the chip takes for units dots or bytes of a command.
    int64_t command_clocks(int32_t command, int64_t units) const;
    void check_command_end();  // CE clears once the command's time is up
    // Each command returns the dots or bytes it took.
    int64_t command_srch();
    int64_t command_line();
    int64_t command_lmmv();
    int64_t command_lmmm();
    int64_t command_byte_block(int32_t command);
    void start_transfer(int32_t x, int32_t y, int32_t unit);
    bool transfer_step();
    void command_lmmc_start();
    void command_lmcm_start();
    void command_hmmc_start();
    void lmmc_byte(uint32_t value);
    void lmcm_read();  // S#7 was read: the next dot
    void hmmc_byte(uint32_t value);
    int32_t reg_pair(int32_t low) const { return reg[low] | reg[low + 1] << 8; }
    // Coordinates are masked to at most 10 bits; a transfer counts at most
    // 1024 dots or lines.
    static constexpr int32_t max_coordinate = 1023, max_transfer_span = 1024;
    int32_t count_x() const;
    int32_t count_y() const;
    void set_reg_pair(int32_t low, int32_t value) {
        reg[low] = static_cast<uint8_t>(value);
        reg[low + 1] = static_cast<uint8_t>(value >> 8);
    }

    std::unique_ptr<uint8_t[]> vram;
    std::unique_ptr<uint32_t[]> frame;
    std::unique_ptr<uint32_t[]> rows;   // row_pairs rows: the even frame rows as drawn
    std::unique_ptr<uint32_t[]> blank;  // the picture before the first frame, made on demand

    // Fixed colour tables
    uint32_t g7_colors[256] = {};
    // Host cells of one bitmap byte: a pixel pair of GRAPHIC6 or a doubled
    // GRAPHIC7 pixel, four cells of GRAPHIC4 (doubled) and GRAPHIC5.
    struct CellPair {
        uint32_t c[2];
    };
    struct CellQuad {
        uint32_t c[4];
    };
    CellPair g7_cells[256] = {};
    CellPair g6_cells[256] = {};
    CellQuad g4_cells[256] = {};
    CellQuad g5_cells[256] = {};
    uint32_t palette_serial = 1;      // changes whenever a slot's host colour may have
    uint32_t byte_tables_serial = 0;  // the palette_serial the byte tables were built for
    // Host blue of 5Y - 2J - K clamped, at index 5Y - 2J - K + yjk_blue_offset
    // (Y 0-31, J and K -32-31).
    static constexpr int32_t yjk_blue_offset = 2 * 31 + 31;
    uint32_t yjk_blue[yjk_blue_offset + 5 * 31 + 2 * 32 + 32 + 1] = {};
    uint8_t clamp5[96] = {};
    uint32_t yjk_red[96] = {}, yjk_green[96] = {};  // clamp5 placed as host red / green

    // Sprite line: 32 entries of margin before and after
    uint8_t sprite_buffer[32 + 256 + 32] = {};
    uint8_t* const sprite_line = sprite_buffer + 32;
    // Clipped x ranges of the sprites drawn on the current line: the overlay
    // looks only there, and the next line clears only there.
    int16_t sprite_spans[8][2] = {};
    int32_t sprite_span_count = 0;

    // The backdrop fill of a frame is done row by row as the scan lines pass,
    // covering only what the line's picture does not; every row is filled by
    // the time the frame is presented.
    uint32_t fill_color = 0;
    int32_t fill_next_row = 0;  // first even row not yet filled this frame

    // Row cache.  Every VRAM write marks its 256-byte block with stamp_now,
    // which moves on after every scan line; a row remembers the stamp it was
    // drawn at and what it was drawn from.  display_serial moves on with
    // every change of a register that the picture depends on.
    static constexpr int32_t row_pairs = frame_height / 2;
    static constexpr int32_t backdrop_only = -1, unknown_row = -2;
    static constexpr int32_t stamp_shift = 8;
    RowKey row_keys[row_pairs] = {};
    // The row buffer slot of each scan line: after a vertical scroll a scan
    // line may show the slot of a later one that showed its background line.
    int16_t row_slot[row_pairs] = {};
    uint8_t slot_users[row_pairs] = {};
    int16_t free_slots[row_pairs] = {};
    int32_t free_slot_count = 0;
    int16_t source_row[256] = {};  // the scan line that last drew background line s
    mutable bool frame_stale[row_pairs] = {};
    mutable bool any_frame_stale = false;
    uint64_t picture_serial = 1;  // Picture::serial: moves on with every row drawn
    uint64_t vram_stamp[vram_size >> stamp_shift] = {};
    uint64_t stamp_now = 1;
    uint64_t last_write_stamp = 0;  // the stamp of the latest VRAM write
    uint32_t display_serial = 0;

    // Cached table addresses of the current mode
    int32_t name_table = 0;
    int32_t pattern_table = 0;
    int32_t color_table = 0;
    int32_t pattern_mask = 0x1FFF, color_mask = 0x1FFF;  // GRAPHIC2/3: offsets kept by R#4 and R#3

    // Command engine state, derived at each command start
    int32_t x_mask = 255;
    int32_t x_shift = 1;
    int32_t y_mask = 1023;
    int32_t y_shift = 7;
    int32_t logical_op = 0;
    PixelFormat pixel_format = {};
    int32_t transfer_x = 0, transfer_y = 0;
    int32_t transfer_start_x = 0, transfer_start_y = 0;
    int32_t transfer_end_x = 0, transfer_end_y = 0;
    int32_t transfer_step_x = 1, transfer_step_y = 1;

    Scheduler& scheduler;
};
