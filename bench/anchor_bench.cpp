// The whole machine and its Z80 beside a CPU-only machine built on the z80ex
// library, in the same run: rounds alternate between the two, and the
// counters are medians over the rounds.
//
// The z80ex machine: ROM below 0x8000, RAM above, ports that ignore writes and
// read 0xFF, one wait state per opcode fetch, a maskable interrupt requested
// every 59659 clocks (one frame) and held until the CPU takes it.
#include <benchmark/benchmark.h>

#include <z80ex/z80ex.h>

#include <cstring>

#include "../tests/cpu/cpm_machine.h"
#include "machine_runner.h"

namespace {

constexpr int32_t frame_clocks = 59659;

class Z80exMachine {
public:
    explicit Z80exMachine(const std::vector<uint8_t>& image) {
        std::memset(mem, 0xFF, sizeof mem);
        std::memcpy(mem, image.data(), std::min<size_t>(image.size(), 0x8000));
        cpu = z80ex_create(read, this, write, this, port_in, this, port_out, this, int_vector, this);
        z80ex_reset(cpu);
    }
    ~Z80exMachine() { z80ex_destroy(cpu); }

    void run(int frames) {
        for (int f = 0; f < frames; ++f) {
            irq = true;
            while (clock < frame_clocks) {
                clock += z80ex_step(cpu);
                if (irq && z80ex_last_op_type(cpu) == 0) {
                    const int t = z80ex_int(cpu);
                    if (t) {
                        clock += t;
                        irq = false;
                    }
                }
            }
            clock -= frame_clocks;
        }
    }

    uint8_t mem[0x10000];
    Z80EX_CONTEXT* cpu;
    int32_t clock = 0;
    bool irq = false;

private:
    static Z80EX_BYTE read(Z80EX_CONTEXT* c, Z80EX_WORD a, int m1, void* self) {
        if (m1) z80ex_w_states(c, 1);
        return static_cast<Z80exMachine*>(self)->mem[a];
    }
    static void write(Z80EX_CONTEXT*, Z80EX_WORD a, Z80EX_BYTE v, void* self) {
        if (a >= 0x8000) static_cast<Z80exMachine*>(self)->mem[a] = v;
    }
    static Z80EX_BYTE port_in(Z80EX_CONTEXT*, Z80EX_WORD, void*) { return 0xFF; }
    static void port_out(Z80EX_CONTEXT*, Z80EX_WORD, Z80EX_BYTE, void*) {}
    static Z80EX_BYTE int_vector(Z80EX_CONTEXT*, void*) { return 0xFF; }
};

// Rounds of 60 frames, ours then z80ex's.
void side_by_side(benchmark::State& state, const std::vector<uint8_t>& image) {
    if (image.empty()) {
        state.SkipWithError("program missing");
        return;
    }
    MachineRunner ours(image);
    Z80exMachine anchor(image);
    ours.run(120);  // past the set-up and the first drawing
    anchor.run(120);
    constexpr int frames = 60;
    std::vector<double> ours_fps, anchor_fps, ratio;
    for (auto _ : state) {
        const double a = frames / seconds_of([&] { ours.run(frames); });
        const double b = frames / seconds_of([&] { anchor.run(frames); });
        ours_fps.push_back(a);
        anchor_fps.push_back(b);
        ratio.push_back(a / b);
    }
    state.counters["kavtro_fps"] = median(ours_fps);
    state.counters["z80ex_fps"] = median(anchor_fps);
    state.counters["ratio"] = median(ratio);
}

std::vector<uint8_t> scroll_program(bool scroll) {
    std::vector<uint8_t> image = read_program("fe_scroll.bin");
    if (image.size() > 0x10) image[0x10] = scroll ? 1 : 0;
    return image;
}

// GRAPHIC7, 32 sprites, PSG, the CPU writing VRAM without pause.
void BM_AnchorBusyWrites(benchmark::State& state) { side_by_side(state, read_program("fe_busy.bin")); }
// The same machine set-up, the CPU busy in RAM, the picture still.
void BM_AnchorStaticPicture(benchmark::State& state) { side_by_side(state, scroll_program(false)); }
// As above, the picture scrolled one line every frame.
void BM_AnchorScrollingPicture(benchmark::State& state) { side_by_side(state, scroll_program(true)); }
BENCHMARK(BM_AnchorBusyWrites)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorStaticPicture)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorScrollingPicture)->Iterations(15)->Unit(benchmark::kMillisecond);

