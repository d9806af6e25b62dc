/*
 * Drives a programmable peripheral interface, a keyboard and a joystick port through register
 * writes and input signals, then compares what their receivers were sent. The first fixture wires
 * output ports to recorders sharing one log, so tests can check the order across receivers as well
 * as the values. The second closes a loop: port C selects a keyboard row and the columns return on
 * port B. Many tests clear the log or select a row first, so that later checks see just the step
 * in question.
 */
#include <gtest/gtest.h>

#include "vor2/i8255.h"
#include "vor2/joystick.h"
#include "vor2/keyboard.h"
#include "vor2_fixture.h"

using namespace vor2_test;

namespace {

// The PPI with port A and port C wired as in the machine, to recorders.
struct PpiFixture : DeviceFixture {
    // Shared by the five recorders; their separate lists could not show which receiver was told
    // first.
    std::vector<Recorder::Signal> log;
    I8255* ppi = new I8255(&host, &list);
    Recorder* slots = make("memory");
    Recorder* row = make("keyboard");
    Recorder* gate = make("not_gate");
    Recorder* tape = make("datarec");
    Recorder* click = make("pcm");

    Recorder* make(const char* name) {
        auto* r = new Recorder(&host, &list);
        r->name = name;
        r->log = &log;
        return r;
    }
    PpiFixture() {
        // The last argument is the mask delivered with the signal. The data stays the whole port
        // byte, so a receiver has to apply its mask itself.
        ppi->add_output(ppi->ports[0].outputs, slots, 0, 0xFF);
        ppi->add_output(ppi->ports[2].outputs, row, 0, 0x0F);
        ppi->add_output(ppi->ports[2].outputs, gate, 0, 0x10);
        ppi->add_output(ppi->ports[2].outputs, tape, 0, 0x20);
        ppi->add_output(ppi->ports[2].outputs, click, 0, 0x80);
        ppi->reset_device();
    }
};

TEST_F(PpiFixture, FirstWriteAfterResetIsSentEvenWhenUnchanged) {
    ppi->port_write8(0xA8, 0x00);  // the latch is 0 already
    ppi->port_write8(0xA8, 0x00);
    ppi->port_write8(0xA8, 0xF0);
    // Three writes give two signals: the first 0x00 goes out because it follows a reset, the
    // second is dropped as unchanged, and 0xF0 differs.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].data, 0x00u);
    EXPECT_EQ(log[1].data, 0xF0u);
    ppi->reset_device();  // latches cleared, nothing driven; the next write is sent
    EXPECT_EQ(ppi->get_signal(0), 0x00u);
    EXPECT_EQ(log.size(), 2u);
    ppi->port_write8(0xA8, 0x00);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].data, 0x00u);
}

TEST_F(PpiFixture, ModeSetControlWordProgramsThePorts) {
    // 0x82 is 1000 0010 in binary: bit 7 marks a mode-set, bit 1 makes port B an input, and the
    // clear bits leave A and C as outputs in mode 0.
    ppi->port_write8(0xAB, 0x82);
    EXPECT_EQ(ppi->ports[0].input_mask, 0x00);
    EXPECT_EQ(ppi->ports[1].input_mask, 0xFF);
    EXPECT_EQ(ppi->ports[2].input_mask, 0x00);
    EXPECT_EQ(ppi->ports[0].mode, 0);
    EXPECT_EQ(ppi->ports[1].mode, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ppi->port_read8(0xAB), 0xFFu);

    // Port B reads its input, port A its own latch.
    ppi->set_signal(1, 0xA5, 0xFF);
    ppi->port_write8(0xA8, 0x3C);
    EXPECT_EQ(ppi->port_read8(0xA9), 0xA5u);
    EXPECT_EQ(ppi->port_read8(0xA8), 0x3Cu);
}

