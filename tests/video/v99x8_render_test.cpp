// V99X8 display: each screen mode, origin, scroll, colour 0, sprites and the
// hand-over of frames to the host picture.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "vdp_fixture.h"

namespace vdp_test {
namespace {

struct Render : VdpFixture {
    Render() {
        fill(0, V99X8::vram_size, 0x00);
        run_frame();  // the first frame after start draws nothing
    }
    // R#0, R#1 with display on and 212 lines.
    void screen(uint32_t r0, uint32_t r1) {
        set_reg(0, r0);
        set_reg(1, 0x40 | r1);
        set_reg(9, 0x80);
    }
};

struct Probe {
    int32_t x, d;  // host column, display line
    uint32_t expected;
};

struct ModeCase {
    const char* name;
    std::function<void(Render&)> setup;
    std::vector<Probe> probes;
};

// With R#18 = 0 the picture starts at host column 14, TEXT modes at 30.
const ModeCase mode_cases[] = {
    {"TEXT1",
     [](Render& f) {
         f.screen(0x00, 0x10);
         f.set_reg(2, 0x00);
         f.set_reg(4, 0x01);  // patterns at 0x800
         f.set_reg(7, 0xF4);  // text 15 on backdrop 4
         f.set_reg(23, 8);    // ignored by text modes
         f.poke(0x0000, {0x01});
         f.poke(40, {0x01, 0x01});  // second row of names
         f.poke(0x0808, {0x84});    // char 1, rows 0..: bits 7 and 2
         f.poke(0x0809, {0x84});
     },
     {{29, 0, BLUE},
      {30, 0, WHITE},
      {31, 0, WHITE},
      {32, 0, BLUE},
      {40, 0, WHITE},
      {42, 0, BLUE},
      {30, 9, WHITE},
      {42, 9, WHITE},
      {510, 0, BLUE}}},
    {"TEXT2",
     [](Render& f) {
         f.screen(0x04, 0x10);
         f.set_reg(2, 0x07);  // names at 0x1000 (low bits ignored)
         f.set_reg(4, 0x01);
         f.set_reg(7, 0xF4);
         f.poke(0x1000, {0x01});
         f.poke(0x1000 + 80, {0x00, 0x01});
         f.poke(0x0808, {0x84});
         f.poke(0x0809, {0x84});
     },
     {{30, 0, WHITE}, {31, 0, BLUE}, {35, 0, WHITE}, {36, 0, BLUE}, {30, 9, BLUE}, {36, 9, WHITE}}},
    {"GRAPHIC1",
     [](Render& f) {
         f.screen(0x00, 0x00);
         f.set_reg(2, 0x06);  // names 0x1800
         f.set_reg(3, 0x80);  // colours 0x2000
         f.set_reg(4, 0x00);  // patterns 0
         f.poke(0x1800, {0x08, 0x00});
         f.poke(0x2000, {0x00, 0xF4});  // name 8 takes the second colour byte
         f.poke(0x0040, {0x81});
     },
     {{14, 0, WHITE}, {15, 0, WHITE}, {16, 0, BLUE}, {28, 0, WHITE}, {30, 0, BLACK}}},
    {"GRAPHIC2 scrolled to the fourth pattern block",
     [](Render& f) {
         f.screen(0x02, 0x00);
         f.set_reg(2, 0x0E);  // names 0x3800
         f.set_reg(3, 0xFF);  // colours at 0x6000 with R#10 = 1
         f.set_reg(10, 0x01);
         f.set_reg(4, 0x03);  // patterns 0 (low bits ignored)
         f.set_reg(23, 200);
         f.poke(0x3800 + 25 * 32, {0x05});  // s = 200: name row 25
         f.poke(3 * 2048 + 5 * 8, {0x80});
         f.poke(0x6000 + 3 * 2048 + 5 * 8, {0x8C});
     },
     {{14, 0, RED}, {16, 0, DK_GREEN}}},
    {"GRAPHIC2 with R#4 = 0: every third takes the first patterns",
     [](Render& f) {
         f.screen(0x02, 0x00);
         f.set_reg(2, 0x0E);  // names 0x3800
         f.set_reg(3, 0xFF);  // colours 0x2000, no mask
         f.set_reg(4, 0x00);  // patterns 0, thirds masked
         f.set_reg(5, 0x36);
         f.poke(0x1B00, {208});
         f.poke(0x3800 + 12 * 32, {0x05});  // line 100: second third, name row 12
         f.poke(5 * 8 + 4, {0x80});
         f.poke(2048 + 5 * 8 + 4, {0xFF});  // where the unmasked address would look
         f.poke(0x2000 + 2048 + 5 * 8 + 4, {0x8C});
     },
     {{14, 100, RED}, {16, 100, DK_GREEN}}},
    {"GRAPHIC2 with R#3 masking the colours to the first eight names",
     [](Render& f) {
         f.screen(0x02, 0x00);
         f.set_reg(2, 0x0E);
         f.set_reg(3, 0x80);  // colours 0x2000, mask 0x3F
         f.set_reg(4, 0x03);
         f.set_reg(5, 0x36);
         f.poke(0x1B00, {208});
         f.poke(0x3800 + 12 * 32, {13});
         f.poke(2048 + 13 * 8 + 4, {0x80});
         f.poke(0x2000 + 2048 + 13 * 8 + 4, {0xFF});
         f.poke(0x2000 + (13 * 8 + 4) % 64, {0x8C});
     },
     {{14, 100, RED}, {16, 100, DK_GREEN}}},
    {"MULTICOLOR blocks of 4 x 4 dots",
     [](Render& f) {
         f.screen(0x00, 0x08);
         f.set_reg(2, 0x06);  // names 0x1800
         f.set_reg(4, 0x01);  // patterns 0x0800
         f.set_reg(5, 0x36);
         f.set_reg(7, 0x01);
         f.poke(0x1B00, {208});
         f.poke(0x1800, {1});
         f.poke(0x1800 + 32, {1});
         f.poke(0x0800 + 8, {0x4F, 0x28, 0x60});
     },
     {{14, 0, BLUE}, {21, 3, BLUE}, {22, 0, WHITE}, {14, 4, GREEN}, {22, 7, RED}, {14, 8, DK_RED}, {22, 11, BLACK}}},
    {"GRAPHIC3",
     [](Render& f) {
         f.screen(0x04, 0x00);
         f.set_reg(2, 0x0E);
         f.set_reg(3, 0x80);
         f.set_reg(10, 0x00);
         f.set_reg(4, 0x00);
         f.set_reg(8, 0x02);           // sprites off
         f.poke(0x3800 + 32, {0x02});  // display line 8: name row 1
         f.poke(2 * 8, {0x0F});
         f.poke(0x2000 + 2 * 8, {0x28});
     },
     {{14, 8, RED}, {22, 8, GREEN}, {29, 8, GREEN}, {30, 8, BLACK}}},
    {"GRAPHIC4 scrolled by 100",
     [](Render& f) {
         f.screen(0x06, 0x00);
         f.set_reg(2, 0x1F);
         f.set_reg(23, 100);
         f.set_reg(8, 0x02);
         f.poke(100 * 128, {0x2F});
         f.poke(44 * 128, {0x84});
     },
     {{14, 0, GREEN}, {15, 0, GREEN}, {16, 0, WHITE}, {17, 0, WHITE}, {14, 200, RED}, {16, 200, BLUE}}},
    {"GRAPHIC5 with colour 0 as the backdrop",
     [](Render& f) {
         f.screen(0x08, 0x00);
         f.set_reg(2, 0x1F);
         f.set_reg(7, 0x03);
         f.set_reg(8, 0x02);
         f.poke(0, {0x1B});
     },
     {{14, 0, LT_GREEN}, {15, 0, BLACK}, {16, 0, GREEN}, {17, 0, LT_GREEN}}},
    {"GRAPHIC6 second page",
     [](Render& f) {
         f.screen(0x0A, 0x00);
         f.set_reg(2, 0x3F);
         f.set_reg(8, 0x02);
         f.poke(0x10000, {0x4F});
         f.poke(0x10100, {0x82});
     },
     {{14, 0, BLUE}, {15, 0, WHITE}, {14, 1, RED}, {15, 1, GREEN}, {16, 1, BLACK}}},
    {"GRAPHIC7",
     [](Render& f) {
         f.screen(0x0E, 0x00);
         f.set_reg(2, 0x1F);
         f.set_reg(8, 0x02);
         f.poke(0, {0xDB, 0x1C, 0x03});
     },
     {{14, 0, 0xD0D0F8}, {15, 0, 0xD0D0F8}, {16, 0, 0xF80000}, {18, 0, 0x0000F8}}},
    {"GRAPHIC7_YJK",
     [](Render& f) {
         f.set_reg(25, 0x08);
         f.screen(0x0E, 0x00);
         f.set_reg(8, 0x02);
         // Y = 31, J = 31, K = 31 | Y = 16, J = K = 0 | Y = 0, K = -32, J = 0
         f.poke(0, {0xFF, 0xFB, 0xFF, 0xFB, 0x80, 0x80, 0x80, 0x80, 0x00, 0x04, 0x00, 0x00});
     },
     {{14, 0, 0xF8F878}, {21, 0, 0xF8F878}, {22, 0, 0x8080A0}, {30, 0, 0x000040}}},
    {"GRAPHIC7_YJK_YAE draws the same",
     [](Render& f) {
         f.set_reg(25, 0x18);
         f.screen(0x0E, 0x00);
         f.set_reg(8, 0x02);
         f.poke(0, {0xFF, 0xFB, 0xFF, 0xFB});
     },
     {{14, 0, 0xF8F878}, {21, 0, 0xF8F878}}},
};

TEST_F(Render, Graphic7ShowsEveryByteAsItsColour) {
    screen(0x0E, 0x00);
    set_reg(2, 0x1F);
    set_reg(8, 0x02);
    set_address(0);
    for (uint32_t b = 0; b < 256; ++b) out(0x98, b);
    run_frame();
    for (uint32_t b = 0; b < 256; ++b) {
        // GGGRRRBB, each channel scaled to 0-31 and shifted left by 3
        const uint32_t red = ((b >> 2) & 7) * 31 / 7, green = (b >> 5) * 31 / 7, blue = (b & 3) * 31 / 3;
        const uint32_t expected = red << 19 | green << 11 | blue << 3;
        ASSERT_EQ(at(14 + 2 * static_cast<int32_t>(b), 0), expected) << b;
        ASSERT_EQ(at(15 + 2 * static_cast<int32_t>(b), 0), expected) << b;
    }
}

TEST_F(Render, EachModeDrawsItsTables) {
    for (const ModeCase& c : mode_cases) {
        SCOPED_TRACE(c.name);
        list.reset_devices();
        fill(0, V99X8::vram_size, 0x00);
        c.setup(*this);
        run_frame();
        for (const Probe& p : c.probes) {
            EXPECT_EQ(at(p.x, p.d), p.expected) << "x " << p.x << " line " << p.d;
            // Rows are shown doubled.
            EXPECT_EQ(pixel(p.x, 2 * (p.d + 7) + 1), p.expected);
        }
    }
}

// Every dot of four YJK lines of varied bytes against the mode's colours:
// red Y + J, green Y + K, blue (5Y - 2J - K) / 4, each clamped to 0-31.
TEST_F(Render, YjkDotsFollowTheirFormula) {
    list.reset_devices();
    fill(0, V99X8::vram_size, 0x00);
    set_reg(25, 0x08);
    screen(0x0E, 0x00);
    set_reg(8, 0x02);
    std::vector<uint8_t> bytes(4 * 256);
    uint32_t seed = 7;
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    set_address(0);
    for (uint8_t b : bytes) out(0x98, b);
    run_frame();
    auto six = [](int32_t v) { return v >= 32 ? v - 64 : v; };
    auto clamp31 = [](int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 31)); };
    for (int32_t d = 0; d < 4; ++d)
        for (int32_t i = 0; i < 256; ++i) {
            const uint8_t* g = bytes.data() + d * 256 + (i & ~3);
            const int32_t k = six((g[1] & 7) << 3 | (g[0] & 7)), j = six((g[3] & 7) << 3 | (g[2] & 7));
            const int32_t y = bytes[d * 256 + i] >> 3;
            const uint32_t r = clamp31(y + j), gr = clamp31(y + k), b = clamp31((5 * y - 2 * j - k) >> 2);
            ASSERT_EQ(at(14 + 2 * i, d), r << 19 | gr << 11 | b << 3) << "line " << d << " dot " << i;
        }
}

