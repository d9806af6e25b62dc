// V99X8 command engine, started through the indirect register port.
#include <algorithm>
#include <string>
#include <vector>

#include "vdp_fixture.h"

namespace vdp_test {
namespace {

// Bits of the argument byte (R#45): DIX steps left, DIY steps up, MAJ makes y the long axis of a
// line, and NEQ searches for a pixel that differs from the colour.
constexpr uint8_t DIX = 0x04, DIY = 0x08, MAJ = 0x01, NEQ = 0x02;
// Command codes use the high nibble of R#46, which leaves the low nibble free for a logical
// operation, as in LMMV | 2.
constexpr uint8_t POINT = 0x40, PSET = 0x50, SRCH = 0x60, LINE = 0x70, LMMV = 0x80, LMMM = 0x90;
constexpr uint8_t LMCM = 0xA0, LMMC = 0xB0, HMMV = 0xC0, HMMM = 0xD0, YMMM = 0xE0, HMMC = 0xF0;
// Values for R#0 that select the display mode while the mode bits of R#1 are 0.
constexpr uint32_t G4 = 0x06, G5 = 0x08, G7 = 0x0E, G1 = 0x00;

// The fields stand in register order: six coordinate pairs for R#32-R#43, then R#44, R#45 and
// R#46. Designated initializers must keep this order, and fields left out are 0.
struct Cmd {
    int32_t sx = 0, sy = 0, dx = 0, dy = 0, nx = 0, ny = 0;
    uint8_t clr = 0, arg = 0, cmd = 0;
};

struct Commands : VdpFixture {
    // Initialised after the VdpFixture base, so vdp already exists here.
    uint8_t* v = vdp->vram_data();

