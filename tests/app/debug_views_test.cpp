// The Debug windows' text and pictures, read from devices set up by hand.
#include <gtest/gtest.h>

#include "app/console.h"
#include "app/debug_views.h"
#include "app/frontend.h"
#include "console_fixture.h"
#include "sound/ym2203.h"
#include "video/v99x8.h"
#include "vor2/radevorod.h"
#include "vor2/rp5c01.h"

namespace {

struct VideoSetUp : ::testing::Test {
    HostLink host{"/tmp/"};
    DeviceList list;
    DEVICE* null_device = new DEVICE(&host, &list);
    Scheduler* ev = new Scheduler(&host, &list);
    V99X8* vdp = new V99X8(&host, &list, *ev);

    VideoSetUp() {
        list.init_devices();
        list.reset_devices();
        // GRAPHIC2: names at 0x1800, colours at 0x2000, patterns at 0,
        // sprite attributes at 0x1B00 and patterns at 0x3800.
        const uint8_t regs[] = {0x02, 0x62, 0x06, 0xFF, 0x03, 0x36, 0x07, 0xF4};
        // Table registers hold an address divided by the table's step: R#2 0x06 * 0x400 is 0x1800,
        // R#5 0x36 * 0x80 is 0x1B00 and R#6 0x07 * 0x800 is 0x3800.
        for (int i = 0; i < 8; ++i) vdp->write_register(i, regs[i]);
        vdp->update_screen_mode();
    }
};

}  // namespace

TEST_F(VideoSetUp, RegistersAndTablesByName) {
    EXPECT_STREQ(vdp_mode_name(vdp->mode), "GRAPHIC2");
    VdpTables t = vdp_tables(*vdp);
    EXPECT_EQ(t.name, 0x1800u);
    EXPECT_EQ(t.colour, 0x2000u);
    // In GRAPHIC2 the two low bits of R#4 are a mask and only bit 2 is an address bit, so 0x03
    // gives base 0 and not 0x1800. In R#3 only bit 7 counts as address, so 0xFF gives 0x2000.
    EXPECT_EQ(t.pattern, 0x0000u);
    EXPECT_EQ(t.sprite_attributes, 0x1B00u);
    EXPECT_EQ(t.sprite_patterns, 0x3800u);
    auto lines = vdp_register_lines(*vdp);
    // The mode line comes first, so R#n stands at index n + 1. Index 8 is read below, which needs
    // nine lines.
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0], "mode     GRAPHIC2");
    EXPECT_EQ(lines[1], "R#0  02  M3 1 M4 0 M5 0");
    EXPECT_EQ(lines[2], "R#1  62  M1 0 M2 0  display on  frame irq  16x16 sprites");
    EXPECT_EQ(lines[3], "R#2  06  name table     01800");
    EXPECT_EQ(lines[8], "R#7  F4  text colour 15  backdrop 4");
    // 0xC5 has bits 7 and 6 set, shown as F and 5S; bit 5 is clear, shown as a dash, and the low
    // five bits give sprite 5.
    vdp->status[0] = 0xC5;
    EXPECT_EQ(vdp_status_lines(*vdp)[0], "S#0  C5  F 5S -  5th sprite 5");
}