TEST_F(Render, HorizontalAndVerticalOrigin) {
    struct Case {
        uint32_t r18;
        bool text;
        int32_t first_x;    // first host column of the picture
        int32_t first_row;  // host row of display line 0
        bool lines212;
    };
    for (const Case c :
         {Case{0x07, false, 0, 14, true}, Case{0x08, false, 30, 14, true}, Case{0x0F, false, 16, 14, true},
          Case{0x07, true, 16, 14, true}, Case{0x10, false, 14, 12, true}, Case{0xF0, false, 14, 16, true},
          Case{0x00, false, 14, 34, false}}) {
        SCOPED_TRACE(c.r18);
        SCOPED_TRACE(c.text);
        list.reset_devices();
        fill(0, 0x8000, 0x00);
        if (c.text) {
            set_reg(0, 0x00);
            set_reg(1, 0x50);
            set_reg(4, 0x01);
            poke(0x0000, {0x01});
            poke(0x0808, {0xFC});
        } else {
            set_reg(0, 0x06);
            set_reg(1, 0x40);
            set_reg(8, 0x02);
            poke(0, {0xFF});
        }
        set_reg(9, c.lines212 ? 0x80 : 0x00);
        set_reg(7, 0xF4);
        set_reg(18, c.r18);
        run_frame();
        EXPECT_EQ(pixel(c.first_x, c.first_row), WHITE);
        if (c.first_x > 0) {
            EXPECT_EQ(pixel(c.first_x - 1, c.first_row), BLUE);
        }
        EXPECT_EQ(pixel(c.first_x, c.first_row - 2), BLUE);  // the line before display line 0
    }
}

