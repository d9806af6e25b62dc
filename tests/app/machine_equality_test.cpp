// The whole machine, headless, on the Z80 programs of the test suite at CPU
// speed x1 and x16: hashes of every presented picture, of every sound sample
// and of a timing trace (the Z80's PC and R and the event clock at every frame
// start, every line start and a timer event every 1013 clocks), and of the
// tape the tape-writing program records.  Any change in clocks per
// instruction or per line, in the order of frame, line and timer events, in
// the clock devices read within an instruction, in a picture or in a sound
// sample moves a hash.
//
// Set KAVTRO_PRINT_HASHES=1 to print the table of the present hashes.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/frontend.h"
#include "cpu/z80.h"
#include "debugger/debugger.h"
#include "ground/scheduler.h"
#include "vor2/machine.h"
#include "vor2/radevorod.h"
#include "vor2/rp5c01.h"

namespace {

struct Hash {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(uint64_t v) {
        h ^= v;
        h *= 0x100000001b3ull;
        h ^= h >> 29;
    }
};

// Every presented frame goes into the picture hash.
class HashingScreen : public HostScreen {
public:
    Hash hash;
    bool present_picture(const Picture& p) override {
        for (int32_t y = 0; y < p.height; ++y) {
            const uint32_t* row = p.pixels + static_cast<size_t>(y) * (p.pitch_bytes / 4);
            for (int32_t x = 0; x + 1 < p.width; x += 2) hash.add(static_cast<uint64_t>(row[x]) << 32 | row[x + 1]);
        }
        return true;
    }
};

// A half is taken whenever one is mixed, so every frame runs once and every
// sample reaches the hash.
class HashingSound : public HostSound {
public:
    explicit HashingSound(FRONTEND& f) : frontend(f) {}
    Hash hash;
    int32_t stream_sound() override {
        Scheduler& ev = frontend.scheduler();
        if (ev.buffer_samples == 0 || ev.mix_position < ev.buffer_samples) return 0;
        FRONTEND::SoundHalf half = frontend.fetch_sound_half();
        for (uint32_t i = 0; i < ev.buffer_samples * 2; i += 2)
            hash.add(static_cast<uint64_t>(static_cast<uint16_t>(half.samples[i])) << 16 |
                     static_cast<uint16_t>(half.samples[i + 1]));
        return half.frames_run;
    }

private:
    FRONTEND& frontend;
};

// Joins the machine after it is built: frame, line and timer events record
// where the processor is.
class TimingProbe : public DEVICE {
public:
    TimingProbe(HostLink* host, MACHINE* m) : DEVICE(host, m), cpu(m->cpu), scheduler(*m->scheduler) {
        m->scheduler->want_frame_events(this);
        m->scheduler->want_line_events(this);
        m->scheduler->schedule_clock(this, 7, 1013, true, nullptr);
    }
    Hash hash;
    void on_frame() override { record(0xF0000000u); }
    void on_line(int32_t line, int32_t clocks) override { record(static_cast<uint32_t>(line << 12 | clocks)); }
    void on_timer(int32_t id) override { record(0xE0000000u | static_cast<uint32_t>(id)); }

private:
    void record(uint32_t what) {
        hash.add(what);
        hash.add(static_cast<uint64_t>(scheduler.clock_now()) << 32 | static_cast<uint32_t>(cpu->PC) << 8 | cpu->R);
    }
    Z80* cpu;
    Scheduler& scheduler;
};

struct Case {
    const char* name;
    const char* basic_rom;  // program run as BASIC.ROM; nullptr = the built-in boot ROM
    const char* cart;       // cartridge image, or nullptr
    int cart_slot;
    bool banked_cart;  // the cartridge padded to 128 KiB, its bank 5 starting with 0x0F
    int cpu_speed;     // 0 = x1, 4 = x16
    bool debugger;     // console attached and running, breakpoints that never hit
    int frames;
    bool record_tape;  // record a WAV tape, hashed when the machine is gone
    uint64_t picture, sound, timing;
    bool scrolling = false;  // the program's switch at 0x10 set (fe_scroll: R#23 moves every frame)
};

// clang-format off
const Case cases[] = {
    {"boot",             nullptr,               nullptr,                 0, false, 0, false, 150, false, 0xe7ba87eabd933227ull, 0x3265c90c67fb8615ull, 0x5fc7094e08288b9full},
    {"boot_x16",         nullptr,               nullptr,                 0, false, 4, false, 150, false, 0x0ef79ef389bcc927ull, 0x48cb3182cd38ee82ull, 0x5292c463e058534full},
    {"bootcart_frames",  nullptr,               "bootcart_frames.bin",   0, false, 0, false, 120, false, 0x592eec8dba7189b8ull, 0x97cf243932d42acbull, 0x85292d68fb3dea78ull},
    {"bootcart_frames_x16", nullptr,            "bootcart_frames.bin",   0, false, 4, false, 120, false, 0xcfbe56bf49e85477ull, 0x97cf243932d42acbull, 0xb19449869a42dbebull},
    {"bootcart_returns", nullptr,               "bootcart_returns.bin",  1, false, 0, false, 90, false, 0x46cb1c885b5bb224ull, 0x8e958d6893e09eebull, 0x8bd43914de5cad60ull},
    {"bootcart_returns_x16", nullptr,           "bootcart_returns.bin",  1, false, 4, false, 90, false, 0xbe4d27431f6cb00bull, 0x2749548669a2cc22ull, 0x323e8a14ca2efc75ull},
    {"bootcheck_basic",  "bootcheck_basic.bin", nullptr,                 0, false, 0, false, 40, false, 0x5d2e8c4406e2550full, 0x962799cb049158aeull, 0x506526eb35e197c6ull},
    {"bootcheck_basic_x16", "bootcheck_basic.bin", nullptr,              0, false, 4, false, 40, false, 0x5d2e8c4406e2550full, 0x962799cb049158aeull, 0x8b5c228a2ea30198ull},
    {"bankcart_wave",    nullptr,               "bankcart_wave.bin",     0, true, 0, false, 120, false, 0xe0ac97d52e0b6160ull, 0x258e199f2dc823fbull, 0x0dd303e4d8fd706full},
    {"bankcart_wave_x16", nullptr,              "bankcart_wave.bin",     0, true, 4, false, 120, false, 0xaceafc89be2f4c94ull, 0x36908db6c95c659dull, 0xb73b06c9fa581431ull},
    {"sprite_status",    "sprite_status.bin",   nullptr,                 0, false, 0, false, 30, false, 0x3cc8c2954b92b872ull, 0x30e099158f5aab58ull, 0x2cce838051a8abdeull},
    {"sprite_status_x16", "sprite_status.bin",  nullptr,                 0, false, 4, false, 30, false, 0x3cc8c2954b92b872ull, 0x30e099158f5aab58ull, 0x855ac10349cedd0bull},
    {"fe_scroll",        "fe_scroll.bin",       nullptr,                 0, false, 0, false, 150, false, 0xb20bc655a9fbeab3ull, 0xb8bb06231b5660dbull, 0x7e713fdb2cfd666eull, true},
    {"fe_scroll_x16",    "fe_scroll.bin",       nullptr,                 0, false, 4, false, 150, false, 0xef791ccf76ed28e6ull, 0x6c67f610a36e37b4ull, 0x3ae3f1a3a95a328bull, true},
    {"fe_busy",          "fe_busy.bin",         nullptr,                 0, false, 0, false, 150, false, 0xaed62b07c5146dcbull, 0x2bd24f2028f28740ull, 0xc0beb425f63216c4ull},
    {"fe_busy_x16",      "fe_busy.bin",         nullptr,                 0, false, 4, false, 150, false, 0x999cefc5b41c6b12ull, 0x1ed41d5ddd398d12ull, 0xd05670d2a0cfb5d4ull},
    {"fe_busy_debugger", "fe_busy.bin",         nullptr,                 0, false, 0, true,  150, false, 0xaed62b07c5146dcbull, 0x2bd24f2028f28740ull, 0xc0beb425f63216c4ull},
    {"fe_probe",         "fe_probe.bin",        nullptr,                 0, false, 0, false, 120, false, 0x53fae87613e4d4b4ull, 0x3c3064d0cd1d4d9bull, 0x41957e0f12b8b5d8ull},
    {"fe_probe_x16",     "fe_probe.bin",        nullptr,                 0, false, 4, false, 120, false, 0x0e034a358416d620ull, 0xe39ae9867269bd11ull, 0x362e7985490002ecull},
    {"vor2_probe",       "vor2_probe.bin",      nullptr,                 0, false, 0, false, 30, false, 0xed830285c229d930ull, 0x30e099158f5aab58ull, 0x39e2df9c2613f88eull},
    {"vor2_probe_x16",   "vor2_probe.bin",      nullptr,                 0, false, 4, false, 30, false, 0xed830285c229d930ull, 0x30e099158f5aab58ull, 0xffaf30375ac896b1ull},
    {"console_probe",    "console_probe.bin",   nullptr,                 0, false, 0, false, 60, false, 0x2d624fb29d882193ull, 0x44c450dab22cdaafull, 0x7a0473e16051fb28ull},
    {"console_probe_x16", "console_probe.bin",  nullptr,                 0, false, 4, false, 60, false, 0x2d624fb29d882193ull, 0x44c450dab22cdaafull, 0x8fba638ab030c734ull},
    {"console_probe_debugger", "console_probe.bin", nullptr,             0, false, 4, true,  60, false, 0x2d624fb29d882193ull, 0x44c450dab22cdaafull, 0x8fba638ab030c734ull},
    {"tape_rt_write",    "tape_rt_write.bin",   nullptr,                 0, false, 0, false, 60, true, 0x2d624fb29d882193ull, 0x44c450dab22cdaafull, 0x290e6c90b39a9261ull},
    {"tape_rt_write_x16", "tape_rt_write.bin",  nullptr,                 0, false, 4, false, 60, true, 0x2d624fb29d882193ull, 0x44c450dab22cdaafull, 0xa7fe8ebb2596036cull},
};
// clang-format on

// The recorded tapes, by case.
uint64_t tape_hash(const Case& c) {
    const std::string name = c.name;
    if (name == "tape_rt_write") return 0x8d5f0bcb36373961ull;
    if (name == "tape_rt_write_x16") return 0xabe35c61fab960bdull;
    return 0;
}

struct Result {
    uint64_t picture, sound, timing, tape;
};

Result run_case(const Case& c) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavtro-eq-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "no scratch directory";
    const std::string dir = pattern + "/";
    const std::string z80 = KAVTRO_Z80_DIR "/";
    if (c.basic_rom) std::filesystem::copy_file(z80 + c.basic_rom, dir + "BASIC.ROM");
    if (c.scrolling) {
        std::fstream rom(dir + "BASIC.ROM", std::ios::in | std::ios::out | std::ios::binary);
        rom.seekp(0x10);
        rom.put(1);
    }