TEST_F(VideoSetUp, PaletteSpritesAndPictures) {
    vdp->set_palette_entry(2, 7, 0, 3);
    vdp->set_palette_entry(0, 0, 7, 0);
    vdp->set_palette_entry(15, 7, 7, 7);
    EXPECT_EQ(vdp_palette_rgb(*vdp, 2), 0xFF006Au);  // 3 of 7 is 13 of 31, 106 of 255
    EXPECT_EQ(vdp_palette_rgb(*vdp, 0), 0x00FF00u);  // entry 0 has a slot of its own
    uint8_t* vram = vdp->vram_data();
    // Four bytes a sprite: Y, X, pattern, colour. In 0x8F bit 7 is the early clock and the low
    // four bits are colour 15. The second sprite's Y of 208 is the end mark, so the sprites after
    // it count as hidden whatever their bytes are.
    const uint8_t attrs[] = {10, 20, 7, 0x8F, 208, 0, 0, 0};
    std::memcpy(vram + 0x1B00, attrs, sizeof attrs);
    auto sprites = vdp_sprites(*vdp);
    ASSERT_EQ(sprites.size(), 32u);
    EXPECT_EQ(sprites[0].y, 10);
    EXPECT_EQ(sprites[0].x, 20);
    EXPECT_EQ(sprites[0].pattern, 7);
    EXPECT_EQ(sprites[0].colour, 15);
    EXPECT_TRUE(sprites[0].early_clock);
    EXPECT_FALSE(sprites[0].hidden);
    EXPECT_TRUE(sprites[1].hidden);  // Y 208 ends the list in sprite mode 1
    EXPECT_TRUE(sprites[31].hidden);

    // 16 x 16: pattern 7 counts as 4, its quarters at 4, 5 (below), 6, 7 (right).
    vram[0x3800 + 4 * 8] = 0x80;      // top left corner
    vram[0x3800 + 6 * 8 + 7] = 0x01;  // top right quarter, last row, last column
    // The attributes were read before the pattern bytes were written; the picture takes the
    // patterns from video memory at this call. Set bits get colour 15, made white above, and clear
    // bits stay 0.
    DebugPicture s = sprite_picture(*vdp, sprites[0]);
    ASSERT_EQ(s.width, 16);
    EXPECT_EQ(s.pixels[0], 0xFFFFFFu);
    EXPECT_EQ(s.pixels[1], 0u);
    // Row 7, column 15: the last bit of pattern 6's last row, which proves that the third pattern
    // goes to the right of the first and not below it.
    EXPECT_EQ(s.pixels[7 * 16 + 15], 0xFFFFFFu);

    // Name 1 at the top left, pattern 1's first row 0xF0 in colours 2 on 0.
    vram[0x1800] = 1;
    vram[8] = 0xF0;
    // The high four bits colour the set pixels and the low four the clear ones. Row 0xF0 therefore
    // gives pixels 0 to 3 in colour 2 and 4 to 7 in colour 0, which is drawn from palette entry 0
    // although R#7 names 4 as the backdrop.
    vram[0x2000 + 8] = 0x20;
    DebugPicture names = name_table_picture(*vdp);
    ASSERT_EQ(names.width, 256);
    ASSERT_EQ(names.height, 192);
    EXPECT_EQ(names.pixels[3], 0xFF006Au);
    EXPECT_EQ(names.pixels[4], 0x00FF00u);
    DebugPicture patterns = pattern_picture(*vdp);
    // The pattern picture ignores the colour table: set bits are white and clear bits 0. Pattern 1
    // starts at x 8, so 0xF0 fills 8 to 11 and leaves 12 empty.
    EXPECT_EQ(patterns.pixels[8], 0xFFFFFFu);  // pattern 1 is the second cell
    EXPECT_EQ(patterns.pixels[12], 0u);
    DebugPicture all = vram_picture(*vdp);
    ASSERT_EQ(all.width, 512);
    // A byte holds two pixels, the high four bits first, and page 1 is drawn to the right of page
    // 0. Byte 1 of page 1 thus becomes columns 258 and 259, in colours 2 and 15. The picture has
    // to be taken again to show the write.
    vram[0x8000 + 1] = 0x2F;  // page 1, pixels 2 and 3
    all = vram_picture(*vdp);
    EXPECT_EQ(all.pixels[256 + 2], 0xFF006Au);
    EXPECT_EQ(all.pixels[256 + 3], 0xFFFFFFu);
}

TEST(SoundView, ChannelsDecodedWithLevels) {
    HostLink host{"/tmp/"};
    DeviceList list;
    new DEVICE(&host, &list);
    auto* ev = new Scheduler(&host, &list);
    YM2203* psg = new YM2203(&host, &list, *ev);
    list.init_devices();
    list.reset_devices();
    psg->chip->Configure(3579545, 44100);
    psg->generator_clock = 3579545;
    auto set = [&](uint32_t r, uint32_t v) {
        psg->port_write8(0, r);
        psg->port_write8(1, v);
    };
    set(0, 0xFE);  // A: 254, the A above middle C
    set(2, 0x00);
    set(3, 0x01);  // B: 256
    set(6, 0x1F);
    set(7, 0x2C);  // A tone only, B tone and noise, C silent
    set(8, 15);
    set(9, 0x10);
    set(10, 8);
    set(11, 0x00);
    set(12, 0x10);
    set(13, 0x0E);
    auto lines = psg_lines(*psg);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "A  tone 0FE    440.4 Hz  volume 15  tone on   noise off");
    EXPECT_EQ(lines[1], "B  tone 100    437.0 Hz  envelope  tone on   noise on");
    EXPECT_EQ(lines[2], "C  tone 000 111860.8 Hz  volume  8  tone off  noise off");
    EXPECT_EQ(lines[3], "noise period 1F");
    EXPECT_EQ(lines[4], "envelope period 1000 1.71 Hz  shape E /\\/\\");
    EXPECT_FLOAT_EQ(psg->channel_level(0), 1.0f);
    EXPECT_EQ(psg->channel_level(2), 0.0f);  // tone and noise off
    float b = psg->channel_level(1);
    EXPECT_GE(b, 0.0f);
    EXPECT_LE(b, 1.0f);
    set(8, 7);
    EXPECT_GT(psg->channel_level(0), 0.0f);
    EXPECT_LT(psg->channel_level(0), 0.5f);
}