TEST_F(Render, DisabledDisplayShowsOnlyTheBackdrop) {
    list.reset_devices();  // palette freshly loaded, never converted
    set_reg(0, 0x06);
    set_reg(1, 0x00);
    set_reg(7, 0x0F);
    fill(0, 0x100, 0x44);
    run_frame();
    for (int32_t row : {0, 1, 200, 453})
        for (int32_t x : {0, 14, 271, 541}) EXPECT_EQ(pixel(x, row), WHITE) << x << "," << row;
}

TEST_F(Render, ColourZeroIsBackdropUnlessR8Bit5) {
    screen(0x06, 0x00);
    set_reg(8, 0x02);
    set_reg(7, 0x04);
    run_frame();
    EXPECT_EQ(at(14, 0), BLUE);
    set_reg(8, 0x22);
    run_frame();
    EXPECT_EQ(at(14, 0), BLACK);   // palette entry 0 itself
    EXPECT_EQ(pixel(0, 0), BLUE);  // the border stays the backdrop

    // Backdrop 0 shows entry 0; a new entry 0 takes effect at the next line.
    set_reg(8, 0x02);
    set_reg(7, 0x00);
    run_lines(0, 107);  // up to display line 99
    set_palette(0, 7, 7, 7);
    run_lines(107, 262);
    EXPECT_EQ(at(14, 99), BLACK);
    EXPECT_EQ(at(14, 100), WHITE);
}

