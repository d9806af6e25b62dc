// Cost of one whole VDP frame per screen mode: 262 scan lines with the
// display on in 212-line mode, 32 sprites of 16x16 defined, the backdrop fill
// at line 0 and, with the host, the finished picture taken once a frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "ground/host_link.h"
#include "ground/scheduler.h"
#include "video/v99x8.h"

namespace {

struct Bench {
    HostLink host;
    DeviceList list;
    V99X8* vdp;

    Bench(uint32_t r0, uint32_t r1, uint32_t r25) {
        new DEVICE(&host, &list);
        auto* ev = new Scheduler(&host, &list);
        vdp = new V99X8(&host, &list, *ev);
        list.init_devices();
        list.reset_devices();

        uint8_t* v = vdp->vram_data();
        uint32_t seed = 12345;
        for (int32_t i = 0; i < V99X8::vram_size; ++i) {
            seed = seed * 1103515245u + 12345u;
            v[i] = static_cast<uint8_t>(seed >> 16);
        }
        // Sprite mode 1: attributes 0xFE00; mode 2: colours 0xFC00, attributes
        // 0xFE00; patterns 0xF800 for both.
        for (int32_t j = 0; j < 32; ++j) {
            uint8_t* a = v + 0xFE00 + j * 4;
            a[0] = static_cast<uint8_t>(j * 6);
            a[1] = static_cast<uint8_t>(j * 7);
            a[2] = static_cast<uint8_t>(j * 4);
            a[3] = static_cast<uint8_t>(1 + j % 15);
            for (int32_t r = 0; r < 16; ++r) v[0xFC00 + j * 16 + r] = static_cast<uint8_t>(1 + (j + r) % 15);
        }
        write(0, r0);
        write(1, 0x42 | r1);  // display on, 16x16 sprites
        write(2, 0x1F);
        write(3, 0xFF);
        write(4, 0x03);
        write(5, 0xFC);  // mode 1 attributes 0xFE00; mode 2 colours 0xFC00
        write(6, 0x1F);
        write(7, 0xF4);
        write(9, 0x80);
        write(10, 0x00);
        write(11, 0x01);
        write(25, r25);
        vdp->port_read8(0x98);                                   // settle the mode
        for (int32_t l = 0; l < 262; ++l) vdp->on_line(l, 228);  // the first frame draws nothing
    }
    void write(int32_t r, uint32_t value) {
        vdp->port_write8(0x99, value);
        vdp->port_write8(0x99, 0x80 | static_cast<uint32_t>(r));
    }
};

void run_frames(benchmark::State& state, uint32_t r0, uint32_t r1, uint32_t r25, bool with_host, bool scroll = false,
                bool read_status = false, bool redraw = false) {
    Bench b(r0, r1, r25);
    uint32_t line = 0;
    for (auto _ : state) {
        // Every row differs from the last frame's; most show what another
        // row showed the frame before, unless every row is drawn anew.
        if (scroll) b.write(23, ++line & 0xFF);
        if (redraw) benchmark::DoNotOptimize(b.vdp->vram_data());
        for (int32_t l = 0; l < 262; ++l) {
            b.vdp->on_line(l, 228);
            if (read_status) benchmark::DoNotOptimize(b.vdp->port_read8(0x99));
        }
        if (with_host) benchmark::DoNotOptimize(b.vdp->picture().pixels);
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_VdpFrame(benchmark::State& state, uint32_t r0, uint32_t r1, uint32_t r25) {
    run_frames(state, r0, r1, r25, true);
}
void BM_VdpFrameScrolling(benchmark::State& state, uint32_t r0, uint32_t r1, uint32_t r25) {
    run_frames(state, r0, r1, r25, true, true);
}
// Scrolling with every row drawn, as content that changes every frame has it.
void BM_VdpFrameScrollingDrawn(benchmark::State& state, uint32_t r0, uint32_t r1, uint32_t r25) {
    run_frames(state, r0, r1, r25, true, true, false, true);
}
// S#0 read after every line, so that no sprite flag stays set and every
// line looks for the too-many-sprites and collision conditions.
void BM_VdpFrameStatusEachLine(benchmark::State& state, uint32_t r0, uint32_t r1, uint32_t r25) {
    run_frames(state, r0, r1, r25, true, false, true);
}
void BM_VdpFrameNoHost(benchmark::State& state, uint32_t r0, uint32_t r1, uint32_t r25) {
    run_frames(state, r0, r1, r25, false);
}
void BM_VdpFrameScrollingNoHost(benchmark::State& state, uint32_t r0, uint32_t r1, uint32_t r25) {
    run_frames(state, r0, r1, r25, false, true);
}

BENCHMARK_CAPTURE(BM_VdpFrame, TEXT1, 0x00, 0x10, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrame, TEXT2, 0x04, 0x10, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrame, GRAPHIC1, 0x00, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrame, GRAPHIC2, 0x02, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrame, MULTICOLOR, 0x00, 0x08, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrame, GRAPHIC3, 0x04, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrame, GRAPHIC4, 0x06, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrame, GRAPHIC5, 0x08, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrame, GRAPHIC6, 0x0A, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrame, GRAPHIC7, 0x0E, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrame, GRAPHIC7_YJK, 0x0E, 0x00, 0x08)->Unit(benchmark::kMicrosecond);
// The picture scrolled one line every frame: no row is as it was.
BENCHMARK_CAPTURE(BM_VdpFrameScrolling, TEXT1, 0x00, 0x10, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrolling, TEXT2, 0x04, 0x10, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrolling, GRAPHIC1, 0x00, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrolling, GRAPHIC2, 0x02, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrolling, MULTICOLOR, 0x00, 0x08, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrolling, GRAPHIC3, 0x04, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrolling, GRAPHIC4, 0x06, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrolling, GRAPHIC5, 0x08, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrolling, GRAPHIC6, 0x0A, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrolling, GRAPHIC7, 0x0E, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrolling, GRAPHIC7_YJK, 0x0E, 0x00, 0x08)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrollingDrawn, TEXT1, 0x00, 0x10, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrollingDrawn, TEXT2, 0x04, 0x10, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrollingDrawn, GRAPHIC1, 0x00, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrollingDrawn, GRAPHIC2, 0x02, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrollingDrawn, MULTICOLOR, 0x00, 0x08, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrollingDrawn, GRAPHIC3, 0x04, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrollingDrawn, GRAPHIC4, 0x06, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrollingDrawn, GRAPHIC5, 0x08, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrollingDrawn, GRAPHIC6, 0x0A, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrollingDrawn, GRAPHIC7, 0x0E, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrollingDrawn, GRAPHIC7_YJK, 0x0E, 0x00, 0x08)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameStatusEachLine, GRAPHIC1, 0x00, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameStatusEachLine, GRAPHIC2, 0x02, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameStatusEachLine, GRAPHIC3, 0x04, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameStatusEachLine, GRAPHIC4, 0x06, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameStatusEachLine, GRAPHIC5, 0x08, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameStatusEachLine, GRAPHIC6, 0x0A, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameStatusEachLine, GRAPHIC7, 0x0E, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameStatusEachLine, GRAPHIC7_YJK, 0x0E, 0x00, 0x08)->Unit(benchmark::kMicrosecond);
// The same without a host picture: rendering and backdrop fill only.
BENCHMARK_CAPTURE(BM_VdpFrameNoHost, GRAPHIC4, 0x06, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameNoHost, GRAPHIC7_YJK, 0x0E, 0x00, 0x08)->Unit(benchmark::kMicrosecond);
// Every row drawn anew and nobody looking, as in a machine running ahead of
// the host.
BENCHMARK_CAPTURE(BM_VdpFrameScrollingNoHost, GRAPHIC1, 0x00, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrollingNoHost, GRAPHIC4, 0x06, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrollingNoHost, GRAPHIC7, 0x0E, 0x00, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VdpFrameScrollingNoHost, GRAPHIC7_YJK, 0x0E, 0x00, 0x08)->Unit(benchmark::kMicrosecond);

}  // namespace
