// The sound chip and the one-bit sound as Z80 programs meet them, on the
// whole machine: each sound event at the clock it happens on, band-limited at
// the host rate, and the PSG's port directions.
#include <gtest/gtest.h>

#include <complex>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "ground/scheduler.h"
#include "sound/fm/ssg.h"
#include "spectrum.h"
#include "vor2/machine.h"
#include "vor2/ram_mapper.h"
#include "vor2_fixture.h"

namespace {

constexpr double cpu_clock = 3579545.0;

// A program run as BASIC.ROM on a machine whose sound is mixed at rate.
struct ProgramRun {
    vor2_test::ScratchDir dir;
    HostLink host;
    std::unique_ptr<MACHINE> m;
    ProgramRun(const std::string& program, uint32_t rate) {
        const std::vector<uint8_t> image = vor2_test::z80_program(program);
        EXPECT_FALSE(image.empty()) << program;
        dir.write("BASIC.ROM", image);
        dir.write("SUB.ROM", vor2_test::pattern(0x4000));
        host.program_dir = dir.path;
        m = std::make_unique<MACHINE>(&host);
        m->init_machine_sound(rate, rate / 10);
        m->reset_machine();
    }
};

// The left channel of the last `count` samples of `seconds` of a program's
// sound.
std::vector<double> record(const std::string& program, uint32_t rate, double seconds, size_t count) {
    ProgramRun run(program, rate);
    MACHINE* m = run.m.get();
    std::vector<double> left;
    while (left.size() < rate * seconds) {
        const Scheduler::HostSound out = m->scheduler->fetch_host_sound();
        for (uint32_t i = 0; i < m->scheduler->buffer_samples; ++i) left.push_back(out.samples[2 * i]);
    }
    left.erase(left.begin(), left.end() - static_cast<std::ptrdiff_t>(count));
    return left;
}

// The key-click bit toggled at 19886 Hz, several times a scan line: heard as
// that square, with nothing from 100 Hz to 12 kHz within 30 dB of it (once a
// 2925 Hz tone 45 dB above it, each line hearing the bit's last state).
TEST(SoundTiming, OneBitSquareNearTwentyKilohertzLeavesNoAlias) {
    for (uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const std::vector<double> s = record("sound_onebit", rate, 0.6, 8192);
        const double tone = cpu_clock / 180;
        EXPECT_GT(spectrum::strength(spectrum::windowed(s), tone, rate), 2000.0);
        const spectrum::Peak peak = spectrum::strongest_besides(s, rate, tone, 100, 12000);
        EXPECT_LT(peak.db, -30.0) << "at " << peak.hz << " Hz";
    }
}

// Volume 15, 10 and 5, 60 clocks each, then 0 until the round repeats 1614
// clocks later: the first harmonics of what is heard are those of exactly
// that pulse (collapsed to the end of each scan line, the writes would
// leave little or nothing).
TEST(SoundTiming, VolumeWritesWithinALineEachGiveTheirLevelForTheirSpan) {
    constexpr uint32_t rate = 48000;
    constexpr double period = 1614;  // clocks
    const double levels[3] = {FM::Ssg::ladder[31], FM::Ssg::ladder[21], FM::Ssg::ladder[11]};
    const std::vector<double> w = spectrum::windowed(record("sound_volume", rate, 0.8, 16384));
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        // The harmonic's amplitude, 2 |c_k|, of the ideal pulse.
        const double omega = 2.0 * std::numbers::pi * k / period;
        std::complex<double> c = 0.0;
        for (int i = 0; i < 3; ++i) {
            const double a = 60.0 * i, b = a + 60.0;
            c += levels[i] *
                 (std::exp(std::complex<double>(0, -omega * a)) - std::exp(std::complex<double>(0, -omega * b))) /
                 std::complex<double>(0, omega);
        }
        const double expected = 2.0 * std::abs(c) / period;
        const double hz = k * cpu_clock / period;
        double measured = 0.0;
        for (double f = hz * 0.998; f <= hz * 1.002; f += 0.25)
            measured = std::max(measured, spectrum::strength(w, f, rate));
        EXPECT_NEAR(measured, expected, expected * 0.01);
    }
}

// Register 14 reads the joystick and tape lines while register 7 makes port
// A an input, and the byte written there while it makes it an output.
TEST(SoundTiming, PortADirectionDecidesWhatRegister14Reads) {
    ProgramRun run("sound_ports", 48000);
    for (int f = 0; f < 3; ++f) run.m->scheduler->drive_frame();
    const uint8_t* r = &run.m->ram_slot->at(0xC000);
    ASSERT_EQ(r[0xFF], 0xA5) << "the probe did not finish";
    EXPECT_NE(r[0], 0x5A);
    EXPECT_EQ(r[1], 0x5A);
    EXPECT_EQ(r[2], r[0]);
    EXPECT_EQ(r[3], 0xBF);
}

}  // namespace