TEST_F(ConsoleFixture, CpuViewRegistersAndCodeAroundPc) {
    cpu->PC = 0x0F;
    cpu->AF.w = 0x12C1;
    cpu->SP = 0xF000;
    dbg->symbols.add("work", 0x1234);
    dbg->symbols.add("probe", 0x0D);
    dbg->bp.entries[0] = {0x0D, 0xFFFF, 1};
    auto regs = cpu_register_lines(*cpu);
    ASSERT_EQ(regs.size(), 5u);
    EXPECT_EQ(regs[2], "IX FFFF  IY FFFF  SP F000  PC 000F");
    // F is 0xC1, which is S, Z and C. Only the first 18 characters are compared, so the rest of
    // the line is left open.
    EXPECT_EQ(regs[4].substr(0, 18), "F  S Z - - - - - C");
    auto code = code_around(*cpu, *dbg, 3, 2);
    // Three instructions before PC, the one at PC and two after it make six lines.
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code[0].address, 0x08u);
    EXPECT_EQ(code[0].text, "LD (4001), A");
    EXPECT_EQ(code[2].label, "probe");
    EXPECT_TRUE(code[2].breakpoint);
    EXPECT_FALSE(code[1].breakpoint);
    EXPECT_TRUE(code[3].at_pc);
    EXPECT_EQ(code[3].bytes, "CD 34 12");
    // The operand bytes 34 12 are low byte first, 0x1234, which the symbol table turns into
    // "work".
    EXPECT_EQ(code[3].text, "CALL work");
    EXPECT_EQ(code[4].text, "JR    6");
    // CALL takes 0x0F to 0x11 and JR 0x12 to 0x13, so the next line starts at 0x14.
    EXPECT_EQ(code[5].address, 0x14u);
    dbg->symbols.clear();
}

namespace {

// Everything the windows show of a machine, for comparing two runs.
struct Seen {
    std::vector<std::string> text;
    std::vector<uint8_t> memory;
    std::vector<uint32_t> pixels;
    // Compares the three vectors in full, so one differing line, byte or pixel makes two runs
    // unequal.
    bool operator==(const Seen&) const = default;
};

// Calls the inspector's readers one after another and keeps what they return. The order of the
// calls fixes the order of the entries, so two results can be compared directly.
Seen look(DebugInspector& in, FRONTEND& fe) {
    Seen s;
    s.text = in.registers();
    for (const CodeLine& c : in.code(6, 12)) s.text.push_back(c.bytes + " " + c.text);
    for (const auto& lines : {in.video_registers(), in.video_status(), in.sound_lines()})
        s.text.insert(s.text.end(), lines.begin(), lines.end());
    // Samples every seventh address, 9363 a space. As 7 is odd, the samples don't all fall on the
    // same low address bits.
    for (int space = 0; space < in.memory_spaces(); ++space)
        for (uint32_t a = 0; a < 0x10000; a += 7) s.memory.push_back(in.read_memory(space, a));
    for (const DebugPicture& p : {in.pattern_table(), in.name_table(), in.sprite_patterns(), in.vram()})
        s.pixels.insert(s.pixels.end(), p.pixels.begin(), p.pixels.end());
    for (const SpriteAttributes& a : in.sprites()) s.text.push_back(std::to_string(a.y) + "," + std::to_string(a.x));
    Picture shown = fe.picture();
    // A picture without pixels adds nothing; otherwise the pixels are copied, since the pointer
    // belongs to the front end.
    if (shown.pixels) s.pixels.insert(s.pixels.end(), shown.pixels, shown.pixels + shown.width * shown.height);
    return s;
}

}  // namespace

