// Rows that a frame leaves as the frame before drew them: whatever changes
// between or within frames, the picture and the S#0 sprite flags are those
// of a VDP that draws every row afresh from the same state.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ground/host_link.h"
#include "ground/scheduler.h"
#include "ground/state.h"
#include "video/v99x8.h"

namespace {

struct Vdp {
    HostLink host;
    DeviceList list;
    V99X8* vdp;

    Vdp() {
        new DEVICE(&host, &list);
        auto* ev = new Scheduler(&host, &list);
        vdp = new V99X8(&host, &list, *ev);
        list.init_devices();
        list.reset_devices();
    }
    void set_reg(int32_t r, uint32_t value) {
        vdp->port_write8(0x99, value);
        vdp->port_write8(0x99, 0x80 | static_cast<uint32_t>(r));
    }
    void poke(uint32_t address, uint8_t value) {
        set_reg(14, address >> 14);
        vdp->port_write8(0x99, address & 0xFF);
        vdp->port_write8(0x99, 0x40 | ((address >> 8) & 0x3F));
        vdp->port_write8(0x98, value);
    }
    uint32_t read_s0() {
        set_reg(15, 0);
        return vdp->port_read8(0x99);
    }
    // This one's registers, VRAM and the rest into `to`, which then draws
    // its next frame from nothing.
    void copy_to(Vdp& to) {
        StateWriter w;
        w.put<uint64_t>(0);  // the tag and length a device list puts first
        ASSERT_TRUE(vdp->save_state(w));
        StateReader r(w.data.data() + 8, w.data.size() - 8, false);
        std::memcpy(r.chunk_tag, w.data.data(), 4);
        ASSERT_TRUE(to.vdp->load_state(r));
    }
};

// A picture of random bytes under 32 sprites of 16x16 on both sprite modes'
// tables; names 0x7C00, patterns 0x1800, colours 0x2000 (GRAPHIC1 0x3FC0),
// sprite patterns 0xF800, mode 2 colours 0xFC00, attributes 0xFE00.
void set_up(Vdp& v, uint32_t r0, uint32_t r1, uint32_t r25) {
    uint8_t* m = v.vdp->vram_data();
    uint32_t seed = 12345;
    for (int32_t i = 0; i < V99X8::vram_size; ++i) {
        seed = seed * 1103515245u + 12345u;
        m[i] = static_cast<uint8_t>(seed >> 16);
    }
    for (int32_t j = 0; j < 32; ++j) {
        uint8_t* a = m + 0xFE00 + j * 4;
        a[0] = static_cast<uint8_t>(j * 6);
        a[1] = static_cast<uint8_t>(j * 7);
        a[2] = static_cast<uint8_t>(j * 4);
        a[3] = static_cast<uint8_t>(1 + j % 15);
        for (int32_t r = 0; r < 16; ++r) m[0xFC00 + j * 16 + r] = static_cast<uint8_t>(1 + (j + r) % 15);
    }
    v.set_reg(25, r25);
    v.set_reg(0, r0);
    v.set_reg(1, 0x42 | r1);
    const uint32_t regs[][2] = {{2, 0x1F}, {3, 0xFF}, {4, 0x03},  {5, 0xFC}, {6, 0x1F},
                                {7, 0xF4}, {9, 0x80}, {10, 0x00}, {11, 0x01}};
    for (const auto& r : regs) v.set_reg(static_cast<int32_t>(r[0]), r[1]);
    v.vdp->port_read8(0x98);  // settle the mode
}

struct Change {
    std::string name;
    int32_t line;  // the scan line before which it is made
    std::function<void(Vdp&)> make;
};

std::vector<Change> changes() {
    std::vector<Change> c;
    c.push_back({"nothing", 0, [](Vdp&) {}});
    // A byte in every 2 KiB of VRAM, between frames and mid-frame, then the
    // sprite tables byte by byte.
    for (uint32_t k = 0; k < 64; ++k) {
        const uint32_t address = k * 0x800 + ((k * 0x95) & 0x7FF);
        c.push_back({"vram " + std::to_string(address), k % 2 ? 120 : 0,
                     [address](Vdp& v) { v.poke(address, static_cast<uint8_t>(address * 7 + 1)); }});
    }
    for (uint32_t address : {0xFE10u, 0xFE41u, 0xFE52u, 0xFE63u, 0xFC35u, 0xF812u, 0xF9A0u})
        c.push_back({"sprite table " + std::to_string(address), 60, [address](Vdp& v) { v.poke(address, 0x5A); }});
    // Names further down the screen: TEXT2 at 0x7000, the others at 0x7C00.
    for (uint32_t address : {0x7450u, 0x7D40u, 0x7E90u})
        c.push_back({"names " + std::to_string(address), 0, [address](Vdp& v) { v.poke(address, 0xA5); }});
    c.push_back({"sprite off the table", 0, [](Vdp& v) { v.poke(0xFE20, 208); }});
    c.push_back({"sprite table end at 216", 0, [](Vdp& v) { v.poke(0xFE20, 216); }});
    // Registers the picture depends on, each changed and later put back.
    // (Interlace with even/odd pages is left out: a loaded state has only the
    // field it draws.)
    const uint32_t regs[][4] = {
        {7, 0x1A, 0xF4, 0},  {23, 0x21, 0x00, 100}, {18, 0x23, 0x00, 0}, {8, 0x02, 0x00, 0},  {1, 0x43, 0x42, 50},
        {9, 0x00, 0x80, 0},  {2, 0x3F, 0x1F, 0},    {8, 0x20, 0x00, 0},  {4, 0x07, 0x03, 0},  {3, 0x9F, 0xFF, 0},
        {6, 0x1E, 0x1F, 0},  {5, 0xF4, 0xFC, 0},    {1, 0x02, 0x42, 0},  {19, 0x40, 0x00, 0}, {15, 2, 0, 0},
        {25, 0x18, 0x08, 0}, {12, 0x4A, 0x00, 0},   {13, 0x11, 0x00, 0}, {9, 0x84, 0x80, 0},  {9, 0x88, 0x80, 0},
    };
    for (const auto& r : regs) {
        const auto n = static_cast<int32_t>(r[0]);
        const auto at = static_cast<int32_t>(r[3]);
        c.push_back({"R#" + std::to_string(n) + " set", at, [n, r](Vdp& v) { v.set_reg(n, r[1]); }});
        c.push_back({"R#" + std::to_string(n) + " back", at, [n, r](Vdp& v) { v.set_reg(n, r[2]); }});
    }
    // Vertical scroll, which moves the sprites with the picture: up one line
    // a frame (sprite 0 at Y 0 leaves the top), several, back down, mid-frame,
    // and with bytes written to the background lines that come into view,
    // to sprite tables and to a row that an earlier scan line now shows.
    const int32_t scrolls[][2] = {{1, 0}, {2, 0}, {3, 0}, {7, 0}, {5, 0}, {6, 0}, {9, 120}, {10, 0}, {11, 0}};
    for (const auto& r : scrolls)
        c.push_back({"scroll to " + std::to_string(r[0]), r[1], [r](Vdp& v) { v.set_reg(23, r[0]); }});
    c.push_back({"scroll on, new lines written", 0, [](Vdp& v) {
                     v.set_reg(23, 12);
                     // Background line 12 + 211 in every bitmap layout, names
                     // of the last character rows.
                     for (uint32_t address : {0x7F70u, 0x7F64u, 0x6F80u, 0xDF00u, 0xDFA0u, 0x7EF0u})
                         v.poke(address, 0x96);
                 }});
    c.push_back({"scroll on, shown row written", 0, [](Vdp& v) {
                     v.set_reg(23, 13);
                     for (uint32_t address : {0x4100u, 0x0840u, 0x3C00u}) v.poke(address, 0x69);
                 }});
    c.push_back({"scroll on, sprite moved", 0, [](Vdp& v) {
                     v.set_reg(23, 14);
                     v.poke(0xFE40, 30);
                     v.poke(0xFE41, 90);
                 }});
    c.push_back({"scroll on, sprites bigger", 0, [](Vdp& v) {
                     v.set_reg(23, 15);
                     v.set_reg(1, 0x43);
                 }});
    c.push_back({"scroll on, sprites back", 0, [](Vdp& v) {
                     v.set_reg(23, 16);
                     v.set_reg(1, 0x42);
                 }});
    c.push_back({"scroll wraps", 0, [](Vdp& v) { v.set_reg(23, 250); }});
    c.push_back({"scroll wrapped", 0, [](Vdp& v) { v.set_reg(23, 4); }});
    c.push_back({"scroll back to 0", 0, [](Vdp& v) { v.set_reg(23, 0); }});
    // Right after the row of display line 112 (scan line 119) was left as
    // it was, the bytes it shows, in each mode's table; seen the next frame.
    c.push_back({"line just passed", 120, [](Vdp& v) {
                     for (uint32_t address : {0x7010u, 0x3810u, 0x7DC4u, 0x7E34u, 0x7464u}) v.poke(address, 0x3C);
                 }});
    c.push_back({"line just passed, next frame", 0, [](Vdp&) {}});
    // Too many sprites on a line for either mode, kept for a second frame.
    c.push_back({"ten sprites on a line", 0, [](Vdp& v) {
                     for (uint32_t j = 0; j < 10; ++j) v.poke(0xFE00 + 4 * j, 100);
                 }});
    c.push_back({"ten sprites kept", 0, [](Vdp&) {}});
    c.push_back({"magnified", 0, [](Vdp& v) { v.set_reg(1, 0x43); }});
    c.push_back({"magnified kept", 0, [](Vdp&) {}});
    c.push_back({"palette", 80, [](Vdp& v) {
                     v.set_reg(16, 4);
                     v.vdp->port_write8(0x9A, 0x70);
                     v.vdp->port_write8(0x9A, 0x02);
                 }});
    c.push_back({"palette 0 with R#8 bit 5", 0, [](Vdp& v) {
                     v.set_reg(8, 0x20);
                     v.vdp->set_palette_entry(0, 3, 4, 5);
                 }});
    c.push_back({"fill command", 0, [](Vdp& v) {
                     const uint32_t args[][2] = {{36, 10}, {37, 0},  {38, 30}, {39, 0},    {40, 40},
                                                 {41, 0},  {42, 20}, {43, 0},  {44, 0x66}, {45, 0}};
                     for (const auto& a : args) v.set_reg(static_cast<int32_t>(a[0]), a[1]);
                     v.set_reg(46, 0xC0);  // HMMV
                 }});
    c.push_back({"pixel command", 0, [](Vdp& v) {
                     v.set_reg(36, 100);
                     v.set_reg(38, 90);
                     v.set_reg(44, 0x0B);
                     v.set_reg(46, 0x50);  // PSET
                 }});
    c.push_back({"written through vram_data", 0, [](Vdp& v) { v.vdp->vram_data()[0x1234] ^= 0xFF; }});
    c.push_back({"display off", 0, [](Vdp& v) { v.set_reg(1, 0x02); }});
    c.push_back({"display on", 0, [](Vdp& v) { v.set_reg(1, 0x42); }});
    c.push_back({"nothing again", 0, [](Vdp&) {}});
    return c;
}

// One frame on both, the change made before scan line `at`, S#0 read at a
// few lines (clearing its sprite flags) and compared.
void run_frame(Vdp& kept, Vdp& fresh, const Change& change) {
    for (int32_t l = 0; l < 262; ++l) {
        if (l == change.line) {
            change.make(kept);
            change.make(fresh);
        }
        kept.vdp->on_line(l, 228);
        fresh.vdp->on_line(l, 228);
        if (l == 30 || l == 90 || (l >= 100 && l < 112) || l == 150 || l == 240) {
            ASSERT_EQ(kept.read_s0(), fresh.read_s0()) << "line " << l;
        }
    }
}

TEST(RowReuse, EveryModeKeepsOnlyRowsThatWouldBeDrawnAlike) {
    struct Mode {
        const char* name;
        uint32_t r0, r1, r25;
    };
    const Mode modes[] = {
        {"TEXT1", 0x00, 0x10, 0},    {"TEXT2", 0x04, 0x10, 0},      {"GRAPHIC1", 0x00, 0x00, 0},
        {"GRAPHIC2", 0x02, 0x00, 0}, {"MULTICOLOR", 0x00, 0x08, 0}, {"GRAPHIC3", 0x04, 0x00, 0},
        {"GRAPHIC4", 0x06, 0x00, 0}, {"GRAPHIC5", 0x08, 0x00, 0},   {"GRAPHIC6", 0x0A, 0x00, 0},
        {"GRAPHIC7", 0x0E, 0x00, 0}, {"YJK", 0x0E, 0x00, 0x08},
    };
    const std::vector<Change> all = changes();
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        Vdp kept;
        set_up(kept, m.r0, m.r1, m.r25);
        for (int32_t f = 0; f < 2; ++f)
            for (int32_t l = 0; l < 262; ++l) kept.vdp->on_line(l, 228);
        std::vector<uint32_t> before;
        uint64_t serial_before = 0;
        for (const Change& change : all) {
            SCOPED_TRACE(change.name);
            Vdp fresh;
            kept.copy_to(fresh);
            run_frame(kept, fresh, change);
            const Picture a = kept.vdp->picture(), b = fresh.vdp->picture();
            ASSERT_EQ(0, std::memcmp(a.pixels, b.pixels, sizeof(uint32_t) * a.width * a.height));
            std::vector<uint32_t> copied(static_cast<size_t>(a.width) * a.height);
            kept.vdp->copy_picture(copied.data(), a.pitch_bytes);
            ASSERT_EQ(0, std::memcmp(copied.data(), b.pixels, sizeof(uint32_t) * copied.size()));
            // A picture that changed has a serial of its own.
            ASSERT_NE(a.serial, 0u);
            if (copied != before) {
                ASSERT_NE(a.serial, serial_before);
            }
            before = std::move(copied);
            serial_before = a.serial;
        }
    }
}

}  // namespace