// As on the chip, a mode-set clears every output latch; the receivers of a
// port that changed hear 0, the others nothing.
TEST_F(PpiFixture, ModeSetClearsTheOutputLatches) {
    struct Row {
        uint8_t a, c;     // latches before the mode-set
        uint8_t control;  // the mode-set
        // Receivers expected in order, one entry per signal. The 0xB0 row names the port C group
        // twice: once for the drop from 0x7F to 0, once for the rise to 0x80.
        std::vector<std::string> told;
        uint8_t c_after;  // port C after it (modes 1 and 2 raise their status bits)
    };
    const Row rows[] = {
        {0x3C, 0x8F, 0x82, {"memory", "keyboard", "not_gate", "datarec", "pcm"}, 0x00},
        {0x3C, 0x00, 0x82, {"memory"}, 0x00},
        {0x00, 0x00, 0x82, {}, 0x00},
        {0x00, 0x7F, 0xB0, {"keyboard", "not_gate", "datarec", "pcm", "keyboard", "not_gate", "datarec", "pcm"}, 0x80},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << int(r.a) << " " << int(r.c) << " " << int(r.control));
        ppi->reset_device();
        ppi->port_write8(0xAB, 0x80);  // all outputs
        // After a reset the next write is sent even if unchanged. These writes use that up before
        // the log is cleared, so the row with both latches at 0 can expect silence.
        ppi->port_write8(0xA8, r.a);
        ppi->port_write8(0xAA, r.c);
        // Port B has no receiver here, so its clearing shows in get_signal(1) and not in the log.
        ppi->port_write8(0xA9, 0x55);
        log.clear();
        ppi->port_write8(0xAB, r.control);
        std::vector<std::string> told;
        for (const auto& l : log) {
            told.push_back(l.who);
            // Limited to 0x82 because the mode 1 control word also sends 0x80, its raised status
            // bit.
            if (r.control == 0x82) EXPECT_EQ(l.data, 0u) << l.who;
        }
        EXPECT_EQ(told, r.told);
        EXPECT_EQ(ppi->get_signal(0), 0u);
        EXPECT_EQ(ppi->get_signal(1), 0u);
        EXPECT_EQ(ppi->get_signal(2), r.c_after);
    }
}

TEST_F(PpiFixture, BitSetResetSendsPortCToItsReceiversInWiringOrder) {
    ppi->port_write8(0xAB, 0x82);
    ppi->port_write8(0xAA, 0x0F);
    log.clear();
    // With bit 7 clear the control word changes one bit of port C: bits 3-1 give its number and
    // bit 0 its new value. 0x09 is 0000 1001, bit 4 to 1, turning 0x0F into 0x1F.
    ppi->port_write8(0xAB, 0x09);  // set bit 4
    ASSERT_EQ(log.size(), 4u);
    const char* order[] = {"keyboard", "not_gate", "datarec", "pcm"};
    const uint32_t masks[] = {0x0F, 0x10, 0x20, 0x80};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].who, order[i]);
        // The keyboard is told too, although none of the bits under its mask 0x0F changed.
        EXPECT_EQ(log[i].data, 0x1Fu);
        EXPECT_EQ(log[i].mask, masks[i]);
    }
    ppi->port_write8(0xAB, 0x08);  // clear bit 4
    EXPECT_EQ(ppi->get_signal(2), 0x0Fu);
    EXPECT_EQ(log.size(), 8u);
    ppi->port_write8(0xAB, 0x0F);  // set bit 7
    EXPECT_EQ(ppi->get_signal(2), 0x8Fu);
}

TEST_F(PpiFixture, Mode1StrobeAndReadDriveThePortCHandshakeBits) {
    ppi->port_write8(0xAB, 0xB0);  // port A mode 1 input
    EXPECT_EQ(ppi->ports[0].mode, 1);
    EXPECT_EQ(ppi->ports[0].input_mask, 0xFF);
    EXPECT_EQ(ppi->get_signal(2) & 0xA8, 0x80u);  // bits 3 and 5 cleared, bit 7 set
    ppi->port_write8(0xAB, 0x09);                 // INTE A (bit 4) on
    // Raises the strobe first, so that the next call is a falling edge.
    ppi->set_signal(2, 0x10, 0x10);
    ppi->set_signal(2, 0x00, 0x10);  // STB falling: IBF (bit 5)
    EXPECT_EQ(ppi->get_signal(2) & 0x20, 0x20u);
    ppi->set_signal(2, 0x10, 0x10);  // STB rising with INTE: INTR (bit 3)
    EXPECT_EQ(ppi->get_signal(2) & 0x08, 0x08u);
    ppi->set_signal(0, 0x42, 0xFF);
    EXPECT_EQ(ppi->port_read8(0xA8), 0x42u);
    EXPECT_EQ(ppi->get_signal(2) & 0x28, 0x00u);  // the read clears IBF and INTR
}

// Keyboard and PPI wired to each other, with a recorder in the processor's place to catch the stop
// key's NMI.
struct KeyFixture : DeviceFixture {
    I8255* ppi = new I8255(&host, &list);
    Recorder* cpu = new Recorder(&host, &list);
    KEYBOARD* keyboard = new KEYBOARD(&host, &list, *ev);
    KeyFixture() {
        keyboard->add_output(keyboard->column_outputs, ppi, I8255_IN_PORT_B, 0xFF);
        keyboard->add_output(keyboard->stop_outputs, cpu, Z80_IN_NMI, 0x01);
        ppi->add_output(ppi->ports[2].outputs, keyboard, 0, 0x0F);
        list.init_devices();
        list.reset_devices();
        ppi->port_write8(0xAB, 0x82);
    }
    uint32_t read_row(int r) {
        // The upper four bits are outside the keyboard's mask 0x0F, so writing 0xF8 selects row 8.
        ppi->port_write8(0xAA, 0xF0 | r);
        return ppi->port_read8(0xA9);
    }
};

