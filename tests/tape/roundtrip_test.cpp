// The recorder inside the whole machine: a Z80 program records bits through
// PPI port C bit 5, a second program plays the file back and reads them on
// sound-chip port A bit 7.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cpu/z80.h"
#include "ground/host_link.h"
#include "ground/scheduler.h"
#include "tape/datarec.h"
#include "tape_fixtures.h"
#include "vor2/machine.h"

using namespace tape_test;

namespace {

// The bits the writing program sends, most significant first (DE = 0xA5C3).
constexpr uint16_t pattern = 0xA5C3;
// Clocks per bit cell over clocks per sample at 48 kHz.
constexpr double samples_per_bit = 3056.0 / 75.0;

struct Machine {
    explicit Machine(const std::string& dir, const char* program) : host(dir + "/") {
        image = read_file(std::string(KAVTRO_Z80_DIR) + "/" + program);
        EXPECT_FALSE(image.empty()) << program;
        machine = std::make_unique<MACHINE>(&host, image.data(), image.size());
        machine->init_machine_sound(48000, 1024);
        machine->reset_machine();
    }
    void run_frames(int n) {
        for (int i = 0; i < n; ++i) machine->scheduler->drive_frame();
    }

    HostLink host;
    Bytes image;
    std::unique_ptr<MACHINE> machine;
};

// The bits of a recorded run-length tape after its low lead-in.
std::string recorded_bits(const Bytes& runs) {
    std::string bits;
    const std::vector<LevelRun> merged = run_byte_runs(runs.data(), runs.size());
    for (size_t i = 1; i + 1 < merged.size(); ++i) {
        const auto cells = static_cast<size_t>(std::lround(merged[i].count / samples_per_bit));
        bits.append(cells, merged[i].level ? '1' : '0');
    }
    return bits;
}

class TapeRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(TapeRoundTrip, BitsWrittenByTheMachineReadBackThroughTheSoundChip) {
    TempDir dir;
    const std::string path = dir.file(GetParam());
    {
        Machine writer(dir.path.string(), "tape_rt_write.bin");
        ASSERT_TRUE(writer.machine->datarec->open_record(path.c_str()));
        writer.run_frames(4);
        EXPECT_EQ(std::string(writer.host.status_text), "CMT: Stop") << "the program turned the motor off";
        writer.machine->unload_tape();
    }
    const Bytes file = read_file(path);
    ASSERT_FALSE(file.empty());
    if (!tape::ends_with(path.c_str(), ".wav")) {
        EXPECT_EQ(recorded_bits(file), "1010010111000011") << "runs as recorded";
    }

    Machine reader(dir.path.string(), "tape_rt_read.bin");
    reader.host.settings.WaveShaper = false;
    ASSERT_TRUE(reader.machine->datarec->open_play(path.c_str()));
    reader.run_frames(4);
    EXPECT_EQ(reader.machine->cpu->DE.w, pattern);
}

INSTANTIATE_TEST_SUITE_P(Formats, TapeRoundTrip, ::testing::Values("trip.cas", "trip.wav"),
                         [](const auto& info) { return std::string(info.param).substr(5); });

}  // namespace