// zexdoc on a flat 64 KiB RAM with the CP/M print calls, no wait states.
class Z80exCpm {
public:
    Z80exCpm() { cpu = z80ex_create(read, this, write, this, port_in, this, port_out, this, int_vector, this); }
    ~Z80exCpm() { z80ex_destroy(cpu); }
    bool load(const char* path) {
        FILE* f = std::fopen(path, "rb");
        if (!f) return false;
        const size_t n = std::fread(ram + 0x100, 1, 0xF000 - 0x100, f);
        std::fclose(f);
        ram[5] = 0xC9;
        ram[6] = 0x00;
        ram[7] = 0xF0;
        z80ex_reset(cpu);
        z80ex_set_reg(cpu, regPC, 0x100);
        z80ex_set_reg(cpu, regSP, 0xF000);
        return n > 0;
    }
    void run(uint64_t until) {
        while (clocks < until) {
            const Z80EX_WORD pc = z80ex_get_reg(cpu, regPC);
            if (pc == 0x0005) bdos();
            if (pc == 0x0000) return;
            clocks += static_cast<uint64_t>(z80ex_step(cpu));
        }
    }
    uint8_t ram[0x10000] = {};
    Z80EX_CONTEXT* cpu;
    uint64_t clocks = 0;
    std::string out;

private:
    void bdos() {
        const Z80EX_WORD bc = z80ex_get_reg(cpu, regBC), de = z80ex_get_reg(cpu, regDE);
        if ((bc & 0xFF) == 2) out += static_cast<char>(de & 0xFF);
        if ((bc & 0xFF) == 9)
            for (uint32_t a = de, n = 0; n < 0x10000 && ram[a & 0xFFFF] != '$'; ++a, ++n) out += ram[a & 0xFFFF];
    }
    static Z80EX_BYTE read(Z80EX_CONTEXT*, Z80EX_WORD a, int, void* self) {
        return static_cast<Z80exCpm*>(self)->ram[a];
    }
    static void write(Z80EX_CONTEXT*, Z80EX_WORD a, Z80EX_BYTE v, void* self) {
        static_cast<Z80exCpm*>(self)->ram[a] = v;
    }
    static Z80EX_BYTE port_in(Z80EX_CONTEXT*, Z80EX_WORD, void*) { return 0xFF; }
    static void port_out(Z80EX_CONTEXT*, Z80EX_WORD, Z80EX_BYTE, void*) {}
    static Z80EX_BYTE int_vector(Z80EX_CONTEXT*, void*) { return 0xFF; }
};

// Rounds of 100 million clocks each, ours then z80ex's, both going on
// through the exerciser from where the previous round stopped.
void BM_AnchorZexdoc(benchmark::State& state) {
    const char* path = KAVTRO_SOURCE_DIR "/tests/cpu/zex/zexdoc.com";
    CpmMachine ours;
    Z80exCpm anchor;
    std::string error;
    if (!ours.load(path, error) || !anchor.load(path)) {
        state.SkipWithError("zexdoc.com missing");
        return;
    }
    constexpr uint64_t round = 100000000;
    std::vector<double> ours_mhz, anchor_mhz, ratio;
    for (auto _ : state) {
        const uint64_t c0 = ours.clocks, a0 = anchor.clocks;
        const double ta = seconds_of([&] { ours.run(ours.clocks + round, false); });
        const double tb = seconds_of([&] { anchor.run(anchor.clocks + round); });
        const double a = static_cast<double>(ours.clocks - c0) / ta / 1e6;
        const double b = static_cast<double>(anchor.clocks - a0) / tb / 1e6;
        ours_mhz.push_back(a);
        anchor_mhz.push_back(b);
        ratio.push_back(a / b);
    }
    const size_t common = std::min(ours.out.size(), anchor.out.size());
    if (ours.out.compare(0, common, anchor.out, 0, common) != 0)
        state.SkipWithError("the two exerciser outputs differ");
    state.counters["kavtro_MHz"] = median(ours_mhz);
    state.counters["z80ex_MHz"] = median(anchor_mhz);
    state.counters["ratio"] = median(ratio);
}
BENCHMARK(BM_AnchorZexdoc)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