TEST_F(Render, BorderTakesR7LineByLine) {
    screen(0x06, 0x00);
    set_reg(8, 0x02);
    set_reg(7, 0x04);
    run_lines(0, 100);
    set_reg(7, 0x08);  // a split: the border from scan line 100 down
    run_lines(100, 262);
    for (int32_t row : {0, 199}) EXPECT_EQ(pixel(0, row), BLUE) << row;
    for (int32_t row : {200, 201, 452, 453}) EXPECT_EQ(pixel(0, row), RED) << row;
    EXPECT_EQ(at(14, 50), BLUE);
    EXPECT_EQ(at(14, 150), RED);
    run_frame();
    for (int32_t row : {0, 200, 453}) EXPECT_EQ(pixel(0, row), RED) << row;
    // GRAPHIC7 takes all eight bits: GGGRRRBB 111 000 11.
    screen(0x0E, 0x00);
    set_reg(7, 0xE3);
    run_frame();
    for (int32_t row : {0, 453}) EXPECT_EQ(pixel(0, row), 0x00F8F8u) << row;
}

TEST_F(Render, Text2BlinksTheMarkedCharactersInR12sColours) {
    screen(0x04, 0x10);
    set_reg(2, 0x03);   // names 0
    set_reg(4, 0x01);   // patterns 0x0800: blank
    set_reg(3, 0x28);   // blink table 0x0A00
    set_reg(7, 0xF1);   // white on black
    set_reg(12, 0x84);  // blinking: red on blue
    set_reg(13, 0x21);  // 20 frames blinking, 10 not
    poke(0x0A00, {0x40});
    // Character c's first dot is host column 30 + 6 c.
    std::string seen;
    for (int32_t f = 0; f < 70; ++f) {
        run_frame();
        EXPECT_EQ(at(30, 0), BLACK);
        seen += at(36, 0) == BLUE ? 'B' : at(36, 0) == BLACK ? '.' : '?';
    }
    EXPECT_EQ(seen, std::string(9, '.') + std::string(20, 'B') + std::string(10, '.') + std::string(20, 'B') +
                        std::string(10, '.') + "B");
    // R#13 = 0: no blinking.
    set_reg(13, 0x00);
    run_frame();
    EXPECT_EQ(at(36, 0), BLACK);
}

