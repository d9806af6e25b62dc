// V99X8 command engine: block moves and fills, lines, points, colour search
// and the CPU-to-VRAM transfers, in the bitmap modes GRAPHIC4-GRAPHIC7.
//
// Every command but the CPU transfers (LMMC, HMMC, LMCM) does its work inside
// the R#46 write; S#2 bit 0 (CE) then stays set for the time the chip takes
// (see command_speed), counted in clocks of the Z80 (the master clock / 6).
// The CPU transfers keep CE until their last dot or byte.  Pixel steps that
// leave the screen sideways are dropped and rows wrap at the end of video RAM,
// so no access ever leaves the 128 KiB.
#include <algorithm>

#include "video/v99x8.h"

namespace {

// A code is the upper half of the byte passed to start_command, so the values are fixed; the lower
// half selects the logical operation.
enum Command : int32_t {
    STOP = 0,
    POINT = 4,
    PSET = 5,
    SRCH = 6,
    LINE = 7,
    LMMV = 8,
    LMMM = 9,
    LMCM = 10,
    LMMC = 11,
    HMMV = 12,
    HMMM = 13,
    YMMM = 14,
    HMMC = 15,
};

// In order: sub_mask finds the pixel within its byte, pixel_mask its width, keep the bits of its
// neighbours and shift its place. The leftmost pixel is in the top bits: x = 5 gives sub 1, so
// keep 0xF0 and shift 0.
constexpr V99X8::PixelFormat format_nibble = {1, 0x0F, {0x0F, 0xF0, 0x0F, 0xF0}, {4, 0, 4, 0}};
constexpr V99X8::PixelFormat format_2bit = {3, 0x03, {0x3F, 0xCF, 0xF3, 0xFC}, {6, 4, 2, 0}};
// With sub_mask 0 only the first entries are used, and keep 0 replaces the whole byte.
constexpr V99X8::PixelFormat format_byte = {0, 0xFF, {0, 0, 0, 0}, {0, 0, 0, 0}};

// Approximate command speeds of the V9938: cycles of the 21.48 MHz master
// clock per unit (a dot, or a byte for the H and Y commands), with the display
// off, on with sprites off, and on with sprites on (the display and sprites
// take VRAM slots the engine would use).
struct CommandSpeed {
    int32_t off, on, on_sprites;
};
// clang-format off
constexpr CommandSpeed command_speed[16] = {
    {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
    {40, 56, 64},    // POINT   once
    {40, 56, 64},    // PSET    once
    {56, 76, 88},    // SRCH    per dot looked at
    {64, 88, 104},   // LINE    per dot
    {76, 108, 128},  // LMMV    per dot
    {88, 126, 148},  // LMMM    per dot
    {0, 0, 0},       // LMCM    paced by the CPU
    {0, 0, 0},       // LMMC    paced by the CPU
    {40, 56, 66},    // HMMV    per byte
    {76, 107, 126},  // HMMM    per byte
    {62, 88, 104},   // YMMM    per byte
    {0, 0, 0},       // HMMC    paced by the CPU
};
// clang-format on
constexpr int32_t master_per_cpu_clock = 6;

// Register numbers of the command block.
constexpr int32_t R_SX = 32, R_SY = 34, R_DX = 36, R_DY = 38, R_NX = 40, R_NY = 42;
constexpr int32_t R_CLR = 44, R_ARG = 45;
constexpr uint8_t ARG_MAJ = 0x01, ARG_EQ = 0x02, ARG_DIX = 0x04, ARG_DIY = 0x08;

}  // namespace

// NX and NY as counts: 0 stands for 512 and 1024.
int32_t V99X8::count_x() const { return ((reg_pair(R_NX) - 1) & 511) + 1; }

// Taking 1 off before the mask and adding it back after turns 0 into 1024, while 1 to 1024 stay as
// they are.
int32_t V99X8::count_y() const { return ((reg_pair(R_NY) - 1) & 1023) + 1; }

// Pixels -----------------------------------------------------------------------

uint32_t V99X8::read_pixel(int32_t x, int32_t y) const {
    if (x < 0 || x > x_mask) return 0;
    // With y_shift 7 and x_shift 1, pixel (5, 2) lies in byte 2 * 128 + 2 = 258.
    const uint32_t b = vram[((y & y_mask) << y_shift) + (x >> x_shift)];
    return (b >> pixel_format.shift[x & pixel_format.sub_mask]) & pixel_format.pixel_mask;
}

uint32_t V99X8::logical_result(uint32_t d, uint32_t s) const {
    // write_pixel masks the source first, so in a 4-bit mode the colour byte 0x10 counts as 0
    // here.
    if (logical_op >= 8 && s == 0) return d;  // the T operations leave colour 0 transparent
    switch (logical_op & 7) {
    case 0: return s;
    case 1: return d & s;
    case 2: return d | s;
    case 3: return d ^ s;
    // This sets bits above the pixel too; write_pixel masks them off before they can reach its
    // neighbours.
    case 4: return ~s;
    default: return d;
    }
}

void V99X8::write_pixel(int32_t x, int32_t y, uint32_t source) {
    // Without this test a sideways step would land in the adjoining row, since x is not masked.
    if (x < 0 || x > x_mask) return;
    const int32_t address = ((y & y_mask) << y_shift) + (x >> x_shift);
    touch_vram(address);
    uint8_t& b = vram[address];
    const int32_t sub = x & pixel_format.sub_mask;
    const uint32_t shift = pixel_format.shift[sub];
    const uint32_t mask = pixel_format.pixel_mask;
    const uint32_t r = logical_result((b >> shift) & mask, source & mask) & mask;
    // Writing 5 at an odd x of a nibble byte 0x3A keeps 0x30 and gives 0x35.
    b = static_cast<uint8_t>((b & pixel_format.keep[sub]) | (r << shift));
}

// Start ------------------------------------------------------------------------

int64_t V99X8::command_clocks(int32_t command, int64_t units) const {
    const CommandSpeed& speed = command_speed[command & 15];
    const int32_t per = !(reg[1] & 0x40) ? speed.off : (reg[8] & 0x02) ? speed.on : speed.on_sprites;
    return units * per / master_per_cpu_clock;
}

void V99X8::start_command(uint32_t value) {
    if (mode_info.command_width == 0) return;
    x_mask = mode_info.command_width - 1;
    x_shift = mode_info.pixel_shift;
    const int32_t bytes_per_line = mode_info.command_width >> x_shift;
    y_mask = vram_size / bytes_per_line - 1;
    y_shift = bytes_per_line == 256 ? 8 : 7;
    pixel_format = x_shift == 2 ? format_2bit : x_shift == 1 ? format_nibble : format_byte;
    status[2] |= 1;
    const int32_t command = static_cast<int32_t>(value >> 4) & 15;
    command_busy_clocks = 0;
    logical_op = static_cast<int32_t>(value & 15);

    int64_t units = 0;
    switch (command) {
    case POINT:
        status[7] = static_cast<uint8_t>(read_pixel(reg_pair(R_SX) & x_mask, reg_pair(R_SY) & y_mask));
        units = 1;
        break;
    case PSET:
        write_pixel(reg_pair(R_DX) & x_mask, reg_pair(R_DY) & y_mask, reg[R_CLR]);
        units = 1;
        break;
    case SRCH: units = command_srch(); break;
    case LINE: units = command_line(); break;
    case LMMV: units = command_lmmv(); break;
    case LMMM: units = command_lmmm(); break;
    case LMCM: command_lmcm_start(); return;
    case LMMC: command_lmmc_start(); return;
    case HMMV:
    case HMMM:
    case YMMM: units = command_byte_block(command); break;
    case HMMC: command_hmmc_start(); return;
    default: break;  // STOP and 1-3
    }
    // CE until the chip would be done, from where the current line is now.
    const int64_t clocks = command_clocks(command, units);
    if (clocks <= 0) {
        status[2] &= 0xFE;
        return;
    }
    command_busy_clocks = static_cast<int32_t>(std::min<int64_t>(clocks_into_line() + clocks, INT32_MAX));
}

void V99X8::check_command_end() {
    if (command_busy_clocks <= 0) return;
    if (clocks_into_line() < command_busy_clocks) return;
    command_busy_clocks = 0;
    status[2] &= 0xFE;
}

// Commands -----------------------------------------------------------------------

int64_t V99X8::command_srch() {
    status[2] &= static_cast<uint8_t>(~0x10);
    int64_t looked = 0;
    const int32_t y = reg_pair(R_SY) & y_mask;
    const int32_t step = (reg[R_ARG] & ARG_DIX) ? -1 : 1;
    const bool unequal = reg[R_ARG] & ARG_EQ;
    const uint32_t colour = reg[R_CLR];
    for (int32_t x = reg_pair(R_SX) & x_mask; x >= 0 && x <= x_mask; x += step) {
        ++looked;
        if ((read_pixel(x, y) == colour) != unequal) {
            status[2] |= 0x10;
            status[8] = static_cast<uint8_t>(x);
            status[9] = static_cast<uint8_t>((x >> 8) | 0xFC);
            break;
        }
    }
    return looked;
}

int64_t V99X8::command_line() {
    const int32_t dx = reg_pair(R_DX) & x_mask;
    const int32_t dy = reg_pair(R_DY) & y_mask;
    int32_t major = reg_pair(R_NX) & 0x3FF;
    if (major == 0) major = 1;
    const int32_t minor = reg_pair(R_NY) & 511;
    const int32_t sx = (reg[R_ARG] & ARG_DIX) ? -1 : 1;
    const int32_t sy = (reg[R_ARG] & ARG_DIY) ? -1 : 1;
    const bool y_major = reg[R_ARG] & ARG_MAJ;
    const uint32_t colour = reg[R_CLR];
    for (int32_t i = 0; i <= major; ++i) {
        const int32_t k = i * minor / major;
        if (y_major) write_pixel(dx + sx * k, dy + sy * i, colour);
        else write_pixel(dx + sx * i, dy + sy * k, colour);
    }
    return major + 1;
}

int64_t V99X8::command_lmmv() {
    const int32_t dx = reg_pair(R_DX) & x_mask;
    const int32_t dy = reg_pair(R_DY) & y_mask;
    const int32_t nx = count_x();
    const int32_t ny = count_y();
    const int32_t sx = (reg[R_ARG] & ARG_DIX) ? -1 : 1;
    const int32_t sy = (reg[R_ARG] & ARG_DIY) ? -1 : 1;
    const uint32_t colour = reg[R_CLR];
    for (int32_t r = 0; r < ny; ++r)
        for (int32_t i = 0; i < nx; ++i) write_pixel(dx + sx * i, dy + sy * r, colour);
    set_reg_pair(R_DY, dy + sy * ny);
    set_reg_pair(R_NY, 0);
    return static_cast<int64_t>(nx) * ny;
}

int64_t V99X8::command_lmmm() {
    const int32_t sx0 = reg_pair(R_SX) & x_mask;
    const int32_t sy0 = reg_pair(R_SY) & y_mask;
    const int32_t dx0 = reg_pair(R_DX) & x_mask;
    const int32_t dy0 = reg_pair(R_DY) & y_mask;
    int32_t nx = count_x();
    const int32_t ny = count_y();
    const bool left = reg[R_ARG] & ARG_DIX;
    const int32_t stepx = left ? -1 : 1;
    const int32_t stepy = (reg[R_ARG] & ARG_DIY) ? -1 : 1;
    if (!left) nx = std::min({nx, x_mask - dx0 + 1, x_mask - sx0 + 1});
    for (int32_t r = 0; r < ny; ++r) {
        const int32_t sy = sy0 + stepy * r, dy = dy0 + stepy * r;
        for (int32_t i = 0; i < nx; ++i) {
            const int32_t sx = sx0 + stepx * i, dx = dx0 + stepx * i;
            // Moving left the block is not cut: pixels past the edge are skipped.
            if (sx < 0 || dx < 0) break;
            write_pixel(dx, dy, read_pixel(sx, sy));
        }
    }
    set_reg_pair(R_SY, sy0 + stepy * ny);
    set_reg_pair(R_DY, dy0 + stepy * ny);
    set_reg_pair(R_NY, 0);
    return static_cast<int64_t>(nx) * ny;
}

int64_t V99X8::command_byte_block(int32_t command) {
    const bool left = reg[R_ARG] & ARG_DIX;
    const bool up = reg[R_ARG] & ARG_DIY;
    int32_t dx = reg_pair(R_DX) & x_mask;
    const int32_t dy = reg_pair(R_DY) & y_mask;
    int32_t sx = 0, sy = 0;
    int32_t nx = count_x();
    const int32_t ny_asked = count_y();
    if (command == HMMM) {
        sx = reg_pair(R_SX) & x_mask;
        sy = reg_pair(R_SY) & y_mask;
    } else if (command == YMMM) {
        // From DX to the edge it points to.
        sx = dx;
        sy = reg_pair(R_SY) & y_mask;
        nx = left ? dx : 512;
    }
    if (left) {
        sx -= nx;
        dx -= nx;
    }
    sx = std::max(sx, 0);
    nx = std::min(nx, x_mask - sx + 1);
    dx = std::max(dx, 0);
    nx = std::min(nx, x_mask - dx + 1);
    int32_t ny = ny_asked;
    if (!up) ny = std::min({ny, y_mask - sy + 1, y_mask - dy + 1});
    else if (command == HMMV) ny = std::min(ny, dy + 1);  // a fill has no source rows to run out of
    else ny = std::min({ny, sy + 1, dy + 1});

    const int32_t step = up ? -1 : 1;
    const int32_t count = nx >> x_shift;
    uint8_t* v = vram.get();
    const uint8_t fill = reg[R_CLR];
    for (int32_t r = 0; r < ny; ++r) {
        const int32_t to = ((dy + step * r) << y_shift) + (dx >> x_shift);
        uint8_t* dst = v + to;
        if (count > 0) {
            touch_vram(to);
            touch_vram(to + count - 1);  // a row spans at most two blocks
        }
        if (command == HMMV) {
            std::fill_n(dst, count, fill);
        } else {
            const uint8_t* src = v + ((sy + step * r) << y_shift) + (sx >> x_shift);
            for (int32_t i = 0; i < count; ++i) dst[i] = src[i];  // lowest address first
        }
    }
    set_reg_pair(R_SY, sy + step * ny);
    set_reg_pair(R_DY, dy + step * ny);
    if (ny < ny_asked) set_reg_pair(R_NY, ny_asked - ny);
    return static_cast<int64_t>(std::max(count, 0)) * ny;
}

// CPU transfers ------------------------------------------------------------------

// The CPU transfers step DX (SX) by one dot or byte towards DIX and the rows
// by one towards DIY; a row ends after NX dots, the block after NY rows.
void V99X8::start_transfer(int32_t x, int32_t y, int32_t unit) {
    const int32_t nx = count_x();
    transfer_step_x = (reg[R_ARG] & ARG_DIX) ? -unit : unit;
    transfer_step_y = (reg[R_ARG] & ARG_DIY) ? -1 : 1;
    transfer_x = transfer_start_x = x;
    transfer_y = transfer_start_y = y;
    transfer_end_x = transfer_start_x + (transfer_step_x > 0 ? nx : -nx);
    transfer_end_y = transfer_start_y + transfer_step_y * count_y();
}

// Moves to the next dot or byte; false after the last.
bool V99X8::transfer_step() {
    transfer_x += transfer_step_x;
    if (transfer_step_x > 0 ? transfer_x < transfer_end_x : transfer_x > transfer_end_x) return true;
    transfer_x = transfer_start_x;
    transfer_y += transfer_step_y;
    if (transfer_y != transfer_end_y) return true;
    status[2] &= 0xFE;
    return false;
}

void V99X8::command_lmmc_start() {
    start_transfer(reg_pair(R_DX) & x_mask, reg_pair(R_DY) & y_mask, 1);
    lmmc_byte(reg[R_CLR]);
}

void V99X8::lmmc_byte(uint32_t value) {
    write_pixel(transfer_x, transfer_y, value);
    transfer_step();
}

void V99X8::command_lmcm_start() {
    start_transfer(reg_pair(R_SX) & x_mask, reg_pair(R_SY) & y_mask, 1);
    status[7] = static_cast<uint8_t>(read_pixel(transfer_x, transfer_y));
}

void V99X8::lmcm_read() {
    if (transfer_step()) status[7] = static_cast<uint8_t>(read_pixel(transfer_x, transfer_y));
}

void V99X8::command_hmmc_start() {
    start_transfer(reg_pair(R_DX) & x_mask & ~1, reg_pair(R_DY) & y_mask, 1 << x_shift);
    // The byte rows are whole: DX and DX + NX both rounded down to even.
    const int32_t dx = reg_pair(R_DX) & x_mask;
    const int32_t nx = count_x();
    transfer_end_x = transfer_step_x > 0 ? (dx + nx) & ~1 : (dx - nx) & ~1;
    hmmc_byte(reg[R_CLR]);
}

void V99X8::hmmc_byte(uint32_t value) {
    if (transfer_x >= 0 && transfer_x <= x_mask) {
        const int32_t address = ((transfer_y & y_mask) << y_shift) + (transfer_x >> x_shift);
        touch_vram(address);
        vram[address] = static_cast<uint8_t>(value);
    }
    transfer_step();
}