// Windows open every frame or never: the machine ends in the same state.
TEST(DebugInspector, LookingChangesNothing) {
    const std::string dir = std::string(KAVTRO_BINARY_DIR) + "/";
    Seen seen[2];
    for (int watched = 0; watched < 2; ++watched) {
        FRONTEND fe(dir);
        // Both runs see the same date and time.
        for (DEVICE* d = fe.devices().list_head; d; d = d->list_next) {
            if (auto* rtc = dynamic_cast<RP5C01*>(d)) rtc->time_source = [] { return ClockTime{}; };
            if (auto* rod = dynamic_cast<RADEVOROD*>(d)) rod->time_source = [] { return ClockTime{}; };
        }
        // Resets only after the time sources are replaced, so whatever a device takes from its
        // clock at reset is the same in both runs.
        fe.reset_frontend();
        DebugInspector in(fe, nullptr);
        ASSERT_TRUE(in.ready());
        // Advances by the frames actually run, since one call may run several. The result of look
        // is dropped on purpose: the act of reading is what is tested.
        for (int frame = 0; frame < 90; frame += fe.run_frame())
            if (watched) look(in, fe);
        seen[watched] = look(in, fe);
    }
    EXPECT_TRUE(seen[0] == seen[1]);
    // Two empty pictures would compare equal and prove nothing.
    EXPECT_FALSE(seen[0].pixels.empty());
}

TEST(DebugInspector, MemorySpacesAndGoTo) {
    FRONTEND fe(std::string(KAVTRO_BINARY_DIR) + "/");
    DebugInspector in(fe, nullptr);
    ASSERT_GE(in.memory_spaces(), 5);
    EXPECT_EQ(in.memory_space_name(0), "CPU");
    EXPECT_EQ(in.memory_space_name(1), "Slot 0");
    // Slot 3 is expanded: its four secondary slots follow the others, then
    // the memory mapper's segments (128 KiB: eight).
    EXPECT_EQ(in.memory_space_name(in.memory_spaces() - 9), "Slot 3-3");
    EXPECT_EQ(in.memory_space_name(in.memory_spaces() - 8), "RAM segment 0");
    EXPECT_EQ(in.memory_space_name(in.memory_spaces() - 1), "RAM segment 7");

    // The RAM the CPU sees at 0xC000 (once the boot ROM chose it) is one of
    // the slots' memory.
    for (int frame = 0; frame < 30; frame += fe.run_frame()) {}
    in.write_memory(0, 0xC000, 0x5A);
    EXPECT_EQ(in.read_memory(0, 0xC000), 0x5A);
    // Page 3 shows segment 0: the byte is in slot 3-0 at 0xC000 and at the
    // start of segment 0, which a segment's view repeats every 16 KiB.
    std::vector<std::string> holding;
    for (int space = 1; space < in.memory_spaces(); ++space)
        if (in.read_memory(space, 0xC000) == 0x5A) holding.push_back(in.memory_space_name(space));
    EXPECT_EQ(holding, (std::vector<std::string>{"Slot 3-0", "RAM segment 0"}));
    in.write_memory(in.memory_spaces() - 1, 0x0010, 0x77);  // segment 7, shown nowhere
    int segment7 = 0;
    for (int space = 0; space < in.memory_spaces(); ++space) segment7 += in.read_memory(space, 0x0010) == 0x77;
    EXPECT_EQ(segment7, 1);

    DEBUGGER* dbg = dynamic_cast<DEBUGGER*>(console_cpu(&fe.scheduler(), 0)->get_debugger());
    ASSERT_NE(dbg, nullptr);
    dbg->symbols.add("Work", 0x1234);
    struct Case {
        const char* text;
        bool ok;
        uint32_t address;
    } cases[] = {{"work", true, 0x1234}, {"WORK+10", true, 0x1244}, {"work-4", true, 0x1230}, {" c000 ", true, 0xC000},
                 {"%16", true, 16},      {"nowhere", false, 0},     {"work+", false, 0},      {"", false, 0}};
    for (const Case& c : cases) {
        uint32_t a = 0;
        EXPECT_EQ(in.address_of(c.text, &a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, c.address) << c.text;
        }
    }
}
