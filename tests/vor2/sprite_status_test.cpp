// The video chip's sprite flags as a Z80 program sees them: it reads S#0 in
// its frame interrupt on the whole machine, under the scheduler.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "ground/event.h"
#include "vor2/machine.h"
#include "vor2/ram_mapper.h"
#include "vor2_fixture.h"

namespace {

TEST(SpriteStatusProgram, FrameInterruptReadsTheSpriteFlags) {
    std::ifstream in(std::string(KAVTRO_Z80_DIR) + "/sprite_status.bin", std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::vector<uint8_t> program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(program.empty());
    vor2_test::ScratchDir dir;
    dir.write("BASIC.ROM", program);
    dir.write("SUB.ROM", vor2_test::pattern(0x4000));
    HostLink host;
    host.program_dir = dir.path;
    auto m = std::make_unique<MACHINE>(&host);
    m->reset_machine();
    for (int f = 0; f < 8; ++f) m->event->drive_frame();

    const uint8_t* r = &m->ram_slot->at(0xC000);
    ASSERT_EQ(r[0xFF], 0xA5) << "the program saw fewer than five frame interrupts";
    // Frame 0 began before the sprites were placed; frames 1-4 show a scene each.
    EXPECT_EQ(r[1], 0x9F);  // apart: frame flag only, number field as at reset
    EXPECT_EQ(r[2], 0xBF);  // overlapping: collision
    EXPECT_EQ(r[3], 0xC4);  // five on a line: sprite 4 is too many
    EXPECT_EQ(r[4], 0x84);  // apart again: the read cleared the flags, not the number
}

}  // namespace