TEST_F(KeyFixture, SelectedRowReadsZeroForHeldKeys) {
    struct Case {
        int row, column;
        // Held keys pull their column bit low: column 4 gives 0xFF - 0x10 = 0xEF.
        uint32_t expect;
    } cases[] = {
        {8, 4, 0xEF},   // Left
        {0, 0, 0xFE},   // 0
        {5, 7, 0x7F},   // Z
        {10, 6, 0xBF},  // keypad decimal
        {6, 0, 0xFE},   // Shift
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(key_names[c.row][c.column]);
        host.key_matrix[key_position(c.row, c.column)] = 0x80;
        // No on_frame() is needed here: moving to another row picks up the host's keys at once.
        EXPECT_EQ(read_row(c.row), c.expect);
        EXPECT_EQ(read_row(c.row == 0 ? 1 : 0), 0xFFu);
        host.key_matrix[key_position(c.row, c.column)] = 0;
        keyboard->on_frame();
        EXPECT_EQ(read_row(c.row), 0xFFu);
    }
    // A timed press (low bits) counts as held; rows 11-15 read 0xFF whatever is held.
    for (auto& k : host.key_matrix) k = 3;
    EXPECT_EQ(read_row(3), 0x00u);
    for (int r = 11; r < 16; ++r) EXPECT_EQ(read_row(r), 0xFFu) << r;
}

TEST_F(KeyFixture, HostKeysAreSeenAtTheNextFrame) {
    // Selects the row before the key goes down. Selecting it afterwards would show the key without
    // waiting for a frame.
    read_row(8);
    host.key_matrix[key_position(8, 7)] = 0x80;  // Right
    EXPECT_EQ(ppi->port_read8(0xA9), 0xFFu);
    keyboard->on_frame();
    EXPECT_EQ(ppi->port_read8(0xA9), 0x7Fu);
}

TEST_F(KeyFixture, StopKeySendsOneNmiWhenItGoesDown) {
    host.key_matrix[KEYBOARD::stop_key] = 0x80;
    keyboard->on_frame();
    keyboard->on_frame();
    keyboard->on_frame();
    // Three frames with the key held make one signal. The release below sends none, so the second
    // press brings the count to 2.
    ASSERT_EQ(cpu->own.size(), 1u);
    EXPECT_EQ(cpu->own[0].id, 103);
    EXPECT_EQ(cpu->own[0].data & cpu->own[0].mask, 1u);
    // The stop key also appears in the matrix, as row 7, column 4.
    EXPECT_EQ(read_row(7), 0xEFu);
    host.key_matrix[KEYBOARD::stop_key] = 0;
    keyboard->on_frame();
    host.key_matrix[KEYBOARD::stop_key] = 0x80;
    keyboard->on_frame();
    EXPECT_EQ(cpu->own.size(), 2u);
}

TEST_F(DeviceFixture, JoystickPortSelectChoosesTheHostJoystick) {
    auto* psg = new Recorder(&host, &list);
    auto* joy = new JOYSTICK(&host, &list, *ev);
    joy->add_output(joy->outputs, psg, YM2203_IN_PORT_A, 0x7F);
    list.init_devices();
    host.joy_state[0] = 0x08;         // right
    host.joy_state[1] = 0x01 | 0x10;  // up, button 1
    joy->set_signal(0, 0x40, 0x40);
    ASSERT_EQ(psg->own.size(), 1u);
    EXPECT_EQ(psg->own[0].id, 0);
    EXPECT_EQ(psg->own[0].mask, 0x7Fu);
    // Lines are active low and bit 6 selects the second joystick: 0x7F without 0x11 is 0x6E.
    EXPECT_EQ(psg->own[0].data & 0x7F, 0x6Eu);
    joy->set_signal(0, 0xFF, 0x40);  // unchanged selection: nothing sent
    EXPECT_EQ(psg->own.size(), 1u);
    joy->set_signal(0, 0x00, 0x40);
    EXPECT_EQ(psg->own.back().data & 0x7F, 0x77u);
    host.joy_state[0] = 0xFFFFFFFF;  // more buttons than the port has
    joy->on_frame();
    // Just the six low bits are pulled down; bit 6 stays high whatever the host reports.
    EXPECT_EQ(psg->own.back().data & 0x7F, 0x40u);
}

}  // namespace
