// V99X8 ports, registers, status and the per-line timing of the interrupts.
#include "video/v99x8.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "ground/state.h"

namespace {

// Indexed by ScreenMode.
constexpr V99X8::ModeInfo mode_table[12] = {
    {true, 0, 0},     // TEXT1
    {true, 0, 0},     // GRAPHIC1
    {true, 0, 0},     // GRAPHIC2
    {true, 0, 0},     // MULTICOLOR
    {false, 0, 0},    // GRAPHIC3
    {false, 256, 1},  // GRAPHIC4
    {false, 512, 2},  // GRAPHIC5
    {false, 512, 1},  // GRAPHIC6
    {false, 256, 0},  // GRAPHIC7
    {false, 0, 0},    // TEXT2
    {false, 256, 0},  // GRAPHIC7_YJK_YAE
    {false, 256, 0},  // GRAPHIC7_YJK
};

// Mode bits M3 | M4 << 1 | M5 << 2 | M2 << 3 | M1 << 4 -> ScreenMode, -1 = no mode.
// clang-format off
constexpr int8_t mode_by_bits[32] = {
    V99X8::GRAPHIC1, V99X8::GRAPHIC2, V99X8::GRAPHIC3, V99X8::GRAPHIC4,
    V99X8::GRAPHIC5, V99X8::GRAPHIC6, -1, V99X8::GRAPHIC7,
    V99X8::MULTICOLOR, -1, -1, -1, -1, -1, -1, -1,
    V99X8::TEXT1, -1, V99X8::TEXT2, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1,
};
// clang-format on

constexpr uint8_t status_reset[10] = {0x9F, 0x00, 0xAC, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

// The trailing () zero-fills the frame and rows buffers. Video RAM is allocated without it because
// the body fills it with 0xFF.
V99X8::V99X8(HostLink* frontend_, DeviceList* machine_, Scheduler& scheduler_)
    : DEVICE(frontend_, machine_), vram(new uint8_t[vram_size]), frame(new uint32_t[frame_width * frame_height]()),
      rows(new uint32_t[frame_width * row_pairs]()), scheduler(scheduler_) {
    build_yjk_tables();
    std::memset(vram.get(), 0xFF, vram_size);
    std::memcpy(status, status_reset, sizeof status);
    reset_row_slots();
    forget_rows();
}

// The scheduler's line events arrive in on_line, which hands them to line_event; the whole frame
// timing hangs on this request.
void V99X8::init_device() { scheduler.want_line_events(this); }

// vdp_reset leaves the port latches, the command's remaining clocks and the collision hold alone,
// so they are cleared here. update_irq has to come last: it reads the cleared registers and drops
// the interrupt line if it was raised.
void V99X8::reset_device() {
    vdp_reset();
    command_busy_clocks = 0;
    address_latch = -1;
    palette_latch = -1;
    collision_held = false;
    update_irq();  // the enables are clear
}

// Sets mode and mode_info directly, because with mode_change_pending false update_screen_mode
// returns at once. GRAPHIC1 is what the zeroed R#0 and R#1 select (mode bits 0), so registers and
// mode agree.
void V99X8::vdp_reset() {
    vram_address = 0;
    page_base = 0;
    auto_increment = false;
    tables_dirty = true;
    mode_change_pending = false;
    line = 0;
    lines_per_frame = 262;
    page_count = 8;
    std::memset(reg, 0, sizeof reg);
    std::memcpy(status, status_reset, sizeof status);
    std::memset(vram.get(), 0xFF, vram_size);
    forget_rows();
    mode = GRAPHIC1;
    mode_info = mode_table[GRAPHIC1];
    text_color = backdrop = 0;
    init_color_tables();
}

// Only the low two bits of the port number count: port 0x9A gives 2, the palette.
void V99X8::port_write8(uint32_t port, uint32_t value) {
    value &= 0xFF;
    switch (port & 3) {
    case 0: vram_write(value); break;
    case 1: control_write(value); break;
    case 2: palette_write(value); break;
    default: indirect_write(value); break;
    }
}

// Only bit 0 is decoded on reads, so ports 2 and 3 read the same as 0 and 1.
uint32_t V99X8::port_read8(uint32_t port) { return (port & 1) ? status_read() : vram_read(); }

void V99X8::on_line(int32_t at, int32_t clocks) { line_event(at, clocks); }

// Video RAM ------------------------------------------------------------------

void V99X8::advance_vram_address() {
    // The pointer has 14 bits; the bits above it live in R#14. Stepping past 0x3FFF carries into
    // R#14 unless the mode forbids it, and the page wraps too: page 7, address 0x3FFF is followed
    // by page 0, address 0. reg[14] and page_base must change together, as load_state insists that
    // they match.
    vram_address = (vram_address + 1) & 0x3FFF;
    if (vram_address == 0 && !mode_info.no_page_carry) {
        reg[14] = static_cast<uint8_t>((reg[14] + 1) & (page_count - 1));
        page_base = reg[14] * 16384;
    }
}

void V99X8::vram_write(uint32_t value) {
    // A pending mode change must be applied first, since advance_vram_address decides on the page
    // carry from mode_info.
    update_screen_mode();
    touch_vram(page_base + vram_address);
    vram[page_base + vram_address] = static_cast<uint8_t>(value);
    advance_vram_address();
}

uint32_t V99X8::vram_read() {
    update_screen_mode();
    // The byte is fetched at the current address before the pointer moves; there is no read-ahead
    // buffer between the address and the data port.
    const uint32_t value = vram[page_base + vram_address];
    advance_vram_address();
    return value;
}

// Control, palette and indirect ports ----------------------------------------

void V99X8::control_write(uint32_t value) {
    // Control bytes come in pairs. The first is only kept; -1 means that none is waiting, which no
    // byte value can be mistaken for.
    if (address_latch < 0) {
        address_latch = static_cast<int32_t>(value);
        return;
    }
    // Bit 7 of the second byte chooses between address and register. 0x34 then 0x52 sets address
    // 0x1234, bit 6 being ignored; 0xF1 then 0x87 writes 0xF1 to R#7. A second byte with both top
    // bits set does nothing except end the pair.
    if (!(value & 0x80)) vram_address = static_cast<int32_t>((value & 0x3F) << 8) | address_latch;
    else if (!(value & 0x40)) write_register(static_cast<int32_t>(value & 0x3F), static_cast<uint32_t>(address_latch));
    address_latch = -1;
}

uint32_t V99X8::status_read() {
    update_screen_mode();
    // A status read also ends a half-written control pair.
    address_latch = -1;
    // Stays within the ten status registers because write_register clamps R#15 to 9 and load_state
    // refuses anything larger.
    const int32_t n = reg[15];
    const uint32_t value = status[n];
    switch (n) {
    case 0:
        // The caller still gets the flags as they were, from the copy in value. Clearing F here is
        // what acknowledges the frame interrupt, so the line has to be worked out again.
        status[0] &= 0x1F;  // the sprite number stays
        update_irq();
        break;
    case 1:
        // Reading S#1 acknowledges the line interrupt by clearing FH, in the same way.
        status[1] &= 0xFE;
        update_irq();
        break;
    // status[2] is read again after check_command_end because value was copied before that call.
    // Bit 5, horizontal blank, is worked out at the moment of the read and never taken from the
    // stored byte.
    case 2: check_command_end(); return (status[2] & 0xDF) | (in_horizontal_blank() ? 0x20 : 0);
    case 5:
        // Reading S#5 frees the collision coordinates for the next collision.
        std::memset(status + 3, 0, 4);
        // S#3 to S#6 have just been zeroed; the S#5 byte being read was copied to value beforehand
        // and is still returned.
        collision_held = false;
        break;
    case 7:
        // The read returns the dot already waiting in S#7; lmcm_read runs after that copy. Without
        // a running command (CE, bit 0 of S#2) or with another command code, S#7 is a plain read.
        if ((status[2] & 1) && reg[46] >> 4 == 10) lmcm_read();  // LMCM: the next dot
        break;
    default: break;
    }
    return value;
}

// The subtraction is done in 32 bits so that it survives the clock wrapping round: from 0xFFFFFFF0
// to 0x10 is 32 clocks.
int64_t V99X8::clocks_into_line() const { return static_cast<uint32_t>(scheduler.clock_now() - line_start_clock); }

// Compares the fraction of the line that has passed with the fraction before blanking,
// cross-multiplied so that no rounding or division is involved.
bool V99X8::in_horizontal_blank() {
    // The last hblank_dots of the dot_times of a line.
    return clocks_into_line() * dot_times >= static_cast<int64_t>(line_length) * (dot_times - hblank_dots);
}

void V99X8::palette_write(uint32_t value) {
    if (palette_latch < 0) {
        palette_latch = static_cast<int32_t>(value);
        return;
    }
    // The first byte carries red in bits 4 to 6 and blue in bits 0 to 2, the second carries green:
    // 0x73 then 0x05 is red 7, green 5, blue 3. R#16 then moves on modulo 16, so 32 writes in a
    // row load the whole palette.
    set_palette_entry(reg[16], (palette_latch >> 4) & 7, static_cast<int32_t>(value & 7), palette_latch & 7);
    reg[16] = static_cast<uint8_t>((reg[16] + 1) & 15);
    palette_latch = -1;
}

void V99X8::indirect_write(uint32_t value) {
    const int32_t r = reg[17] & 0x3F;
    // R#17 can't be changed through its own port, but auto-increment still steps over it, so a run
    // of writes crossing 17 loses just that one byte.
    if (r != 17) write_register(r, value);
    if (auto_increment) reg[17] = static_cast<uint8_t>((r + 1) & 0x3F);
}

// Registers --------------------------------------------------------------------

void V99X8::write_register(int32_t index, uint32_t value) {
    value &= 0xFF;
    bool irq_check = false;
    // Both callers can pass an index up to 63. Those past the end of reg all land in R#47, which
    // has no case below.
    if (index < 0 || index >= 48) index = 47;
    switch (index) {
    case 0:
        // Only a change of the mode bits counts. The new mode is not taken here but at the next
        // update_screen_mode, so writing R#0 and R#1 one after the other need not produce a mode
        // for the combination in between.
        if ((reg[0] ^ value) & 0x0E) mode_change_pending = tables_dirty = true;
        irq_check = true;
        break;
    case 1:
        if ((reg[1] ^ value) & 0x18) mode_change_pending = tables_dirty = true;
        irq_check = true;
        break;
    case 2:
    case 3:
    case 4:
    case 10: tables_dirty = true; break;
    case 6: value &= 0x3F; break;
    case 7:
        text_color = static_cast<uint8_t>(value >> 4);
        backdrop = static_cast<uint8_t>(value & 15);
        break;
    case 11: value &= 3; break;
    case 14:
        // page_count is a power of two, so the mask keeps the page in range: with 8 pages, writing
        // 9 selects page 1.
        value &= static_cast<uint32_t>(page_count - 1);
        page_base = static_cast<int32_t>(value) * 16384;
        break;
    case 15:
        if (value >= 10) value = 9;
        break;
    case 16: value &= 15; break;
    case 17:
        // Bit 7 set means no increment. It must be read before the mask below removes it, because
        // the stored R#17 holds the index alone.
        auto_increment = !(value & 0x80);
        value &= 0x3F;
        break;
    case 44:
        update_screen_mode();
        // The byte feeds a running transfer only while CE is set and R#46 holds a CPU-to-VRAM
        // command; otherwise it is just stored.
        if (status[2] & 1) {
            if (reg[46] >> 4 == 11) lmmc_byte(value);
            else if (reg[46] >> 4 == 15) hmmc_byte(value);
        }
        break;
    case 46:
        update_screen_mode();
        // The command byte is passed along because reg[46] still holds the previous one until the
        // store at the end.
        start_command(value);
        break;
    default: break;
    }
    // The VRAM pointer, status, palette and indirect pointers, the line
    // interrupt line and the command registers leave the picture as it is.
    // R#23 is in every row's background line instead.
    const bool shown = index < 14 || index == 18 || (index >= 20 && index < 32 && index != 23);
    // Has to run before the store, while reg still holds the old value to compare with.
    if (shown && reg[index] != value) ++display_serial;
    reg[index] = static_cast<uint8_t>(value);
    // The interrupt enables take effect on the line at once.
    if (irq_check) update_irq();
}

void V99X8::update_screen_mode() {
    if (!mode_change_pending) return;
    // R#0 bits 1 to 3 become bits 0 to 2, and R#1 bits 3 and 4 stay in place. R#0 = 0x06 with R#1
    // = 0 gives 3, GRAPHIC4.
    const int32_t bits = ((reg[0] >> 1) & 7) | (reg[1] & 0x18);
    int32_t next = mode_by_bits[bits];
    // A combination without a mode keeps the current one and leaves the change pending, so each
    // later call tries again until the registers name a valid mode.
    if (next < 0) return;
    if (next == GRAPHIC7 && (reg[25] & 0x08)) next = (reg[25] & 0x10) ? GRAPHIC7_YJK_YAE : GRAPHIC7_YJK;
    mode = next;
    mode_info = mode_table[next];
    mode_change_pending = false;
}

// Timing -----------------------------------------------------------------------

void V99X8::update_irq() {
    // The level is derived afresh from F with its enable in R#1, and FH with its enable in R#0.
    // Whoever changes one of these four bits must call this afterwards; the outputs are told only
    // when the level changes.
    const uint8_t level = ((status[0] & 0x80) && (reg[1] & 0x20)) || ((status[1] & 0x01) && (reg[0] & 0x10)) ? 1 : 0;
    if (level == irq_level) return;
    irq_level = level;
    emit_outputs(outputs, level ? 0xFFFFFFFFu : 0);
}

void V99X8::line_event(int32_t at, int32_t clocks) {
    line = at;
    // The line starts where the last one was due to end: the scheduler calls
    // late by the overrun of the instruction that crossed the line.
    const uint32_t now = scheduler.clock_now(), due = line_start_clock + static_cast<uint32_t>(line_length);
    // line_length is still that of the line just ended. With a start of 1000 and a length of 228,
    // a call at 1235 is 7 late and the new line starts at 1228, so lateness does not add up. A
    // call that is early, or 256 or more clocks late, restarts the count from now.
    const auto late = static_cast<int32_t>(now - due);
    line_start_clock = late >= 0 && late < 256 ? due : now;
    // The condition itself charges the ended line to the running command. With 500 clocks left and
    // lines of 228, 272 and 44 remain, and the third line clears CE.
    if (command_busy_clocks > 0 && (command_busy_clocks -= line_length) <= 0) {
        command_busy_clocks = 0;
        status[2] &= 0xFE;
    }
    line_length = clocks > 0 ? clocks : 1;
    const bool lines212 = reg[9] & 0x80;
    const int32_t display_lines = lines212 ? 212 : 192;
    int32_t adjust = reg[18] >> 4;
    if (adjust >= 8) adjust -= 16;
    // The scan line that shows display line 0.
    const int32_t first = 7 - adjust + (lines212 ? 0 : 10);
    // Clearing frame_end_seen lets F be raised again, once in this frame.
    if (at == 0) {
        frame_end_seen = false;
        blink_frame();
        next_field();
    }
    if (at == first) status[2] &= static_cast<uint8_t>(~0x40);  // vertical blank ends
    if (at >= 0 && at <= 225) {
        if (frame_started) {
            if (at == 0) fill_next_row = 0;
            fill_backdrop();  // the border takes R#7 line by line
            fill_rows_to(2 * at);
            const int32_t d = at - first;
            if ((reg[1] & 0x40) && d >= 0 && d < display_lines) {
                // Picks up mode bits written since the previous line before this one is drawn.
                update_screen_mode();
                render_line(d, at);
            } else {
                fill_row_pair(2 * at);
            }
            fill_next_row = std::max(fill_next_row, 2 * at + 2);
        }
        // FH: the line R#19 names has been reached.  With its interrupt off
        // the flag lasts one line.
        if (((reg[23] + at - (lines212 ? 8 : 18)) & 0xFF) == reg[19]) status[1] |= 1;
        else if (!(reg[0] & 0x10)) status[1] &= 0xFE;
    }
    // The last display line has ended: F is set and vertical blanking starts,
    // whatever R#1 says about the interrupt.
    if (!frame_end_seen && at >= first + display_lines) {
        // Limits F to once a frame, so a status read that clears it is not undone on the next
        // line. The test uses >= because R#9 or R#18 may move the end line to one already passed.
        frame_end_seen = true;
        status[0] |= 0x80;
        status[2] |= 0x40;
    }
    // One call settles the line after both FH and F have their values for this scan line.
    update_irq();
    if (at == 234) {
        if (frame_started) {
            fill_rows_to(frame_height);
            ++frames_presented;
            // An interlaced field goes into the frame now: the next one
            // draws over the rows.
            interlaced = reg[9] & 0x08;
            if (interlaced) update_frame();
        }
        frame_started = true;
    }
    // Between events, line already names the scan line due next; after 261 of 262 it is 0.
    line = lines_per_frame > 0 ? (at + 1) % lines_per_frame : 0;
    ++stamp_now;
}

// Save state -------------------------------------------------------------------

bool V99X8::save_state(StateWriter& w) {
    // The order of these calls is the format: load_state reads the same fields in the same order
    // and with the same widths. A new field goes at the very end, with a default in load_state.
    w.begin("VDP ");
    w.put_array(reg);
    w.put_array(status);
    w.put(page_count);
    w.put(page_base);
    w.put(vram_address);
    w.put(address_latch);
    w.put(palette_latch);
    w.put_bool(auto_increment);
    w.put(text_color);
    w.put(backdrop);
    w.put(mode);
    w.put_bool(mode_change_pending);
    w.put(line);
    w.put(lines_per_frame);
    w.put_bool(frame_started);
    w.put(command_busy_clocks);
    w.put(irq_level);
    w.put(frames_presented);
    for (const PaletteSlot& p : palette_slots) {
        w.put(p.dirty);
        w.put(p.red);
        w.put(p.green);
        w.put(p.blue);
        w.put(p.host);
    }
    w.put_bool(palette_dirty);
    w.put(color0_source);
    w.put(fill_color);
    w.put(fill_next_row);
    // Command engine
    w.put(x_mask);
    w.put(x_shift);
    w.put(y_mask);
    w.put(y_shift);
    w.put(logical_op);
    for (int32_t v : {transfer_x, transfer_y, transfer_start_x, transfer_start_y, transfer_end_x, transfer_end_y})
        w.put(v);
    w.put_bytes(vram.get(), vram_size);
    // Added later; a state without them loads with their defaults.
    w.put_bool(frame_end_seen);
    w.put_bool(collision_held);
    w.put(line_start_clock);
    w.put(line_length);
    w.put_bool(blink_alt);
    w.put(blink_count);
    w.put(transfer_step_x);
    w.put(transfer_step_y);
    w.put(field);
    return true;
}

bool V99X8::load_state(StateReader& r) {
    // Fields are read into locals and checked; the members other than video RAM are assigned only
    // after the last check.
    if (!r.begin("VDP ")) return false;
    uint8_t regs[48], stat[10];
    r.get_array(regs);
    r.get_array(stat);
    const auto pages = r.get<int32_t>(), base = r.get<int32_t>(), address = r.get<int32_t>();
    const auto a_latch = r.get<int32_t>(), p_latch = r.get<int32_t>();
    const bool increment = r.get_bool();
    const auto text = r.get<uint8_t>(), back = r.get<uint8_t>();
    const auto m = r.get<int32_t>();
    const bool pending = r.get_bool();
    const auto at_line = r.get<int32_t>(), lines = r.get<int32_t>();
    const bool started = r.get_bool();
    const auto busy = r.get<int32_t>();
    const auto irq = r.get<uint8_t>();
    const auto presented = r.get<uint64_t>();
    PaletteSlot slots[17];
    for (PaletteSlot& p : slots) {
        p.dirty = r.get<uint8_t>();
        p.red = r.get<uint8_t>();
        p.green = r.get<uint8_t>();
        p.blue = r.get<uint8_t>();
        p.host = r.get<uint32_t>();
        if (p.red > 31 || p.green > 31 || p.blue > 31) return r.fail("palette colour out of range");
    }
    const bool pal_dirty = r.get_bool();
    const auto c0 = r.get<int32_t>();
    const auto fill = r.get<uint32_t>();
    const auto fill_row = r.get<int32_t>();
    const auto xm = r.get<int32_t>(), xs = r.get<int32_t>(), ym = r.get<int32_t>(), ys = r.get<int32_t>();
    const auto op = r.get<int32_t>();
    int32_t transfer[6];
    for (int32_t& v : transfer) v = r.get<int32_t>();
    if (!r.ok()) return false;
    // The page base must be a multiple of 16384 inside video RAM and the address at most 14 bits,
    // so that their sum is always a valid index for vram_read and vram_write.
    if (pages != 8 || base < 0 || base >= vram_size || (base & 0x3FFF) || address < 0 || address > 0x3FFF)
        return r.fail("VRAM address out of range");
    if (a_latch < -1 || a_latch > 255 || p_latch < -1 || p_latch > 255) return r.fail("latch out of range");
    if (m < TEXT1 || m > GRAPHIC7_YJK) return r.fail("screen mode out of range");
    if (text > 15 || back > 15 || c0 < 0 || c0 > 16) return r.fail("register out of range");
    if (lines < 1 || lines > 1024 || at_line < 0 || at_line >= lines) return r.fail("scan line out of range");
    if (irq > 1 || busy < 0) return r.fail("status out of range");
    if (fill_row < 0 || fill_row > frame_height + 1) return r.fail("frame row out of range");
    // The command engine only ever derives these; anything else would reach
    // outside video RAM.
    const bool known_shape =
        (xs == 0 && xm == 255 && ym == 511 && ys == 8) || (xs == 1 && xm == 255 && ym == 1023 && ys == 7) ||
        (xs == 1 && xm == 511 && ym == 511 && ys == 8) || (xs == 2 && xm == 511 && ym == 1023 && ys == 7);
    if (!known_shape || op < 0 || op > 15) return r.fail("command state out of range");
    // Registers as write_register leaves them: its masks, and R#14 the page
    // of page_base.
    if ((regs[6] & ~0x3F) || (regs[11] & ~3) || regs[14] >= pages || base != regs[14] * 16384 || (regs[16] & ~15) ||
        (regs[17] & ~0x3F) || regs[15] > 9)
        return r.fail("register out of range");
    // A CPU transfer's position and start: never negative (the pixel writes
    // check only the upper bound of X, Y is masked), and no larger than a
    // masked start and a count can make them; its end is only compared with.
    const auto span_ok = [](int32_t at, int32_t start, int32_t end) {
        constexpr int32_t most = max_coordinate + max_transfer_span + 4;
        return at >= 0 && at <= most && start >= 0 && start <= most && end >= -most && end <= most;
    };
    // The six values were saved as x, y, start x, start y, end x, end y, so the even entries
    // belong to X and the odd ones to Y.
    if (!span_ok(transfer[0], transfer[2], transfer[4])) return r.fail("transfer X out of range");
    if (!span_ok(transfer[1], transfer[3], transfer[5])) return r.fail("transfer Y out of range");
    r.get_bytes(vram.get(), vram_size);
    bool end_seen = false, held = false;
    uint32_t start_clock = 0;
    int32_t length = 228, blinked = 0, step_x = 1, step_y = 1;
    bool alt = false;
    uint8_t odd = 0;
    // An older state counted CE in lines.
    auto busy_clocks = static_cast<int64_t>(busy) * 228;
    // Bytes left over mean that the state has the later fields, and its busy count is already in
    // clocks. Without them a count of 3 lines becomes 684 clocks. The product is held in 64 bits
    // and checked against the 32-bit limit below.
    if (r.remaining() > 0) {
        busy_clocks = busy;
        end_seen = r.get_bool();
        held = r.get_bool();
        start_clock = r.get<uint32_t>();
        length = r.get<int32_t>();
        alt = r.get_bool();
        blinked = r.get<int32_t>();
        if (length < 1) return r.fail("line length out of range");
        step_x = r.get<int32_t>();
        step_y = r.get<int32_t>();
        odd = r.get<uint8_t>();
        if (odd > 1) return r.fail("field out of range");
        if (blinked < 0 || blinked > 150) return r.fail("blink count out of range");
        if (step_x == 0 || step_x < -4 || step_x > 4 || (step_y != 1 && step_y != -1))
            return r.fail("command state out of range");
    }
    if (busy_clocks > INT32_MAX) return r.fail("status out of range");
    // A reader that is only checking stops here with the verdict, before the members below are
    // touched.
    if (!r.ok() || r.checking()) return r.ok();

    std::memcpy(reg, regs, sizeof reg);
    std::memcpy(status, stat, sizeof status);
    page_count = pages;
    page_base = base;
    vram_address = address;
    address_latch = a_latch;
    palette_latch = p_latch;
    auto_increment = increment;
    text_color = text;
    backdrop = back;
    mode = m;
    // Not saved, because it follows from mode; the range check on m keeps the lookup inside the
    // table.
    mode_info = mode_table[m];
    mode_change_pending = pending;
    line = at_line;
    lines_per_frame = lines;
    frame_started = started;
    command_busy_clocks = static_cast<int32_t>(busy_clocks);
    transfer_step_x = step_x;
    transfer_step_y = step_y;
    field = odd;
    interlaced = reg[9] & 0x08;
    irq_level = irq;
    frame_end_seen = end_seen;
    collision_held = held;
    line_start_clock = start_clock;
    line_length = length;
    blink_alt = alt;
    blink_count = blinked;
    frames_presented = presented;
    std::memcpy(palette_slots, slots, sizeof palette_slots);
    palette_dirty = pal_dirty;
    color0_source = c0;
    fill_color = fill;
    fill_next_row = fill_row;
    x_mask = xm;
    x_shift = xs;
    y_mask = ym;
    y_shift = ys;
    logical_op = op;
    // Rebuilt from the X shift instead of being saved. Shift 2 packs four 2-bit dots in a byte,
    // shift 1 two 4-bit dots, shift 0 a single 8-bit one. Dot 1 at shift 2 sits in bits 4 and 5:
    // keep mask 0xCF, shift 4.
    pixel_format = xs == 2   ? PixelFormat{3, 0x03, {0x3F, 0xCF, 0xF3, 0xFC}, {6, 4, 2, 0}}
                   : xs == 1 ? PixelFormat{1, 0x0F, {0x0F, 0xF0, 0x0F, 0xF0}, {4, 0, 4, 0}}
                             : PixelFormat{0, 0xFF, {0, 0, 0, 0}, {0, 0, 0, 0}};
    transfer_x = transfer[0];
    transfer_y = transfer[1];
    transfer_start_x = transfer[2];
    transfer_start_y = transfer[3];
    transfer_end_x = transfer[4];
    transfer_end_y = transfer[5];
    // Caches built from the above are rebuilt before they are used again.
    tables_dirty = true;
    // One less than the current serial can't equal it, which marks the byte tables as out of date.
    byte_tables_serial = palette_serial - 1;
    std::memset(sprite_buffer, 0, sizeof sprite_buffer);
    sprite_span_count = 0;
    forget_rows();
    return true;
}

void V99X8::restore_picture(const Picture& p) {
    // A missing picture or one of another size is ignored, leaving the frame as it is.
    if (!p.pixels || p.width != frame_width || p.height != frame_height) return;
    // The frame is the picture; the next frame draws every row.
    forget_rows();
    std::fill(std::begin(frame_stale), std::end(frame_stale), false);
    any_frame_stale = false;
    ++picture_serial;
    // Copied row by row because the source pitch is given in bytes and may exceed the width of a
    // row.
    for (int32_t k = 0; k < frame_height; ++k)
        std::memcpy(frame.get() + k * frame_width, reinterpret_cast<const uint8_t*>(p.pixels) + k * p.pitch_bytes,
                    frame_width * sizeof(uint32_t));
    reset_row_slots();
    // Each row pair takes its cells from the even frame row, 2 * k; the odd row is restored in the
    // frame alone.
    for (int32_t k = 0; k < row_pairs; ++k)
        std::memcpy(row_cells(k), frame.get() + 2 * k * frame_width, frame_width * sizeof(uint32_t));
}
