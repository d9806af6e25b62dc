// V99X8 ports, registers, status registers and the interrupt timing.
#include "vdp_fixture.h"

namespace vdp_test {
namespace {

using Ports = VdpFixture;

TEST_F(Ports, VramReadHasNoReadAheadAndUsesThePageRegister) {
    poke(0x0000, {0x5A, 0xA5});
    poke(0x8000, {0x3C});
    out(0x99, 0x00);
    out(0x99, 0x40);  // address 0 with the write flag: reading still works
    set_reg(14, 0);
    EXPECT_EQ(in(0x98), 0x5Au);
    EXPECT_EQ(in(0x98), 0xA5u);
    set_address(0x8000);
    EXPECT_EQ(in(0x9A), 0x3Cu);  // 0x9A reads like 0x98
}

TEST_F(Ports, AddressCounterCarriesIntoR14OnlyInTheNewerModes) {
    struct Case {
        const char* mode;
        uint32_t r0, r1, r25;
        bool carries;  // the write after 16384 bytes from 0x1C000 lands at 0, else at 0x1C000
    };
    const Case cases[] = {
        {"TEXT1", 0x00, 0x10, 0, false},          {"GRAPHIC1", 0x00, 0x00, 0, false},
        {"GRAPHIC2", 0x02, 0x00, 0, false},       {"MULTICOLOR", 0x00, 0x08, 0, false},
        {"GRAPHIC3", 0x04, 0x00, 0, true},        {"TEXT2", 0x04, 0x10, 0, true},
        {"GRAPHIC4", 0x06, 0x00, 0, true},        {"GRAPHIC5", 0x08, 0x00, 0, true},
        {"GRAPHIC6", 0x0A, 0x00, 0, true},        {"GRAPHIC7", 0x0E, 0x00, 0, true},
        {"GRAPHIC7_YJK", 0x0E, 0x00, 0x08, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        list.reset_devices();
        set_reg(25, c.r25);
        set_reg(0, c.r0);
        set_reg(1, c.r1);
        set_address(0x1C000);
        for (int i = 0; i < 16384; ++i) out(0x98, 0x11);
        out(0x98, 0x22);
        const uint32_t next_write = c.carries ? 0x00000 : 0x1C000;
        EXPECT_EQ(vdp->vram_data()[next_write], 0x22);
        EXPECT_EQ(vdp->reg[14], next_write >> 14);
    }
}

TEST_F(Ports, ControlPairWithBothTopBitsOnlyEmptiesTheLatch) {
    out(0x99, 0x12);
    out(0x99, 0xC5);
    EXPECT_EQ(vdp->reg[5], 0);
    out(0x99, 0x34);  // a new pair starts here
    out(0x99, 0x87);
    EXPECT_EQ(vdp->reg[7], 0x34);
    EXPECT_EQ(vdp->backdrop, 4);
    EXPECT_EQ(vdp->text_color, 3);
}

TEST_F(Ports, RegisterWritesAreMaskedAsTheChipStoresThem) {
    struct Case {
        int32_t r;
        uint32_t value;
        int32_t cell;
        uint8_t stored;
    };
    for (const Case c :
         {Case{6, 0xFF, 6, 0x3F}, Case{11, 0xFF, 11, 0x03}, Case{14, 0xFF, 14, 0x07}, Case{15, 12, 15, 9},
          Case{16, 0x1F, 16, 0x0F}, Case{17, 0xC5, 17, 0x05}, Case{50, 0x77, 47, 0x77}}) {
        SCOPED_TRACE(c.r);
        set_reg(c.r, c.value);
        EXPECT_EQ(vdp->reg[c.cell], c.stored);
    }
    EXPECT_EQ(vdp->page_base, 7 * 16384);
}

TEST_F(Ports, StatusReadsClearTheirFlagBits) {
    // S#2 reset value 0xAC: bit 5 is stored but always reads 0.
    EXPECT_EQ(read_status(2), 0x8Cu);
    EXPECT_EQ(vdp->status[2], 0xAC);
    // S#0 bit 7 clears on read.
    EXPECT_EQ(read_status(0), 0x9Fu);
    EXPECT_EQ(in(0x99), 0x1Fu);
    // Any status read empties a half-written control pair: the next byte is a first byte.
    out(0x99, 0x56);
    in(0x99);
    out(0x99, 0x07);
    out(0x99, 0x87);
    EXPECT_EQ(vdp->reg[7], 0x07);
}

TEST_F(Ports, ModeFollowsTheMBitsAndIgnoresInvalidCombinations) {
    set_reg(0, 0x06);  // GRAPHIC4
    in(0x98);
    EXPECT_EQ(vdp->mode, V99X8::GRAPHIC4);
    set_reg(0, 0x16);  // only the line-interrupt bit changed
    EXPECT_FALSE(vdp->mode_change_pending);
    set_reg(0, 0x0C);  // M4 | M5: index 6, no mode
    in(0x98);
    EXPECT_EQ(vdp->mode, V99X8::GRAPHIC4);
    EXPECT_TRUE(vdp->mode_change_pending);
    set_reg(0, 0x0E);
    in(0x99);
    EXPECT_EQ(vdp->mode, V99X8::GRAPHIC7);
    // R#25 counts at the next mode change only.
    set_reg(25, 0x18);
    in(0x98);
    EXPECT_EQ(vdp->mode, V99X8::GRAPHIC7);
    set_reg(0, 0x00);
    set_reg(0, 0x0E);
    in(0x98);
    EXPECT_EQ(vdp->mode, V99X8::GRAPHIC7_YJK_YAE);
    set_reg(25, 0x08);
    set_reg(1, 0x10);  // TEXT1 ...
    set_reg(1, 0x00);  // ... and back before anything looked
    in(0x98);
    EXPECT_EQ(vdp->mode, V99X8::GRAPHIC7_YJK);
}

TEST_F(Ports, IndirectPortSkipsR17ButStillAdvances) {
    set_reg(17, 16);  // auto-increment on
    out(0x9B, 0x05);  // R#16
    out(0x9B, 0x33);  // R#17: not stored
    out(0x9B, 0x44);  // R#18
    EXPECT_EQ(vdp->reg[16], 0x05);
    EXPECT_EQ(vdp->reg[17], 19);
    EXPECT_EQ(vdp->reg[18], 0x44);
    EXPECT_EQ(vdp->reg[19], 0);

    set_reg(17, 0x80 | 7);  // auto-increment off
    out(0x9B, 0x21);
    out(0x9B, 0x43);
    EXPECT_EQ(vdp->reg[7], 0x43);
    EXPECT_EQ(vdp->reg[8], 0);
    EXPECT_EQ(vdp->reg[17], 7);

    set_reg(17, 63);
    out(0x9B, 0x99);  // R#63 lands in the R#47 cell
    EXPECT_EQ(vdp->reg[47], 0x99);
    EXPECT_EQ(vdp->reg[17], 0);
}

TEST_F(Ports, PalettePortWritesPairsAndAdvancesR16) {
    set_reg(16, 15);
    out(0x9A, 0x70);  // red 7, blue 0
    out(0x9A, 0x03);  // green 3
    out(0x9A, 0x07);  // entry 0: blue 7
    out(0x9A, 0x00);
    EXPECT_EQ(vdp->reg[16], 1);
    const V99X8::PaletteSlot& e15 = vdp->palette_slots[15];
    EXPECT_EQ(e15.red, 31);
    EXPECT_EQ(e15.green, 13);
    EXPECT_EQ(e15.blue, 0);
    const V99X8::PaletteSlot& e0 = vdp->palette_slots[16];  // entry 0 as written
    EXPECT_EQ(e0.red, 0);
    EXPECT_EQ(e0.blue, 31);
}

// Level of the interrupt output after each scan line of one frame.
std::vector<uint32_t> irq_trace(VdpFixture& f) {
    std::vector<uint32_t> levels;
    for (int32_t l = 0; l < 262; ++l) {
        f.vdp->on_line(l, 228);
        levels.push_back(f.irq->level);
    }
    return levels;
}

TEST_F(Ports, LineInterruptHoldsUntilS1IsReadAndR19CanNameALaterLine) {
    set_reg(9, 0x80);  // 212 lines
    set_reg(19, 100);
    set_reg(0, 0x10);
    std::vector<uint32_t> levels = irq_trace(*this);
    EXPECT_EQ(levels[107], 0u);
    EXPECT_EQ(levels[108], 1u);
    EXPECT_EQ(levels[261], 1u);  // a level: held across the frame end
    EXPECT_EQ(irq->changes, 1);
    EXPECT_EQ(read_status(1) & 1, 1u);
    EXPECT_EQ(irq->level, 0u);  // the read released it
    EXPECT_EQ(in(0x99) & 1, 0u);

    // Two splits a frame: the handler reads S#1 and names the next line.
    std::vector<int32_t> fired;
    set_reg(19, 40);
    for (int32_t l = 0; l < 262; ++l) {
        vdp->on_line(l, 228);
        if (irq->level) {
            fired.push_back(l);
            read_status(1);
            set_reg(19, 120);
        }
    }
    EXPECT_EQ(fired, (std::vector<int32_t>{48, 128}));

    // The 192-line mode counts from line 18, and R#23 moves the match.
    read_status(1);
    set_reg(9, 0x00);
    set_reg(19, 100);
    set_reg(23, 10);
    levels = irq_trace(*this);
    EXPECT_EQ(levels[107], 0u);
    EXPECT_EQ(levels[108], 1u);  // 10 + 108 - 18 = 100

    // Clearing IE1 releases the line and leaves FH set.
    set_reg(0, 0x00);
    EXPECT_EQ(irq->level, 0u);
    EXPECT_EQ(vdp->status[1] & 1, 1);
}

TEST_F(Ports, LineFlagWithItsInterruptOffLastsOneLine) {
    set_reg(9, 0x80);
    set_reg(19, 100);
    set_reg(15, 1);
    std::vector<uint32_t> fh;
    for (int32_t l = 0; l < 262; ++l) {
        vdp->on_line(l, 228);
        if (l >= 107 && l <= 109) fh.push_back(vdp->status[1] & 1);
    }
    EXPECT_EQ(fh, (std::vector<uint32_t>{0, 1, 0}));
    EXPECT_EQ(irq->changes, 0);
}

TEST_F(Ports, FrameFlagAtTheEndOfTheLastDisplayLineHeldUntilRead) {
    struct Case {
        uint32_t r9, r18;
        int32_t end;  // the scan line that starts after the last display line
    };
    for (const Case c : {Case{0x80, 0x00, 219}, Case{0x00, 0x00, 209}, Case{0x80, 0x30, 216}, Case{0x00, 0xF0, 210}}) {
        SCOPED_TRACE(c.end);
        list.reset_devices();
        read_status(0);  // S#0 comes out of reset with F set
        set_reg(9, c.r9);
        set_reg(18, c.r18);
        set_reg(15, 2);
        std::vector<uint32_t> s0, vr;
        for (int32_t l = 0; l < 262; ++l) {
            vdp->on_line(l, 228);
            s0.push_back(vdp->status[0] & 0x80);
            vr.push_back(in(0x99) & 0x40);
        }
        // F comes with the interrupt off too, and stays past the next frame's start.
        EXPECT_EQ(s0[c.end - 1], 0u);
        EXPECT_EQ(s0[c.end], 0x80u);
        EXPECT_EQ(s0[261], 0x80u);
        EXPECT_EQ(irq->level, 0u);
        // VR from there to the first display line of the next frame.
        EXPECT_EQ(vr[c.end - 1], 0u);
        EXPECT_EQ(vr[c.end], 0x40u);
        EXPECT_EQ(vr[261], 0x40u);
        const int32_t first = c.end - ((c.r9 & 0x80) ? 212 : 192);
        run_lines(0, first);
        EXPECT_EQ(vdp->status[2] & 0x40, 0x40);
        run_lines(first, first + 1);
        EXPECT_EQ(vdp->status[2] & 0x40, 0);
        // Enabling the interrupt late still interrupts; reading S#0 releases it.
        set_reg(1, 0x20);
        EXPECT_EQ(irq->level, 1u);
        EXPECT_EQ(read_status(0) & 0x80, 0x80u);
        EXPECT_EQ(irq->level, 0u);
        EXPECT_EQ(in(0x99) & 0x80, 0u);
    }
}

TEST_F(Ports, ResetKeepsTheFrameStateButClearsLatchesAndRegisters) {
    run_frame();
    set_reg(1, 0x20);
    run_lines(0, 238);
    EXPECT_EQ(vdp->irq_level, 1);
    out(0x99, 0x12);  // half a pair
    out(0x9A, 0x77);  // half a palette pair
    list.reset_devices();
    EXPECT_EQ(vdp->irq_level, 0);  // the enable is gone
    EXPECT_TRUE(vdp->frame_started);
    EXPECT_EQ(vdp->reg[1], 0);
    EXPECT_EQ(vdp->vram_data()[0x1FFFF], 0xFF);
    out(0x99, 0x34);
    out(0x99, 0x87);
    EXPECT_EQ(vdp->reg[7], 0x34);
    EXPECT_EQ(vdp->status[0], 0x9F);
    set_reg(16, 2);
    out(0x9A, 0x70);
    out(0x9A, 0x00);
    EXPECT_EQ(vdp->palette_slots[2].red, 31);  // the palette pair started afresh
}

}  // namespace
}  // namespace vdp_test

namespace vdp_test {
namespace {

// Arbitrary port traffic in every mode, commands included: under the
// sanitizers this shows every access stays in bounds, and the picture keeps
// its pixel format throughout.
TEST_F(Ports, ArbitraryTrafficKeepsThePictureFormat) {
    run_frame();
    uint32_t seed = 1;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int32_t frame = 0; frame < 12; ++frame) {
        for (int32_t l = 0; l < 262; ++l) {
            vdp->on_line(l, 228);
            for (int32_t k = 0; k < 24; ++k) {
                const uint32_t port = next() & 3;
                if (next() & 1) {
                    out(port, next());
                } else {
                    in(port);
                }
            }
            // A whole command block now and then, and CPU transfer bytes.
            if (next() % 4 == 0) {
                set_reg(17, 32);
                for (int32_t r = 32; r <= 46; ++r) out(0x9B, next());
                for (int32_t n = 0; n < 8; ++n) set_reg(44, next());
            }
            // Keep the display on and cycle through the modes now and then.
            if (l == 100) {
                set_reg(1, 0x40 | (next() & 0x1B));
                set_reg(0, next() & 0x0E);
            }
        }
        for (uint32_t p : shown()) ASSERT_EQ(p & 0xFF070707u, 0u);
        EXPECT_LE(vdp->reg[15], 9);
        EXPECT_EQ(vdp->status[2] & 0x80, 0x80);
    }
    EXPECT_GT(vdp->frames_presented, 10u);
}

}  // namespace
}  // namespace vdp_test