    Commands() {
        // Many tests count nonzero bytes to find stray writes, so memory has to start out as zero.
        fill(0, V99X8::vram_size, 0x00);
        screen(G4);
    }
    void screen(uint32_t r0) {
        set_reg(0, r0);
        in(0x98);  // let the mode change take effect
    }
    // R#32-R#46 in one burst, as a program does with auto-increment.
    void run(const Cmd& c) {
        // Bit 7 of R#17 is clear, so the number advances after each write to 0x9B. R#46 comes last
        // because writing it starts the command, which needs its operands in place.
        set_reg(17, 32);
        for (int32_t w : {c.sx, c.sy, c.dx, c.dy, c.nx, c.ny}) {
            // Low byte first: 1020 goes out as 0xFC, 0x03.
            out(0x9B, static_cast<uint32_t>(w) & 0xFF);
            out(0x9B, (static_cast<uint32_t>(w) >> 8) & 0xFF);
        }
        out(0x9B, c.clr);
        out(0x9B, c.arg);
        out(0x9B, c.cmd);
    }
    bool busy() { return read_status(2) & 1; }
    // Scan lines until S#2 bit 0 clears.
    int32_t busy_lines() {
        int32_t n = 0;
        // The limit keeps a command that never finishes, such as a transfer waiting for the CPU,
        // from hanging the test.
        while (busy() && n < 5000) {
            vdp->on_line(240, 228);
            ++n;
        }
        return n;
    }
    int32_t reg_pair(int32_t low) const { return vdp->reg[low] | vdp->reg[low + 1] << 8; }
    uint32_t g4_pixel(int32_t x, int32_t y) const {
        // GRAPHIC4 packs two pixels in a byte and 128 bytes in a row, with the even pixel in the
        // high nibble.
        const uint8_t b = v[y * 128 + x / 2];
        return (x & 1) ? (b & 15) : (b >> 4);
    }
};

TEST_F(Commands, HmmvFillsWholeBytesAndWritesBackTheRows) {
    // DX 10 is byte 5 and NX 20 is 10 bytes, so bytes 5-14 of rows 5-104 are filled. Memory is
    // checked with no scan line run in between: the result must be there at once, and only the
    // busy flag takes time.
    run({.dx = 10, .dy = 5, .nx = 20, .ny = 100, .clr = 0x35, .cmd = HMMV});
    EXPECT_EQ(v[5 * 128 + 4], 0x00);
    for (int32_t b = 5; b < 15; ++b) EXPECT_EQ(v[5 * 128 + b], 0x35) << b;
    EXPECT_EQ(v[5 * 128 + 15], 0x00);
    EXPECT_EQ(v[104 * 128 + 14], 0x35);
    EXPECT_EQ(v[105 * 128 + 10], 0x00);
    EXPECT_EQ(v[4 * 128 + 10], 0x00);
    EXPECT_EQ(reg_pair(38), 105);
    EXPECT_EQ(reg_pair(34), 100);  // SY counts from 0
    EXPECT_EQ(reg_pair(42), 100);  // all rows done: NY is left alone
}

// CE lasts the units a command took times the chip's master cycles per unit
// (display off / on / on with sprites), a sixth of that in Z80 clocks.
TEST_F(Commands, BusyTimeFollowsTheCommandSpeeds) {
    struct Case {
        const char* name;
        uint32_t mode, r1, r8;
        Cmd cmd;
        int32_t clocks;
    };
    const Case cases[] = {
        {"HMMV GRAPHIC4: 10 bytes x 100", G4, 0, 0, {.dx = 10, .nx = 20, .ny = 100, .cmd = HMMV}, 1000 * 40 / 6},
        {"HMMV GRAPHIC5: 5 bytes x 100", G5, 0, 0, {.nx = 20, .ny = 100, .cmd = HMMV}, 500 * 40 / 6},
        {"HMMV GRAPHIC7", G7, 0, 0, {.nx = 20, .ny = 100, .cmd = HMMV}, 2000 * 40 / 6},
        {"HMMV display on", G7, 0x40, 0x02, {.nx = 20, .ny = 100, .cmd = HMMV}, 2000 * 56 / 6},
        {"HMMV display and sprites on", G7, 0x40, 0x00, {.nx = 20, .ny = 100, .cmd = HMMV}, 2000 * 66 / 6},
        {"HMMV NX 0 = 512, cut to the line", G4, 0, 0, {.nx = 0, .ny = 1, .cmd = HMMV}, 128 * 40 / 6},
        {"LMMV", G4, 0, 0, {.nx = 100, .ny = 10, .cmd = LMMV}, 1000 * 76 / 6},
        {"LMMM", G4, 0, 0, {.nx = 100, .ny = 10, .cmd = LMMM}, 1000 * 88 / 6},
        {"HMMM", G4, 0, 0, {.nx = 100, .ny = 10, .cmd = HMMM}, 500 * 76 / 6},
        {"YMMM right: DX 56 to the edge", G4, 0, 0, {.dx = 56, .ny = 10, .cmd = YMMM}, 1000 * 62 / 6},
        {"YMMM left: DX 56 to 0", G4, 0, 0, {.dx = 56, .ny = 10, .arg = DIX, .cmd = YMMM}, 280 * 62 / 6},
        {"LINE: 201 dots", G4, 0x40, 0x00, {.nx = 200, .ny = 100, .cmd = LINE}, 201 * 104 / 6},
        {"SRCH to the right edge", G4, 0, 0, {.sx = 56, .clr = 5, .cmd = SRCH}, 200 * 56 / 6},
        {"PSET", G4, 0, 0, {.cmd = PSET}, 40 / 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen(c.mode);
        set_reg(1, c.r1);
        set_reg(8, c.r8);
        run(c.cmd);
        EXPECT_EQ(busy_lines(), (c.clocks + 227) / 228);
    }
}

// The operation is the low nibble of the command byte. Codes 8-12 act like 0-4 except that colour
// 0 leaves the pixel alone. NOT inverts the colour, not the old pixel: colour 3 gives 0xC.
TEST_F(Commands, LogicalOperationsTouchOnlyTheirPixel) {
    struct Case {
        uint32_t mode;
        int32_t x;
        uint8_t before, clr, op, after;
    };
    const Case cases[] = {
        // GRAPHIC4, odd pixel of 0x5A
        {G4, 1, 0x5A, 0x03, 0, 0x53},
        {G4, 1, 0x5A, 0x13, 0, 0x53},  // IMP, colour masked to 4 bits
        {G4, 1, 0x5A, 0x03, 1, 0x52},
        {G4, 1, 0x5A, 0x05, 2, 0x5F},  // AND, OR
        {G4, 1, 0x5A, 0x0F, 3, 0x55},
        {G4, 1, 0x5A, 0x03, 4, 0x5C},  // XOR, NOT
        {G4, 1, 0x5A, 0x00, 8, 0x5A},
        {G4, 1, 0x5A, 0x03, 8, 0x53},  // TIMP
        {G4, 1, 0x5A, 0x00, 9, 0x5A},
        {G4, 1, 0x5A, 0x05, 10, 0x5F},  // TAND, TOR
        {G4, 1, 0x5A, 0x00, 11, 0x5A},
        {G4, 1, 0x5A, 0x00, 12, 0x5A},  // TXOR, TNOT with 0
        {G4, 1, 0x5A, 0x03, 12, 0x5C},
        {G4, 1, 0x5A, 0x03, 5, 0x5A},  // TNOT, no-op codes
        {G4, 1, 0x5A, 0x03, 15, 0x5A},
        {G4, 0, 0x5A, 0x03, 4, 0xCA},  // even pixel: high nibble
        // GRAPHIC5, four 2-bit pixels
        {G5, 2, 0xFF, 0x00, 0, 0xF3},
        {G5, 0, 0x00, 0x07, 0, 0xC0},
        // GRAPHIC7, whole bytes
        {G7, 0, 0x5A, 0x0F, 3, 0x55},
        {G7, 0, 0x5A, 0x00, 4, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + " x " + std::to_string(c.x));
        screen(c.mode);
        v[0] = c.before;
        run({.dx = c.x, .clr = c.clr, .cmd = static_cast<uint8_t>(PSET | c.op)});
        EXPECT_EQ(v[0], c.after);
    }
}

// NX is the length along the major axis and NY along the minor one, whichever axis MAJ picks. NX 4
// gives five pixels, while NX 0 is expected to give two.
TEST_F(Commands, LineDrawsMajorLengthPlusOnePixels) {
    screen(G7);
    struct Case {
        const char* name;
        int32_t nx, ny;
        uint8_t arg;
        std::vector<std::pair<int32_t, int32_t>> pixels;
    };
    const Case cases[] = {
        {"NX 0", 0, 0, 0, {{10, 10}, {11, 10}}},
        {"x major", 4, 2, 0, {{10, 10}, {11, 10}, {12, 11}, {13, 11}, {14, 12}}},
        {"y major, left and up", 2, 1, MAJ | DIX | DIY, {{10, 10}, {10, 9}, {9, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's line. The 32 rows of 256 bytes cleared here hold all the
        // lines drawn, so the count below catches stray pixels.
        fill(0, 0x2000, 0x00);
        run({.dx = 10, .dy = 10, .nx = c.nx, .ny = c.ny, .clr = 0x77, .arg = c.arg, .cmd = LINE});
        int32_t set = 0;
        for (int32_t i = 0; i < 0x2000; ++i) set += v[i] != 0;
        EXPECT_EQ(set, static_cast<int32_t>(c.pixels.size()));
        for (auto [x, y] : c.pixels) EXPECT_EQ(v[y * 256 + x], 0x77) << x << "," << y;
    }
}

TEST_F(Commands, SearchStopsAtTheScreenEdge) {
    v[5 * 128 + 0] = 0x07;    // pixel 1 = 7, pixel 0 = 0
    v[5 * 128 + 127] = 0x07;  // pixel 255 = 7
    // Starting at x = 0 and moving left, the search has to end there; wrapping round would find
    // the 7 at pixel 255.
    run({.sy = 5, .clr = 7, .arg = DIX, .cmd = SRCH});
    EXPECT_EQ(read_status(2) & 0x10, 0u);  // only x = 0 was examined
    run({.sy = 5, .clr = 7, .cmd = SRCH});
    EXPECT_EQ(read_status(2) & 0x10, 0x10u);
    EXPECT_EQ(read_status(8), 1u);
    // The border x is split over S#8 and S#9. The unused upper bits of S#9 read as 1, so a high
    // part of 0 reads 0xFC and 1 reads 0xFD.
    EXPECT_EQ(read_status(9), 0xFCu);
    run({.sx = 1, .sy = 5, .clr = 7, .arg = NEQ, .cmd = SRCH});
    EXPECT_EQ(read_status(8), 2u);  // first pixel that differs

    // 512-wide mode: the high bit goes to S#9, which R#15 = 12 reads as 9.
    screen(G5);
    // Four pixels a byte: 301 / 4 is byte 75, remainder 1, which is bits 5-4.
    v[7 * 128 + 75] = 0x10;  // pixel 301 = 1
    run({.sx = 100, .sy = 7, .clr = 1, .cmd = SRCH});
    EXPECT_EQ(read_status(8), 301u & 0xFF);
    EXPECT_EQ(read_status(12), 0xFDu);
}

TEST_F(Commands, HmmmClipsAtTheLastRowAndLeavesTheRest) {
    for (int32_t r = 0; r < 10; ++r) std::fill_n(v + r * 128, 128, static_cast<uint8_t>(r + 1));
    // Rows 1020-1023 are the four that fit. The copy then stops instead of wrapping onto its own
    // source, so NY keeps 10 - 4 = 6 and DY stands at 1024.
    run({.dy = 1020, .nx = 256, .ny = 10, .cmd = HMMM});
    for (int32_t r = 0; r < 4; ++r) EXPECT_EQ(v[(1020 + r) * 128 + 64], r + 1);
    EXPECT_EQ(v[9 * 128], 10);  // the source stays
    EXPECT_EQ(reg_pair(42), 6);
    EXPECT_EQ(reg_pair(38), 1024);
    EXPECT_EQ(reg_pair(34), 4);
}

TEST_F(Commands, ByteCopiesClipLeftwardAndYmmmTakesTheRestOfTheLine) {
    std::fill_n(v, 128, 0x11);
    // Leftward HMMM: the block lies left of SX and DX.
    run({.sx = 100, .sy = 0, .dx = 40, .dy = 2, .nx = 20, .ny = 1, .arg = DIX, .cmd = HMMM});
    // DX 40 is byte 20, which is itself left out: the 10 bytes written are 10-19. The leftward
    // LMMV further down does include the pixel at DX.
    EXPECT_EQ(v[2 * 128 + 9], 0x00);
    EXPECT_EQ(v[2 * 128 + 10], 0x11);
    EXPECT_EQ(v[2 * 128 + 19], 0x11);
    EXPECT_EQ(v[2 * 128 + 20], 0x00);
    // YMMM from DX to the right edge.
    run({.sy = 0, .dx = 200, .dy = 3, .ny = 1, .cmd = YMMM});
    EXPECT_EQ(v[3 * 128 + 99], 0x00);
    EXPECT_EQ(v[3 * 128 + 100], 0x11);
    EXPECT_EQ(v[3 * 128 + 127], 0x11);
    EXPECT_EQ(v[4 * 128 + 0], 0x00);
}

TEST_F(Commands, UpwardHmmvFillsTowardsRowZero) {
    run({.dx = 0, .dy = 5, .nx = 4, .ny = 3, .clr = 0xAB, .arg = DIY, .cmd = HMMV});
    for (int32_t r : {3, 4, 5}) EXPECT_EQ(v[r * 128], 0xAB) << r;
    EXPECT_EQ(v[2 * 128], 0x00);
    EXPECT_EQ(v[6 * 128], 0x00);
    EXPECT_EQ(reg_pair(38), 2);
    EXPECT_EQ(reg_pair(34), 0xFFFD);  // 0 - 3 rows
    // Rows 1 and 0 are filled before the top edge stops the command, leaving 5 - 2 = 3 in NY.
    run({.dx = 0, .dy = 1, .nx = 4, .ny = 5, .clr = 0xCD, .arg = DIY, .cmd = HMMV});
    EXPECT_EQ(v[0], 0xCD);
    EXPECT_EQ(v[128], 0xCD);
    EXPECT_EQ(reg_pair(42), 3);
}

TEST_F(Commands, LogicalBlocksStepPixelsAndWriteBackTheRows) {
    // LMMV leftward and upward with TIMP-free OR.
    run({.dx = 5, .dy = 10, .nx = 3, .ny = 2, .clr = 0x3, .arg = DIX | DIY, .cmd = LMMV | 2});
    for (int32_t y : {9, 10})
        for (int32_t x : {3, 4, 5}) EXPECT_EQ(g4_pixel(x, y), 3u) << x << "," << y;
    EXPECT_EQ(g4_pixel(6, 10), 0u);
    EXPECT_EQ(g4_pixel(2, 10), 0u);
    EXPECT_EQ(g4_pixel(5, 8), 0u);
    EXPECT_EQ(reg_pair(38), 8);
    // LMMV counts NY down to 0, unlike a completed HMMV, which leaves it as written.
    EXPECT_EQ(reg_pair(42), 0);

    // LMMM with TIMP: colour 0 of the source leaves the destination.
    v[20 * 128] = 0x50;  // pixels 5, 0
    v[30 * 128] = 0x99;
    run({.sx = 0, .sy = 20, .dx = 0, .dy = 30, .nx = 2, .ny = 1, .cmd = LMMM | 8});
    // Source pixel 0 is 5 and replaces a 9; source pixel 1 is 0, so TIMP keeps the other 9.
    EXPECT_EQ(v[30 * 128], 0x59);
    EXPECT_EQ(reg_pair(34), 21);
    EXPECT_EQ(reg_pair(38), 31);
}

TEST_F(Commands, PointAndLmcmDeliverDotsThroughS7) {
    v[7 * 128 + 1] = 0x0C;  // pixel (3, 7)
    run({.sx = 3, .sy = 7, .cmd = POINT});
    EXPECT_EQ(read_status(7), 0x0Cu);
    // LMCM leftward and upward from (5, 8): a 3 x 2 block, one dot a read.
    for (int32_t i = 0; i < 6; ++i) v[(7 + i / 3) * 128 + (3 + i % 3) / 2] = 0;
    v[8 * 128 + 2] = 0x12;  // (4, 8) = 1, (5, 8) = 2
    v[8 * 128 + 1] = 0x30;  // (2, 8)... not in the block: (3, 8) = 0
    v[7 * 128 + 2] = 0x45;
    v[7 * 128 + 1] = 0x06;  // (3, 7) = 6
    run({.sx = 5, .sy = 8, .nx = 3, .ny = 2, .arg = DIX | DIY, .cmd = LMCM});
    std::vector<uint32_t> dots;
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_TRUE(busy());
        EXPECT_EQ(read_status(2) & 0x80, 0x80u);  // TR: a dot is ready
        dots.push_back(read_status(7));
    }
    EXPECT_EQ(dots, (std::vector<uint32_t>{2, 1, 0, 5, 4, 6}));
    EXPECT_FALSE(busy());
}

TEST_F(Commands, CpuTransfersTakeOneBytePerR44Write) {
    // The colour in R#44 at the start is the first pixel, so a 3 by 2 block needs five more
    // writes: 2 to 5 keep it busy and 6 ends it.
    run({.dx = 3, .dy = 2, .nx = 3, .ny = 2, .clr = 1, .cmd = LMMC});
    for (uint32_t c = 2; c <= 5; ++c) {
        EXPECT_TRUE(busy());
        set_reg(44, c);
    }
    EXPECT_TRUE(busy());
    set_reg(44, 6);
    EXPECT_FALSE(busy());
    set_reg(44, 9);  // after the last pixel R#44 is a plain register
    const uint32_t expected[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(g4_pixel(3 + x, 2 + y), expected[y][x]);
    EXPECT_EQ(g4_pixel(6, 2), 0u);

    // HMMC in GRAPHIC7 still rounds x down to even: DX 5, NX 3 covers 4-7.
    screen(G7);
    run({.dx = 5, .dy = 1, .nx = 3, .ny = 2, .clr = 0x10, .cmd = HMMC});
    // Two rows of four bytes make eight: 0x10 came with the command and seven follow.
    for (uint32_t b = 0x11; b < 0x18; ++b) set_reg(44, b);
    EXPECT_FALSE(busy());
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(v[256 + 4 + i], 0x10 + i);
        EXPECT_EQ(v[512 + 4 + i], 0x14 + i);
    }
    EXPECT_EQ(v[256 + 8], 0x00);

    // HMMC steps a byte at a time: 2 pixels in GRAPHIC4, 4 in GRAPHIC5.
    struct Case {
        uint32_t mode;
        int32_t dx, nx;
        int32_t bytes[3];  // the three bytes of row 1
    };
    // GRAPHIC4 pixels 3-7 touch bytes 1-3, GRAPHIC5 pixels 3-11 touch bytes 0-2. Row 1 starts at
    // 128, which gives the offsets listed.
    for (const Case c : {Case{G4, 3, 5, {129, 130, 131}}, Case{G5, 3, 9, {128, 129, 130}}}) {
        SCOPED_TRACE(c.mode);
        std::fill_n(v, 0x1000, 0x00);
        screen(c.mode);
        run({.dx = c.dx, .dy = 1, .nx = c.nx, .ny = 2, .clr = 0x21, .cmd = HMMC});
        for (uint32_t b = 0x22; b <= 0x26; ++b) set_reg(44, b);
        EXPECT_FALSE(busy());
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(v[c.bytes[i]], 0x21 + i);
            EXPECT_EQ(v[c.bytes[i] + 128], 0x24 + i);
        }
        int32_t set = 0;
        for (int32_t i = 0; i < 0x1000; ++i) set += v[i] != 0;
        EXPECT_EQ(set, 6);
    }
}

TEST_F(Commands, CpuTransfersGoTowardsDixAndDiy) {
    // LMMC from (5, 3) leftward and upward: rows 3 then 2, dots 5, 4, 3.
    run({.dx = 5, .dy = 3, .nx = 3, .ny = 2, .clr = 1, .arg = DIX | DIY, .cmd = LMMC});
    for (uint32_t c = 2; c <= 6; ++c) set_reg(44, c);
    EXPECT_FALSE(busy());
    const uint32_t expected[2][3] = {{6, 5, 4}, {3, 2, 1}};  // rows 2 and 3, dots 3-5
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(g4_pixel(3 + x, 2 + y), expected[y][x]) << x << "," << y;
    EXPECT_EQ(g4_pixel(6, 3), 0u);
    EXPECT_EQ(g4_pixel(5, 4), 0u);

    // HMMC in GRAPHIC7 upward from row 9, then leftward from byte 21.
    screen(G7);
    run({.dx = 20, .dy = 9, .nx = 2, .ny = 2, .clr = 0x30, .arg = DIY, .cmd = HMMC});
    for (uint32_t b = 0x31; b <= 0x33; ++b) set_reg(44, b);
    EXPECT_FALSE(busy());
    EXPECT_EQ(std::vector<uint8_t>(v + 9 * 256 + 20, v + 9 * 256 + 22), (std::vector<uint8_t>{0x30, 0x31}));
    EXPECT_EQ(std::vector<uint8_t>(v + 8 * 256 + 20, v + 8 * 256 + 22), (std::vector<uint8_t>{0x32, 0x33}));
    run({.dx = 21, .dy = 12, .nx = 4, .ny = 1, .clr = 0x40, .arg = DIX, .cmd = HMMC});
    for (uint32_t b = 0x41; b <= 0x43; ++b) set_reg(44, b);
    EXPECT_FALSE(busy());
    // DX rounds down to 20: bytes 20, 19, 18, 17.
    EXPECT_EQ(std::vector<uint8_t>(v + 12 * 256 + 16, v + 12 * 256 + 22),
              (std::vector<uint8_t>{0x00, 0x43, 0x42, 0x41, 0x40, 0x00}));
}

TEST_F(Commands, StopEndsATransfer) {
    run({.dx = 0, .dy = 0, .nx = 4, .ny = 4, .clr = 0x0F, .cmd = LMMC});
    EXPECT_TRUE(busy());
    // Command code 0 stops the engine with 15 of the 16 pixels outstanding. The R#44 write after
    // it must not draw pixel 1.
    set_reg(46, 0x00);
    EXPECT_FALSE(busy());
    set_reg(44, 0x0F);
    EXPECT_EQ(g4_pixel(1, 0), 0u);
}

TEST_F(Commands, EachModeAddressesItsPixelsAndWrapsItsRows) {
    struct Case {
        const char* mode;
        uint32_t r0, r1, r25;
        int32_t dx, dy;  // as written: coordinates past the screen are masked
        uint8_t clr;
        int32_t offset;  // byte changed, -1 = none (no commands in this mode)
        uint8_t value;
    };
    // Coordinates wrap by masking: in GRAPHIC5, x 513 becomes 1 and y 1026 becomes 2, so the byte
    // is 2 * 128 and colour 2 sits in bits 5-4, giving 0x20. GRAPHIC6 and GRAPHIC7 have 256-byte
    // rows and wrap y at 512.
    const Case cases[] = {
        {"GRAPHIC4 last pixel", G4, 0, 0, 255, 1023, 0x0B, 0x1FFFF, 0x0B},
        {"GRAPHIC4 row past 1023", G4, 0, 0, 254, 1024 + 3, 0x0C, 3 * 128 + 127, 0xC0},
        {"GRAPHIC5 last pixel", G5, 0, 0, 511, 1023, 0x03, 0x1FFFF, 0x03},
        {"GRAPHIC5 row past 1023", G5, 0, 0, 512 + 1, 1024 + 2, 0x02, 2 * 128, 0x20},
        {"GRAPHIC6 last pixel", 0x0A, 0, 0, 511, 511, 0x0B, 0x1FFFF, 0x0B},
        {"GRAPHIC6 row past 511", 0x0A, 0, 0, 510, 512 + 1, 0x0C, 256 + 255, 0xC0},
        {"GRAPHIC7 last pixel", G7, 0, 0, 255, 511, 0x5A, 0x1FFFF, 0x5A},
        {"GRAPHIC7 past both edges", G7, 0, 0, 256 + 4, 512 + 1, 0x33, 256 + 4, 0x33},
        {"GRAPHIC7_YJK", G7, 0, 0x08, 256 + 4, 512 + 1, 0x33, 256 + 4, 0x33},
        {"GRAPHIC3", 0x04, 0, 0, 4, 1, 0x33, -1, 0},
        {"TEXT2", 0x04, 0x10, 0, 4, 1, 0x33, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::fill_n(v, V99X8::vram_size, 0x00);
        set_reg(25, c.r25);
        set_reg(1, c.r1);
        screen(c.r0);
        run({.dx = c.dx, .dy = c.dy, .clr = c.clr, .cmd = PSET});
        // Counting over all of video RAM shows that no second byte changed, wherever it might lie.
        int32_t changed = 0;
        for (int32_t i = 0; i < V99X8::vram_size; ++i) changed += v[i] != 0;
        EXPECT_EQ(changed, c.offset < 0 ? 0 : 1);
        if (c.offset >= 0) {
            EXPECT_EQ(v[c.offset], c.value);
        }
    }
}

TEST_F(Commands, NonBitmapModesIgnoreCommands) {
    screen(G1);
    run({.nx = 16, .ny = 16, .clr = 0x55, .cmd = HMMV});
    EXPECT_FALSE(busy());
    EXPECT_EQ(v[0], 0x00);
    // The command is ignored, but R#46 still stores the value written.
    EXPECT_EQ(vdp->reg[46], HMMV);
}

TEST_F(Commands, StepsPastTheScreenStayInsideVideoRam) {
    // LMMV running off the right edge of the last row: pixels past x 255 are
    // dropped, rows wrap to the top of video RAM.
    run({.dx = 250, .dy = 1023, .nx = 512, .ny = 3, .clr = 9, .cmd = LMMV});
    for (int32_t row : {1023, 0, 1}) {
        EXPECT_EQ(v[row * 128 + 124], 0x00) << row;
        EXPECT_EQ(v[row * 128 + 125], 0x99) << row;
        EXPECT_EQ(v[row * 128 + 127], 0x99) << row;
    }
    EXPECT_EQ(v[2 * 128 + 125], 0x00);
    EXPECT_EQ(v[128], 0x00);  // no bleed into the next row's start

    // LMMM leftward past x 0 copies what is on screen and skips the rest.
    std::fill_n(v + 40 * 128, 2, 0x77);
    // Pixels 2, 1 and 0 are copied and the other seven fall off the left edge. Pixel 3 lies right
    // of DX, so byte 1 becomes 0x70, not 0x77.
    run({.sx = 2, .sy = 40, .dx = 2, .dy = 41, .nx = 10, .ny = 1, .arg = DIX, .cmd = LMMM});
    EXPECT_EQ(v[41 * 128], 0x77);
    EXPECT_EQ(v[41 * 128 + 1], 0x70);
    EXPECT_EQ(v[40 * 128 + 127], 0x00);

    // A GRAPHIC7 LINE leaving the screen at the left.
    screen(G7);
    // Of the six pixels, x = 1 and x = 0 are on screen. The rest must not reach the end of row 99,
    // which is the byte just before row 100.
    run({.dx = 1, .dy = 100, .nx = 5, .ny = 0, .clr = 0x44, .arg = DIX, .cmd = LINE});
    EXPECT_EQ(v[100 * 256 + 0], 0x44);
    EXPECT_EQ(v[99 * 256 + 255], 0x00);
}

}  // namespace
}  // namespace vdp_test