// R#9 EO alternates the page shown every frame (the even field shows the page
// below R#2's); with IL the fields interlace, even field on the even rows.
TEST_F(Render, EvenOddPagesAndInterlacedFields) {
    screen(0x06, 0x00);
    set_reg(8, 0x02);
    set_reg(2, 0x3F);               // page 1
    fill(0x0000, 128 * 212, 0x44);  // page 0: blue
    fill(0x8000, 128 * 212, 0x88);  // page 1: red
    struct Case {
        uint32_t r9;
        uint32_t even_row[2], odd_row[2];  // frame rows 2 (d + 7) and the next, two frames running
    };
    for (const Case c : {Case{0x8C, {BLUE, BLUE}, {RED, RED}}, Case{0x84, {BLUE, RED}, {BLUE, RED}},
                         Case{0x88, {RED, RED}, {RED, RED}}, Case{0x80, {RED, RED}, {RED, RED}}}) {
        SCOPED_TRACE(c.r9);
        set_reg(9, c.r9);
        run_frame();
        // Up to an odd field: the next frame is even.
        if (!(read_status(2) & 0x02)) run_frame();
        std::vector<uint32_t> fields;
        for (int32_t f = 0; f < 2; ++f) {
            run_frame();
            fields.push_back(read_status(2) & 0x02);
            std::vector<uint32_t> copied(V99X8::frame_width * V99X8::frame_height);
            vdp->copy_picture(copied.data(), V99X8::frame_width * 4);
            for (int32_t d : {0, 100, 211}) {
                EXPECT_EQ(at(20, d), c.even_row[f]) << "frame " << f << " line " << d;
                EXPECT_EQ(pixel(20, 2 * (d + 7) + 1), c.odd_row[f]) << "frame " << f << " line " << d;
                EXPECT_EQ(copied[2 * (d + 7) * V99X8::frame_width + 20], c.even_row[f]);
                EXPECT_EQ(copied[(2 * (d + 7) + 1) * V99X8::frame_width + 20], c.odd_row[f]);
            }
        }
        if (c.r9 & 0x0C) {
            EXPECT_EQ(fields, (std::vector<uint32_t>{0x00, 0x02}));
        } else {
            EXPECT_EQ(fields, (std::vector<uint32_t>{0x00, 0x00}));
        }
    }
}

using Frames = VdpFixture;

TEST_F(Frames, FirstFrameAfterStartDrawsAndPresentsNothing) {
    fill(0, 0x8000, 0x00);
    set_reg(0, 0x06);
    set_reg(1, 0x40);
    set_reg(7, 0x0F);
    run_frame();
    EXPECT_EQ(vdp->frames_presented, 0u);
    EXPECT_EQ(pixel(100, 100), 0x12345678u);
    EXPECT_EQ(vdp->frame_pixels()[100 * V99X8::frame_width + 100], 0u);
    run_frame();
    EXPECT_EQ(vdp->frames_presented, 1u);
    EXPECT_EQ(pixel(100, 100), WHITE);  // colour 0 shows backdrop 15
}

TEST_F(Frames, SchedulerDrivesTheDeviceThroughLineEvents) {
    set_reg(1, 0x00);
    set_reg(7, 0x02);
    ev->drive_frame();
    EXPECT_EQ(vdp->frames_presented, 0u);
    ev->drive_frame();
    EXPECT_EQ(vdp->frames_presented, 1u);
    EXPECT_EQ(pixel(541, 453), GREEN);
}

TEST_F(Render, PictureShowsEveryFrameRowTwiceAndStaysUntilTheNextFrame) {
    screen(0x06, 0x00);
    set_reg(8, 0x02);
    set_reg(7, 0x04);
    poke(0, {0xFF});
    run_frame();
    const Picture p = vdp->picture();
    ASSERT_NE(p.pixels, nullptr);
    EXPECT_EQ(p.width, picture_width);
    EXPECT_EQ(p.height, picture_height);
    EXPECT_EQ(p.pitch_bytes, picture_width * 4);
    // Host rows 14 and 15 show display line 0; row 14 - 1 is border.
    EXPECT_EQ(p.pixels[14 * picture_width + 14], WHITE);
    EXPECT_EQ(p.pixels[15 * picture_width + 14], WHITE);
    EXPECT_EQ(p.pixels[13 * picture_width + 14], BLUE);
    EXPECT_EQ(p.pixels[439 * picture_width + 14], BLUE);

    // A new backdrop reaches the picture only with the frame that shows it.
    set_reg(7, 0x02);
    EXPECT_EQ(vdp->picture().pixels[0], BLUE);
    run_frame();
    EXPECT_EQ(vdp->picture().pixels[0], GREEN);
}

}  // namespace
}  // namespace vdp_test
