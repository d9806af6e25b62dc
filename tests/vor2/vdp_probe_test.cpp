// The video chip as Z80 programs see it, on the whole machine under the
// scheduler: each probe program runs as BASIC.ROM and leaves its findings in
// RAM at 0xC000 (0xC0FF = 0xA5 once it is done).
#include <gtest/gtest.h>

#include <memory>

#include "ground/scheduler.h"
#include "video/v99x8.h"
#include "vor2/machine.h"
#include "vor2/ram_mapper.h"
#include "vor2_fixture.h"

namespace {

struct Probe {
    vor2_test::ScratchDir dir;
    HostLink host;
    std::unique_ptr<MACHINE> m;

    explicit Probe(const char* name) {
        const std::vector<uint8_t> program = vor2_test::z80_program(name);
        EXPECT_FALSE(program.empty()) << name;
        dir.write("BASIC.ROM", program);
        dir.write("SUB.ROM", vor2_test::pattern(0x4000));
        host.program_dir = dir.path;
        m = std::make_unique<MACHINE>(&host);
        m->reset_machine();
    }
    void run(int32_t frames) {
        for (int32_t f = 0; f < frames; ++f) m->scheduler->drive_frame();
    }
    const uint8_t* results() const { return &m->ram_slot->at(0xC000); }
    uint32_t word(int32_t at) const { return results()[at] | results()[at + 1] << 8; }
};

// The frame interrupt reads S#0 and places the sprites of the next scene
// (see sprite_status.asm).
TEST(VdpProbe, FrameInterruptReadsTheSpriteFlags) {
    Probe p("sprite_status");
    p.run(8);
    const uint8_t* r = p.results();
    ASSERT_EQ(r[0xFF], 0xA5) << "the program saw fewer than five frame interrupts";
    // Frame 0 began before the sprites were placed; frames 1-4 show a scene each.
    EXPECT_EQ(r[1], 0x9F);  // apart: frame flag only, number field as at reset
    EXPECT_EQ(r[2], 0xBF);  // overlapping: collision
    EXPECT_EQ(r[3], 0xC4);  // five on a line: sprite 4 is too many
    EXPECT_EQ(r[4], 0x84);  // apart again: the read cleared the flags, not the number
}

// vdp_status.asm: interrupts held through a DI, F polled, two splits a frame,
// the blanking bits' duty and the control port after a status read.
TEST(VdpProbe, InterruptLineFlagsAndBlankingBits) {
    Probe p("vdp_status");
    p.run(40);
    const uint8_t* r = p.results();
    ASSERT_EQ(r[0xFF], 0xA5) << "the probe did not finish";
    EXPECT_EQ(r[0], 1) << "the frame interrupt was not held until interrupts were enabled";
    EXPECT_EQ(r[1] & 0x80, 0x80);
    EXPECT_EQ(r[2], 0xA1);
    EXPECT_EQ(r[3], 2) << "line interrupts in one frame";
    // HR a quarter of every line (86 of 342 dot times), VR the 50 lines from
    // the end of line 212 to the first display line of the next frame.
    const double samples = 16384;
    EXPECT_NEAR(p.word(4) / samples, 86.0 / 342, 0.03);
    EXPECT_NEAR(p.word(6) / samples, 50.0 / 262, 0.03);
    EXPECT_EQ(r[8], 0x5A) << "a status read did not empty the control port latch";
}

// vdp_command.asm: LMCM through S#7 and HMMC, both leftward and upward, and
// the time CE stays set for a whole-screen HMMV.
TEST(VdpProbe, CommandsAsAProgramMeetsThem) {
    Probe p("vdp_command");
    p.run(30);
    const uint8_t* r = p.results();
    ASSERT_EQ(r[0xFF], 0xA5) << "the probe did not finish";
    EXPECT_EQ(std::vector<uint8_t>(r, r + 8), (std::vector<uint8_t>{0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x10}));
    EXPECT_EQ(r[8], 0) << "CE after the last LMCM dot";
    const uint8_t* v = p.m->vdp->vram_data();
    EXPECT_EQ(std::vector<uint8_t>(v + 231 * 256 + 36, v + 231 * 256 + 42),
              (std::vector<uint8_t>{0xFF, 0x54, 0x53, 0x52, 0x51, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(v + 230 * 256 + 36, v + 230 * 256 + 42),
              (std::vector<uint8_t>{0xFF, 0x58, 0x57, 0x56, 0x55, 0xFF}));
    // 256 x 212 bytes at 66 master cycles each with the display and sprites
    // on: some ten frames of 59659 Z80 clocks.
    EXPECT_NEAR(p.word(9), 256.0 * 212 * 66 / 6 / 59659, 1.0);
    EXPECT_EQ(v[211 * 256 + 255], 0x77);
}

// vdp_picture.asm: scenes a program draws, looked at in the picture.
TEST(VdpProbe, PicturesAProgramDraws) {
    Probe p("vdp_picture");
    uint8_t* ram = &p.m->ram_slot->at(0xC000);  // shown at +0x80, ack at +0x81 (one page)
    // Host colour of dot x of display line d (212 lines, no adjust); the
    // border at scan line l.
    const auto dot = [&p](int32_t x, int32_t d) {
        const Picture pic = p.m->vdp->picture();
        return pic.pixels[2 * (d + 7) * (pic.pitch_bytes / 4) + 14 + 2 * x];
    };
    const auto border = [&p](int32_t l) {
        const Picture pic = p.m->vdp->picture();
        return pic.pixels[2 * l * (pic.pitch_bytes / 4)];
    };
    constexpr uint32_t black = 0x000000, white = 0xF8F8F8, blue = 0x2020F8, red = 0xF82020, green = 0x20D020;
    constexpr uint32_t dk_red = 0xB02020, dk_green = 0x208820;
    for (uint8_t scene = 1; scene <= 5; ++scene) {
        SCOPED_TRACE(static_cast<int>(scene));
        int32_t frames = 0;
        while (ram[0x80] != scene && frames < 100) {
            p.run(1);
            ++frames;
        }
        ASSERT_EQ(ram[0x80], scene) << "the scene was not set up";
        p.run(1);
        switch (scene) {
        case 1:
        case 2:
            // Y 255 shows rows 0-7 on lines 0-7, Y 250 rows 5-7 on lines 0-2.
            for (int32_t d = 0; d < 10; ++d) {
                EXPECT_EQ(dot(100, d), d < 8 ? white : black) << "line " << d;
                EXPECT_EQ(dot(150, d), d < 3 ? white : black) << "line " << d;
            }
            break;
        case 3:
            EXPECT_EQ(dot(0, 100), red);
            EXPECT_EQ(dot(1, 100), dk_green);
            break;
        case 4:
            EXPECT_EQ(dot(0, 0), blue);
            EXPECT_EQ(dot(4, 3), 0xF8F8F8u);
            EXPECT_EQ(dot(0, 4), green);
            EXPECT_EQ(dot(7, 7), red);
            EXPECT_EQ(dot(0, 8), dk_red);
            EXPECT_EQ(dot(4, 11), black);
            break;
        default:
            // The split at line 108 (R#19 = 100) and back at the frame end (219).
            for (int32_t l : {0, 50, 107, 221, 226}) EXPECT_EQ(border(l), blue) << "scan line " << l;
            for (int32_t l : {110, 150, 218}) EXPECT_EQ(border(l), red) << "scan line " << l;
            break;
        }
        ram[0x81] = scene;
    }
}

}  // namespace
