// V99X8 sprites: visibility, limits per line, priority and the S#0 sprite
// flags in both sprite modes.
#include <vector>

#include "vdp_fixture.h"

namespace vdp_test {
namespace {

// Builds small sprite scenes in video memory and checks them in the finished host picture or in
// the status register. A mode helper has to run first: besides the registers it sets the table
// bases that pattern() and sprite() add their offsets to, and these are 0 until then. A test then
// writes patterns and attributes through the ports, runs a frame and compares.
struct Sprites : VdpFixture {
    uint32_t attributes = 0, colours = 0, patterns = 0;
    bool mode2 = false;

    Sprites() {
        // With zeroed memory GRAPHIC1 and GRAPHIC4 show the backdrop, which both mode helpers set
        // to colour 1, black. An expected BLACK pixel therefore means that no sprite was drawn
        // there.
        fill(0, V99X8::vram_size, 0x00);
        run_frame();
    }
    // Sprite mode 1 in GRAPHIC1: attributes 0x1B00, patterns 0x3800.
    void mode1_screen() {
        set_reg(0, 0x00);
        set_reg(1, 0x40);
        set_reg(2, 0x06);
        set_reg(3, 0x80);
        // Register 5 counts in units of 0x80 and register 6 in units of 0x800: 0x36 * 0x80 =
        // 0x1B00 and 7 * 0x800 = 0x3800. The bases stored below must agree with them, or sprite()
        // writes where the chip does not look.
        set_reg(5, 0x36);
        set_reg(6, 0x07);
        set_reg(7, 0x01);
        // Bit 7 selects 212 lines, which at() relies on when it maps display line d to scan line d
        // + 7.
        set_reg(9, 0x80);
        attributes = 0x1B00;
        patterns = 0x3800;
        mode2 = false;
    }
    // Sprite mode 2: colours 0xFC00, attributes 0xFE00, patterns 0xF800.
    void mode2_screen(uint32_t r0) {
        set_reg(0, r0);
        set_reg(1, 0x40);
        set_reg(2, 0x1F);
        // Register 11 supplies the address bits above register 5: 0x8000 + 0xF8 * 0x80 = 0xFC00.
        // The colour table starts there and the attributes follow 512 bytes later.
        set_reg(5, 0xF8);
        set_reg(6, 0x1F);
        set_reg(11, 0x01);
        set_reg(7, 0x01);
        // Bit 1 of this register turns sprites off, so a test that wants them off has to write it
        // after this call.
        set_reg(8, 0x00);
        set_reg(9, 0x80);
        colours = 0xFC00;
        attributes = 0xFE00;
        patterns = 0xF800;
        mode2 = true;
    }
    // Bit 7 of a row is its leftmost dot. Rows left out of the list keep what memory held, which
    // is 0 after a fill.
    void pattern(uint32_t number, std::initializer_list<uint8_t> rows) { poke(patterns + number * 8, rows); }
    // Mode 1: colour is the attribute byte; mode 2: the colour byte of every row.
    void sprite(int32_t j, uint8_t y, uint8_t x, uint8_t number, uint8_t colour) {
        const uint32_t a = attributes + static_cast<uint32_t>(j) * 4;
        // Mode 2 ignores colour here and reads one colour byte per row from its own table, 16
        // bytes to a sprite. Sprite 3 thus has its entry at 0xFE0C and its colours at 0xFC30 to
        // 0xFC3F.
        poke(a, {y, x, number, static_cast<uint8_t>(mode2 ? 0 : colour)});
        if (mode2) fill(colours + static_cast<uint32_t>(j) * 16, 16, colour);
    }
    // Host colour of 256-wide pixel x on display line d.
    uint32_t px(int32_t x, int32_t d) const { return at(14 + 2 * x, d); }
};

TEST_F(Sprites, Mode1SpriteYIsTheLineAboveAnd208EndsTheTable) {
    mode1_screen();
    pattern(0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    sprite(0, 0, 10, 0, 15);
    sprite(1, 208, 0, 0, 15);
    sprite(2, 50, 100, 0, 8);
    run_frame();
    EXPECT_EQ(px(10, 0), BLACK);
    EXPECT_EQ(px(10, 1), WHITE);
    EXPECT_EQ(at(14 + 20 + 1, 1), WHITE);  // both cells of the pixel
    EXPECT_EQ(px(17, 8), WHITE);
    EXPECT_EQ(px(18, 8), BLACK);
    EXPECT_EQ(px(10, 9), BLACK);
    EXPECT_EQ(px(100, 51), BLACK);
}

TEST_F(Sprites, Mode1FourPerLineLowerNumberWinsAndEarlyClock) {
    mode1_screen();
    pattern(0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // Sprites 0 and 1 overlap on pixels 4 to 7, where the red one has to win, and blue appears
    // from pixel 8 on. The other three stand apart, so a missing one can only be due to the limit.
    const uint8_t xs[5] = {0, 4, 40, 60, 80};
    const uint8_t cs[5] = {8, 4, 15, 15, 15};
    for (int32_t j = 0; j < 5; ++j) sprite(j, 19, xs[j], 0, cs[j]);
    sprite(5, 99, 40, 0, 0x8F);  // early clock: 32 pixels to the left
    // Transparent sprites still take their places among the four.
    for (int32_t j = 6; j < 10; ++j) sprite(j, 59, 0, 0, 0);
    sprite(10, 59, 100, 0, 15);
    sprite(11, 208, 0, 0, 0);
    run_frame();
    EXPECT_EQ(px(4, 20), RED);
    EXPECT_EQ(px(8, 20), BLUE);
    EXPECT_EQ(px(40, 20), WHITE);
    EXPECT_EQ(px(60, 20), WHITE);
    EXPECT_EQ(px(80, 20), BLACK);  // the fifth sprite is not drawn
    // 0x8F is colour 15 with the early clock bit 7, so x = 40 is shown from 40 - 32 = 8.
    EXPECT_EQ(px(8, 100), WHITE);
    EXPECT_EQ(px(40, 100), BLACK);
    EXPECT_EQ(px(100, 60), BLACK);
}

TEST_F(Sprites, Mode1SixteenBySixteenUsesFourPatterns) {
    mode1_screen();
    set_reg(1, 0x42);
    // The low two bits of a 16x16 sprite's number are ignored, so 5 starts at pattern 4. Patterns
    // 4 and 5 form the left half and 6 and 7 the right half; 16 bytes past pattern 4 is row 0 of
    // pattern 6, whose last bit is dot 15, shown at 115.
    pattern(4, {0x80});
    poke(patterns + 4 * 8 + 16, {0x01});  // right half, row 0
    sprite(0, 29, 100, 5, 15);            // number 5 selects 4-7
    sprite(1, 208, 0, 0, 0);
    run_frame();
    EXPECT_EQ(px(100, 30), WHITE);
    EXPECT_EQ(px(101, 30), BLACK);
    EXPECT_EQ(px(115, 30), WHITE);
    EXPECT_EQ(px(100, 31), BLACK);
}

TEST_F(Sprites, MagnifiedSpritesShowEveryBitAsTwoByTwoDots) {
    mode1_screen();
    set_reg(1, 0x41);
    pattern(0, {0x80, 0x40, 0, 0, 0, 0, 0, 0x01});
    sprite(0, 9, 100, 0, 15);
    sprite(1, 9, 250, 0, 8);  // runs off the right edge
    sprite(2, 208, 0, 0, 0);
    run_frame();
    for (int32_t d : {10, 11}) {
        EXPECT_EQ(px(100, d), WHITE);
        EXPECT_EQ(px(101, d), WHITE);
        EXPECT_EQ(px(102, d), BLACK);
        EXPECT_EQ(px(250, d), RED);
        EXPECT_EQ(px(251, d), RED);
    }
    EXPECT_EQ(px(101, 12), BLACK);
    EXPECT_EQ(px(102, 12), WHITE);
    EXPECT_EQ(px(103, 13), WHITE);
    EXPECT_EQ(px(114, 25), WHITE);  // last row, last bit
    EXPECT_EQ(px(115, 25), WHITE);
    EXPECT_EQ(px(115, 26), BLACK);
}

TEST_F(Sprites, Mode2CombineEightPerLineAndTerminator) {
    mode2_screen(0x06);  // GRAPHIC4
    pattern(0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    sprite(0, 9, 0, 0, 0x4F);  // combine bit on the first sprite: nothing
    sprite(1, 19, 10, 0, 0x01);
    sprite(2, 19, 10, 0, 0x42);  // ORed onto sprite 1: colour 3
    // Without the combine bit the two overlapping sprites are not ORed: red keeps pixels 10 to 17,
    // and blue shows on 18 to 21 only.
    sprite(3, 29, 10, 0, 0x08);
    sprite(4, 29, 14, 0, 0x04);
    for (int32_t j = 5; j < 14; ++j) sprite(j, 39, static_cast<uint8_t>((j - 5) * 16), 0, 0x0F);
    sprite(14, 216, 0, 0, 0);
    sprite(15, 49, 0, 0, 0x0F);
    run_frame();
    EXPECT_EQ(px(0, 10), BLACK);
    EXPECT_EQ(px(10, 20), LT_GREEN);
    EXPECT_EQ(px(14, 30), RED);
    EXPECT_EQ(px(18, 30), BLUE);
    EXPECT_EQ(px(112, 40), WHITE);  // the eighth
    EXPECT_EQ(px(128, 40), BLACK);  // the ninth is not drawn
    EXPECT_EQ(px(0, 50), BLACK);    // behind the 216 terminator

    // The tables are left alone, so the pixel that was red a frame ago can only turn black through
    // this bit.
    set_reg(8, 0x02);  // sprites off
    run_frame();
    EXPECT_EQ(px(14, 30), BLACK);
}

TEST_F(Sprites, Mode2ColourByteOfEachRowAndTransparentSpritesCount) {
    mode2_screen(0x06);
    pattern(0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // Rows of sprite 0: white, red, then blue with the early clock bit.
    sprite(0, 9, 100, 0, 0x0F);
    // Must follow sprite(), which fills all 16 colour bytes. Rows 1 and 2 are changed here, and
    // 0x84 moves row 2 from 100 to 100 - 32 = 68 in colour 4.
    poke(colours + 1, {0x08, 0x84});
    // Eight transparent sprites fill line 40: the ninth is not drawn.
    for (int32_t j = 1; j < 9; ++j) sprite(j, 39, 0, 0, 0x00);
    sprite(9, 39, 200, 0, 0x0F);
    // A transparent sprite without the combine bit lets the next one combine.
    sprite(10, 59, 50, 0, 0x00);
    // 0x44 is the combine bit with colour 4. ORed with colour 0 of sprite 10 it stays 4, blue;
    // with no sprite to combine with it would not show at all.
    sprite(11, 59, 50, 0, 0x44);
    sprite(12, 216, 0, 0, 0);
    run_frame();
    EXPECT_EQ(px(100, 10), WHITE);
    EXPECT_EQ(px(100, 11), RED);
    EXPECT_EQ(px(100, 12), BLACK);
    EXPECT_EQ(px(68, 12), BLUE);
    EXPECT_EQ(px(200, 40), BLACK);
    EXPECT_EQ(px(50, 60), BLUE);
}

TEST_F(Sprites, SpriteMode2InTheNewerModes) {
    struct Case {
        const char* mode;
        uint32_t r0;
        uint32_t r25;
        // GRAPHIC7 takes sprite colours from a fixed set instead of the palette. Code 15 is red 6,
        // green 6, blue 7 there: 6 * 31 / 7 = 26, shifted left by 3 gives 0xD0, and 7 gives 0xF8.
        uint32_t colour;  // host colour of sprite code 15
    };
    for (const Case c :
         {Case{"GRAPHIC3", 0x04, 0, WHITE}, Case{"GRAPHIC5", 0x08, 0, WHITE}, Case{"GRAPHIC6", 0x0A, 0, WHITE},
          Case{"GRAPHIC7", 0x0E, 0, 0xD0D0F8}, Case{"GRAPHIC7_YJK", 0x0E, 0x08, 0xD0D0F8}}) {
        SCOPED_TRACE(c.mode);
        list.reset_devices();
        fill(0, 0x10000, 0x00);
        set_reg(25, c.r25);
        mode2_screen(c.r0);
        pattern(0, {0x40});
        sprite(0, 9, 0, 0, 0x0F);
        sprite(1, 216, 0, 0, 0);
        run_frame();
        // Pixel 1 of the 256-wide sprite covers cells 2 and 3 in every mode.
        EXPECT_NE(at(14 + 1, 10), c.colour);
        EXPECT_EQ(at(14 + 2, 10), c.colour);
        EXPECT_EQ(at(14 + 3, 10), c.colour);
        EXPECT_NE(at(14 + 4, 10), c.colour);
    }
}

// One sprite of a status case, in the order of the table entry. The colour byte also carries the
// flag bits: 0x80 early clock, and in mode 2 0x40 to combine and 0x20 to leave the sprite out of
// collisions.
struct Spr {
    uint8_t y, x, number, colour;
};

// S#0 after one frame of sprites: the too-many-sprites flag with its number
// (bits 6, 4-0) and the collision flag (bit 5).
TEST_F(Sprites, StatusFlagsOfTheSpriteLines) {
    struct Case {
        const char* what;
        bool mode2;
        uint8_t r1;  // sprite size and magnification bits
        uint8_t r8;
        std::vector<Spr> sprites;
        uint32_t status;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"mode 1: a fifth sprite on a line, transparent ones counted", false, 0, 0,
         {{19, 0, 0, 15}, {19, 20, 0, 0}, {19, 40, 0, 0}, {19, 60, 0, 15}, {19, 80, 0, 15}}, 0x44},
        {"mode 1: four on a line", false, 0, 0, {{19, 0, 0, 15}, {19, 20, 0, 15}, {19, 40, 0, 15}, {19, 60, 0, 15}}, 0x1F},
        {"mode 1: the fifth in table order", false, 0, 0,
         {{99, 0, 0, 15}, {19, 0, 0, 15}, {19, 20, 0, 15}, {99, 40, 0, 15}, {19, 40, 0, 15}, {19, 60, 0, 15},
          {19, 80, 0, 15}},
         0x46},
        {"mode 1: a later line keeps the first number", false, 0, 0,
         {{19, 0, 0, 15}, {19, 20, 0, 15}, {19, 40, 0, 15}, {19, 60, 0, 15}, {19, 80, 0, 15}, {49, 0, 0, 15},
          {49, 20, 0, 15}, {49, 40, 0, 15}, {49, 60, 0, 15}, {49, 80, 0, 15}},
         0x44},
        {"mode 1: Y = 208 ends the count", false, 0, 0,
         {{19, 0, 0, 15}, {19, 20, 0, 15}, {19, 40, 0, 15}, {19, 60, 0, 15}, {208, 0, 0, 0}, {19, 80, 0, 15}}, 0x1F},
        {"overlapping sprites collide", false, 0, 0, {{19, 10, 0, 15}, {19, 17, 0, 8}}, 0x3F},
        {"adjacent sprites do not", false, 0, 0, {{19, 10, 0, 15}, {19, 18, 0, 8}}, 0x1F},
        {"sprites on different lines do not", false, 0, 0, {{19, 10, 0, 15}, {27, 10, 0, 8}}, 0x1F},
        {"a colour 0 sprite collides", false, 0, 0, {{19, 10, 0, 15}, {19, 12, 0, 0}}, 0x3F},
        {"a fifth sprite takes no part", false, 0, 0,
         {{19, 0, 0, 15}, {19, 20, 0, 15}, {19, 40, 0, 15}, {19, 60, 0, 15}, {19, 0, 0, 15}}, 0x44},
        {"single dots side by side", false, 0, 0, {{19, 10, 1, 15}, {19, 11, 1, 15}}, 0x1F},
        {"magnified: they meet in a doubled dot", false, 1, 0, {{19, 10, 1, 15}, {19, 11, 1, 15}}, 0x3F},
        {"one-row sprite above another", false, 0, 0, {{19, 10, 12, 15}, {20, 10, 0, 15}}, 0x1F},
        {"magnified: they meet in a doubled row", false, 1, 0, {{19, 10, 12, 15}, {20, 10, 0, 15}}, 0x3F},
        {"16x16: the right half collides", false, 2, 0, {{19, 0, 4, 15}, {19, 15, 8, 15}}, 0x3F},
        {"16x16: the dot after it does not", false, 2, 0, {{19, 0, 4, 15}, {19, 16, 8, 15}}, 0x1F},
        {"early clock: compared where shown", false, 0, 0, {{19, 40, 0, 0x8F}, {19, 15, 1, 15}}, 0x3F},
        {"early clock: nothing where it would be unshifted", false, 0, 0, {{19, 40, 0, 0x8F}, {19, 40, 1, 15}}, 0x1F},
        {"overlap right of the screen only", false, 0, 0, {{19, 250, 2, 15}, {19, 250, 2, 15}}, 0x1F},
        {"overlap left of the screen only", false, 0, 0, {{19, 0, 0, 0x8F}, {19, 0, 0, 0x8F}}, 0x1F},
        {"overlap at the right edge", false, 0, 0, {{19, 248, 0, 15}, {19, 255, 0, 15}}, 0x3F},
        {"mode 2: a ninth sprite on a line", true, 0, 0,
         {{19, 0, 0, 15}, {19, 20, 0, 15}, {19, 40, 0, 0}, {19, 60, 0, 15}, {19, 80, 0, 15}, {19, 100, 0, 15},
          {19, 120, 0, 15}, {19, 140, 0, 15}, {19, 160, 0, 15}},
         0x48},
        {"mode 2: eight on a line", true, 0, 0,
         {{19, 0, 0, 15}, {19, 20, 0, 15}, {19, 40, 0, 15}, {19, 60, 0, 15}, {19, 80, 0, 15}, {19, 100, 0, 15},
          {19, 120, 0, 15}, {19, 140, 0, 15}},
         0x1F},
        {"mode 2: Y = 216 ends the count", true, 0, 0,
         {{19, 0, 0, 15}, {19, 20, 0, 15}, {19, 40, 0, 15}, {19, 60, 0, 15}, {19, 80, 0, 15}, {19, 100, 0, 15},
          {19, 120, 0, 15}, {19, 140, 0, 15}, {216, 0, 0, 0}, {19, 160, 0, 15}},
         0x1F},
        {"mode 2: a ninth sprite takes no part", true, 0, 0,
         {{19, 0, 0, 15}, {19, 20, 0, 15}, {19, 40, 0, 15}, {19, 60, 0, 15}, {19, 80, 0, 15}, {19, 100, 0, 15},
          {19, 120, 0, 15}, {19, 140, 0, 15}, {19, 0, 0, 15}},
         0x48},
        {"mode 2: overlapping sprites collide", true, 0, 0, {{19, 10, 0, 0x0F}, {19, 17, 0, 0x04}}, 0x3F},
        {"mode 2: IC on the second", true, 0, 0, {{19, 10, 0, 0x0F}, {19, 17, 0, 0x24}}, 0x1F},
        {"mode 2: IC on the first", true, 0, 0, {{19, 10, 0, 0x2F}, {19, 17, 0, 0x04}, {19, 100, 0, 0x04}}, 0x1F},
        {"mode 2: IC on one of three", true, 0, 0, {{19, 10, 0, 0x2F}, {19, 17, 0, 0x04}, {19, 12, 0, 0x04}}, 0x3F},
        {"mode 2: sprites off report nothing", true, 0, 0x02,
         {{19, 10, 0, 0x0F}, {19, 10, 0, 0x0F}, {19, 10, 0, 0x0F}, {19, 10, 0, 0x0F}, {19, 10, 0, 0x0F},
          {19, 10, 0, 0x0F}, {19, 10, 0, 0x0F}, {19, 10, 0, 0x0F}, {19, 10, 0, 0x0F}},
         0x1F},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list.reset_devices();
        fill(0, 0x10000, 0x00);
        if (c.mode2) mode2_screen(0x06);  // GRAPHIC4
        else mode1_screen();
        set_reg(1, 0x40u | c.r1);
        set_reg(8, c.r8);
        pattern(0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        pattern(1, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80});
        pattern(2, {0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03});
        pattern(6, {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01});  // 16x16 number 4: dot 15
        pattern(8, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80});  // 16x16 number 8: dot 0
        pattern(12, {0xFF});
        int32_t j = 0;
        for (const Spr& sp : c.sprites) sprite(j++, sp.y, sp.x, sp.number, sp.colour);
        sprite(j, c.mode2 ? 216 : 208, 0, 0, 0);
        run_frame();
        EXPECT_EQ(read_status(0), c.status | 0x80);  // F: the frame has ended
    }
}

TEST_F(Sprites, StatusReadClearsTheFlagsAndKeepsTheNumber) {
    mode1_screen();
    set_reg(1, 0x60);  // frame interrupt on
    pattern(0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // Steps of 4 make neighbours overlap while the fifth sprite breaks the limit, so one line sets
    // both flags.
    for (int32_t j = 0; j < 5; ++j) sprite(j, 19, static_cast<uint8_t>(j * 4), 0, 15);
    sprite(5, 208, 0, 0, 0);
    run_lines(0, 238);
    // 0xE4 is frame flag 0x80, too many sprites 0x40, collision 0x20 and sprite number 4. The read
    // drops the three flags but leaves the number, it does not go back to 0x1F.
    EXPECT_EQ(read_status(0), 0xE4u);
    EXPECT_EQ(read_status(0), 0x04u);
    // Nothing new until the sprite lines come round again.
    run_lines(238, 262);
    EXPECT_EQ(read_status(0), 0x04u);
    run_lines(0, 238);
    EXPECT_EQ(read_status(0), 0xE4u);
}

}  // namespace
}  // namespace vdp_test

namespace vdp_test {
namespace {

// A sprite above the top edge shows its lower rows from line 0 down, and
// those rows count for the line limit and collisions.
TEST_F(Sprites, RowsWrapAroundLineZeroInBothModes) {
    struct Case {
        bool mode2;
        uint8_t y;
        int32_t first_row;  // the pattern row shown on line 0
        int32_t lines;      // lines at the top that show it
    };
    for (const Case c : {Case{false, 255, 0, 8}, Case{false, 250, 5, 3}, Case{true, 255, 0, 8}, Case{true, 250, 5, 3},
                         Case{false, 240, 0, 0}, Case{true, 217, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << (c.mode2 ? "mode 2, Y " : "mode 1, Y ") << int(c.y));
        list.reset_devices();
        fill(0, 0x10000, 0x00);
        if (c.mode2) mode2_screen(0x06);
        else mode1_screen();
        // Row r of pattern 0 has only dot r set.
        pattern(0, {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01});
        sprite(0, c.y, 100, 0, 15);
        // Five more on line 1 in mode 1, nine in mode 2, counting the first.
        const int32_t more = c.mode2 ? 8 : 4;
        for (int32_t j = 1; j <= more; ++j) sprite(j, 0, static_cast<uint8_t>(20 * j), 0, 8);
        sprite(more + 1, c.mode2 ? 216 : 208, 0, 0, 0);
        run_frame();
        read_status(0);
        run_frame();
        for (int32_t d = 0; d < 9; ++d) {
            const int32_t row = c.first_row + d;
            const bool shown = d < c.lines;
            EXPECT_EQ(px(100 + (shown ? row : 0), d) == WHITE, shown) << "line " << d;
        }
        // Sprite 0 reaches line 1 (Y 255, 250): then the fifth (ninth) is too many.
        const uint32_t s0 = read_status(0);
        EXPECT_EQ((s0 & 0x40) != 0, c.lines > 1);
        if (c.lines > 1) {
            EXPECT_EQ(s0 & 0x1F, static_cast<uint32_t>(more));
        }
    }
}

// S#3-S#6 give the first collision's point as X + 12, Y + 8 (Y the
// attribute coordinate of the line) and keep it until S#5 is read.
TEST_F(Sprites, CollisionPointHeldUntilS5IsRead) {
    for (const bool m2 : {false, true}) {
        SCOPED_TRACE(m2 ? "mode 2" : "mode 1");
        list.reset_devices();
        fill(0, 0x10000, 0x00);
        if (m2) mode2_screen(0x06);
        else mode1_screen();
        pattern(0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        sprite(0, 39, 10, 0, 15);
        sprite(1, 41, 14, 0, 8);  // meets sprite 0 at dot 14 of its row 2, line 42
        sprite(2, 99, 200, 0, 15);
        sprite(3, 99, 201, 0, 8);  // a later collision, line 100
        sprite(4, m2 ? 216 : 208, 0, 0, 0);
        run_frame();
        const auto point = [this] {
            return std::vector<uint32_t>{read_status(3), read_status(4), read_status(6), read_status(5)};
        };
        EXPECT_EQ(read_status(0) & 0x20, 0x20u);
        EXPECT_EQ(point(), (std::vector<uint32_t>{14 + 12, 0, 0, 41 + 8}));
        // S#5 read above: the next frame reports its first collision again;
        // reading S#0 alone keeps the point.
        sprite(1, 41, 100, 0, 8);
        run_frame();
        EXPECT_EQ(read_status(3), 201u + 12);
        read_status(0);
        sprite(1, 41, 14, 0, 8);
        run_frame();
        EXPECT_EQ(read_status(3), 201u + 12);  // kept, though line 42 collided first
        EXPECT_EQ(read_status(5), 99u + 8);
    }
}

}  // namespace
}  // namespace vdp_test