    HashingScreen* screen = nullptr;
    HashingSound* sound = nullptr;
    HostParts parts;
    parts.settings.cpu_speed_setting = c.cpu_speed;
    parts.machine = [](FRONTEND& f) { return make_vor2_machine(&f); };
    parts.screen = [&screen](FRONTEND&) {
        auto s = std::make_unique<HashingScreen>();
        screen = s.get();
        return s;
    };
    parts.sound = [&sound](FRONTEND& f) {
        auto s = std::make_unique<HashingSound>(f);
        sound = s.get();
        return s;
    };
    Result r{};
    {
        FRONTEND fe(dir, parts);
        auto* m = dynamic_cast<MACHINE*>(&fe.devices());
        ClockTime t;
        t.year = 2024, t.month = 3, t.day = 1, t.day_of_week = 5, t.hour = 13, t.minute = 5, t.second = 9;
        m->rtc->time_source = [t] { return t; };
        m->radevorod->time_source = [t] { return t; };
        m->rtc->on_timer(0);  // not yet synced: takes the test's time now
        if (c.cart) {
            std::string cart = z80 + c.cart;
            if (c.banked_cart) {
                std::ifstream in(cart, std::ios::binary);
                std::vector<char> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                image.resize(0x20000, 0);
                image[5 * 0x2000] = 0x0F;
                cart = dir + "banked.rom";
                std::ofstream(cart, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
            }
            EXPECT_TRUE(fe.insert_cartridge(c.cart_slot, cart));
        }
        auto* probe = new TimingProbe(&fe, m);
        if (c.record_tape) {
            EXPECT_TRUE(fe.insert_tape_record(dir + "tape.wav"));
        }
        if (c.debugger) {
            // Breakpoints of every kind, on addresses and ports the programs never use.
            DEBUGGER* dbg = m->cpu->debugger;
            for (int i = 0; i < BreakpointTable::size; ++i)
                dbg->bp.entries[i] = {static_cast<uint32_t>(0x7F00 + i), 0xFFFF, 1};
            dbg->rbp.entries[0] = {0x7EFF, 0xFFFF, 1};
            dbg->wbp.entries[0] = {0x7EFF, 0xFFFF, 1};
            dbg->ibp.entries[0] = {0x00FE, 0x00FF, 1};
            dbg->obp.entries[0] = {0x00FE, 0x00FF, 1};
            dbg->free_running = 1;
            dbg->console_attached = 1;
        }
        for (int f = 0; f < c.frames; ++f) {
            if (f == 60) fe.input().press_host_key('A');
            if (f == 70) fe.input().release_host_key('A');
            fe.run_frame();
            fe.present_frame();
        }
        if (c.debugger) m->cpu->debugger->console_attached = 0;
        r = {screen->hash.h, sound->hash.h, probe->hash.h, 0};
    }
    if (c.record_tape) {
        std::ifstream f(dir + "tape.wav", std::ios::binary);
        Hash h;
        for (char ch; f.get(ch);) h.add(static_cast<uint8_t>(ch));
        r.tape = h.h;
    }
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return r;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MachineEquality : public ::testing::TestWithParam<Case> {};

TEST_P(MachineEquality, PicturesSoundAndTimingKeepTheirHashes) {
    const Case& c = GetParam();
    const Result r = run_case(c);
    if (std::getenv("KAVTRO_PRINT_HASHES"))
        std::printf("%-24s 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull  tape 0x%016" PRIx64 "\n",
                    c.name, r.picture, r.sound, r.timing, r.tape);
    EXPECT_EQ(r.picture, c.picture) << "pictures";
    EXPECT_EQ(r.sound, c.sound) << "sound";
    EXPECT_EQ(r.timing, c.timing) << "timing";
    if (c.record_tape) {
        EXPECT_EQ(r.tape, tape_hash(c)) << "tape";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, MachineEquality, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
