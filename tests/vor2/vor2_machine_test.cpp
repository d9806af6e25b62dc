/*
 * Builds the whole machine on a scratch directory and checks it from outside: the wiring between
 * devices, the port and slot maps, ROM and cartridge loading, sound set-up, clock memory and tape.
 * The fixture writes the ROM files, constructs the machine, sets up sound and resets it; tests
 * then act through the I/O ports or the host link and look at device state. The last tests put an
 * assembled Z80 program in place of BASIC.ROM, drive some frames and read the findings it left in
 * RAM at 0xC000. Whatever such a program is to find, its ROM image above all, must be in place
 * before the frames are driven.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "cpu/z80.h"
#include "debugger/debugger.h"
#include "ground/scheduler.h"
#include "sound/wave5.h"
#include "sound/ym2203.h"
#include "tape/datarec.h"
#include "video/v99x8.h"
#include "vor2/boot_rom.h"
#include "vor2/i8255.h"
#include "vor2/io.h"
#include "vor2/joystick.h"
#include "vor2/keyboard.h"
#include "vor2/machine.h"
#include "vor2/memory.h"
#include "vor2/not_gate.h"
#include "vor2/pcm1bit.h"
#include "vor2/radevorod.h"
#include "vor2/ram_mapper.h"
#include "vor2/rp5c01.h"
#include "vor2/rtcif.h"
#include "vor2/slot_cart.h"
#include "vor2/slot_rommain.h"
#include "vor2/slot_romsub.h"
#include "vor2_fixture.h"

using namespace vor2_test;

namespace {

// The machine is declared last and so destroyed first, while the host link and the directory it
// was built on still exist. That order matters because its destruction can write the clock memory
// into the directory.
struct MachineFixture : ::testing::Test {
    ScratchDir dir;
    HostLink host;
    // Different seeds make the two ROMs tell apart by their first bytes, 11 here and 12 for the
    // sub ROM. The pattern never holds 0xFF, so a ROM byte cannot be mistaken for an empty area.
    std::vector<uint8_t> basic = pattern(0x8000, 11);
    std::vector<uint8_t> sub = pattern(0x4000, 12);
    std::unique_ptr<MACHINE> m;

    MachineFixture() { host.program_dir = dir.path; }
    // As the front end starts it: built, sound set up, every device reset.
    void build(bool with_roms = true) {
        // The files are written anew at each build, so a test that replaces the image in basic
        // must do so before it calls build().
        if (with_roms) {
            dir.write("BASIC.ROM", basic);
            dir.write("SUB.ROM", sub);
        }
        // When a machine already exists, the new one is constructed before the assignment destroys
        // the old one. A test that wants the old machine's saved files read back has to call
        // m.reset() first.
        m = std::make_unique<MACHINE>(&host);
        // 800 samples at 48000 Hz make a buffer of a sixtieth of a second.
        m->init_machine_sound(48000, 800);
        m->reset_machine();
    }
};

// Walks the linked list against a fixed table, so adding a device or moving its creation means
// changing the table and both counts of 25. The registries further down depend on initialisation
// order in the same way.
TEST_F(MachineFixture, DevicesAreListedInCreationOrder) {
    build();
    const DEVICE* expected[] = {m->null_device, m->scheduler,  m->datarec,       m->ppi,      m->io,
                                m->not_gate,    m->psg,        m->pcm,           m->vdp,      m->rtc,
                                m->rtcif,       m->radevorod,  m->cpu,           m->joystick, m->keyboard,
                                m->memory,      m->rom_main,   m->carts[0],      m->carts[1], m->rom_sub,
                                m->ram_slot,    m->empty_slot, m->cpu->debugger, m->waves[0], m->waves[1]};
    int32_t id = 0;
    for (DEVICE* d = m->list_head; d; d = d->list_next, ++id) {
        // Stops the walk before a list that is too long would index past the table.
        ASSERT_LT(id, 25);
        EXPECT_EQ(d, expected[id]) << id;
        EXPECT_EQ(d->device_id, id);
    }
    EXPECT_EQ(id, 25);
    EXPECT_EQ(m->list_tail, m->waves[1]);
    // The CPU must hold entry 0 of the table with its clock.
    EXPECT_EQ(m->scheduler->cpu_table[0].device, m->cpu);
    EXPECT_EQ(m->scheduler->cpu_table[0].clock, 3579545);
    EXPECT_EQ(m->scheduler->cpu_count, 1);
    // Registries in initialisation order.
    EXPECT_EQ(m->scheduler->frame_device_count, 4);
    const DEVICE* frames[] = {m->datarec, m->pcm, m->joystick, m->keyboard};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m->scheduler->frame_devices[i], frames[i]);
    ASSERT_EQ(m->scheduler->line_device_count, 2);
    EXPECT_EQ(m->scheduler->line_devices[0], m->psg);
    EXPECT_EQ(m->scheduler->line_devices[1], m->vdp);
    ASSERT_EQ(m->scheduler->sound_device_count, 4);
    EXPECT_EQ(m->scheduler->sound_devices[0], m->psg);
    EXPECT_EQ(m->scheduler->sound_devices[1], m->pcm);
    EXPECT_EQ(m->scheduler->sound_devices[2], m->waves[0]);
    EXPECT_EQ(m->scheduler->sound_devices[3], m->waves[1]);
    // Each cartridge slot has a wave chip of its own; crossed links would make one slot play
    // through the other's.
    EXPECT_EQ(m->carts[0]->wave, m->waves[0]);
    EXPECT_EQ(m->carts[1]->wave, m->waves[1]);
    EXPECT_EQ(m->cpu->memory_bus, m->memory);
    EXPECT_EQ(m->cpu->io_bus, m->io);
    EXPECT_EQ(m->cpu->intr_source, &Z80::open_bus);  // no device drives the acknowledge
}

TEST_F(MachineFixture, PortCReachesItsFourReceiversInWiringOrder) {
    build();
    const OutputList& c = m->ppi->ports[I8255::PORT_C].outputs;
    ASSERT_EQ(c.count, 4);
    const DEVICE* order[] = {m->keyboard, m->not_gate, m->datarec, m->pcm};
    // The masks share no bit and the shift is 0 for all four, so each receiver sees its own bits
    // of port C at their original positions.
    const uint32_t masks[] = {0x0F, 0x10, 0x20, 0x80};
    const int32_t ids[] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c.entries[i].device, order[i]);
        EXPECT_EQ(c.entries[i].mask, masks[i]);
        EXPECT_EQ(c.entries[i].id, ids[i]);
        EXPECT_EQ(c.entries[i].shift, 0);
    }
    // The 8255 mode word: ports A and C become outputs and port B an input. It comes before the
    // writes to port C, which are meant to drive the output lines.
    m->io->port_write8(0xAB, 0x82);
    // 0x1F carries row 15 in bits 0-3, sets bit 4 and leaves bit 7 clear.
    m->io->port_write8(0xAA, 0x1F);
    EXPECT_EQ(m->keyboard->row, 15);
    EXPECT_FALSE(m->not_gate->level);  // bit 4 set: motor off
    EXPECT_FALSE(m->datarec->motor);
    EXPECT_FALSE(m->pcm->signal);
    // With bit 4 clear the inverter's output goes high and the motor runs; bit 7 raises the
    // one-bit sound and the low four bits select row 0.
    m->io->port_write8(0xAA, 0x80);
    EXPECT_EQ(m->keyboard->row, 0);
    EXPECT_TRUE(m->datarec->motor);
    EXPECT_TRUE(m->pcm->signal);
    // The other outputs: port A to the slot register, the VDP to the CPU's IRQ.
    m->io->port_write8(0xA8, 0xF0);
    EXPECT_EQ(m->memory->primary_slot_reg, 0xF0);
    ASSERT_EQ(m->vdp->outputs.count, 1);
    EXPECT_EQ(m->vdp->outputs.entries[0].device, m->cpu);
    EXPECT_EQ(m->vdp->outputs.entries[0].id, Z80_IN_IRQ);
    EXPECT_EQ(m->vdp->outputs.entries[0].mask, 0x01u);
    // The tape line owns bit 7 of the sound chip's port A and the joystick bits 0-6 (mask 0x7F
    // below), so neither disturbs the other's bits.
    ASSERT_EQ(m->datarec->outputs.count, 1);
    EXPECT_EQ(m->datarec->outputs.entries[0].device, m->psg);
    EXPECT_EQ(m->datarec->outputs.entries[0].mask, 0x80u);
    // The keyboard's columns to PPI port B and STOP to the NMI; the joystick
    // to the sound chip's port A below the cassette bit.
    struct Wire {
        // A reference, so the table looks at the machine's own lists.
        const OutputList& list;
        const DEVICE* device;
        int32_t id;
        uint32_t mask;
    } wires[] = {
        {m->keyboard->column_outputs, m->ppi, I8255_IN_PORT_B, 0xFF},
        {m->keyboard->stop_outputs, m->cpu, Z80_IN_NMI, 0x01},
        {m->joystick->outputs, m->psg, YM2203_IN_PORT_A, 0x7F},
    };
    for (const Wire& w : wires) {
        ASSERT_EQ(w.list.count, 1);
        EXPECT_EQ(w.list.entries[0].device, w.device);
        EXPECT_EQ(w.list.entries[0].id, w.id);
        EXPECT_EQ(w.list.entries[0].mask, w.mask);
    }
}

// Each row gives the device behind a port and the port number that device is handed. Most get the
// bus number unchanged, but the sound chip sees 0xA0 as 0, 0xA1 as 1 and a read of 0xA2 as 1.
// Directions nobody serves go to the null device.
TEST_F(MachineFixture, PortMapRoutesEachPortToItsDevice) {
    build();
    struct Row {
        uint8_t port;
        PortBus* reader;
        uint8_t read_value;
        PortBus* writer;
        uint8_t write_value;
    } rows[] = {
        {0x00, m->radevorod, 0x00, m->radevorod, 0x00},
        {0x01, m->radevorod, 0x01, m->radevorod, 0x01},
        {0x98, m->vdp, 0x98, m->vdp, 0x98},
        {0x9B, m->vdp, 0x9B, m->vdp, 0x9B},
        {0xA0, m->null_device, 0xA0, m->psg, 0x00},
        {0xA1, m->null_device, 0xA1, m->psg, 0x01},
        {0xA2, m->psg, 0x01, m->null_device, 0xA2},
        {0xA8, m->ppi, 0xA8, m->ppi, 0xA8},
        {0xAB, m->ppi, 0xAB, m->ppi, 0xAB},
        {0xB4, m->rtcif, 0xB4, m->rtcif, 0xB4},
        {0xB5, m->rtcif, 0xB5, m->rtcif, 0xB5},
        {0x7F, m->null_device, 0x7F, m->null_device, 0x7F},
        {0xA3, m->null_device, 0xA3, m->null_device, 0xA3},
        {0xFC, m->ram_slot, 0xFC, m->ram_slot, 0xFC},
        {0xFF, m->ram_slot, 0xFF, m->ram_slot, 0xFF},
        {0xFB, m->null_device, 0xFB, m->null_device, 0xFB},
    };
    for (const Row& r : rows) {
        // Shown as an integer, since a uint8_t would print as a character.
        SCOPED_TRACE(int(r.port));
        EXPECT_EQ(m->io->read_ports[r.port].device, r.reader);
        EXPECT_EQ(m->io->read_ports[r.port].port_value, r.read_value);
        EXPECT_EQ(m->io->write_ports[r.port].device, r.writer);
        EXPECT_EQ(m->io->write_ports[r.port].port_value, r.write_value);
    }
    // Through the bus: register address with the upper byte set, data, read back.
    m->io->port_write8(0x12A0, 0x02);
    EXPECT_EQ(m->psg->address, 2);
    // Only the low byte of the address selects the port: 0x34A1 reaches 0xA1 and stores 0x5C in
    // register 2, which the read at 0x56A2 returns.
    m->io->port_write8(0x34A1, 0x5C);
    EXPECT_EQ(m->io->port_read8(0x56A2), 0x5Cu);
    EXPECT_EQ(m->io->port_read8(0xA0), 0xFFu);
    EXPECT_EQ(m->io->port_read8(0xA1), 0xFFu);
    m->io->port_write8(0xA2, 0x07);  // no effect
    EXPECT_EQ(m->psg->address, 2);
    EXPECT_EQ(m->io->port_read8(0x7F), 0xFFu);
}

TEST_F(MachineFixture, JoystickIsSelectedAndReadThroughTheSoundChip) {
    build();
    host.joy_state[1] = 0x11;  // up, button 1
    m->io->port_write8(0xA0, 15);
    m->io->port_write8(0xA1, 0x40);  // port B bit 6: joystick 2
    EXPECT_EQ(m->joystick->port, 1);
    m->io->port_write8(0xA0, 14);
    // Pressed buttons read as 0: 0x7F without the bits of 0x11 is 0x6E. The mask drops bit 7,
    // which belongs to the tape.
    EXPECT_EQ(m->io->port_read8(0xA2) & 0x7F, 0x6Eu);
    m->io->port_write8(0xA0, 15);
    m->io->port_write8(0xA1, 0x00);
    m->io->port_write8(0xA0, 14);
    // Joystick 1 is selected again and nothing is pressed on it, so all seven lines read high.
    EXPECT_EQ(m->io->port_read8(0xA2) & 0x7F, 0x7Fu);
}

TEST_F(MachineFixture, StopKeyClockAndSensorAreReachedThroughTheirLinks) {
    build();
    host.key_matrix[KEYBOARD::stop_key] = 0x80;
    // Called directly, so the key is scanned without running a frame and the CPU has no chance to
    // take the NMI before it is checked.
    m->keyboard->on_frame();
    EXPECT_NE(m->cpu->irq_lines & 0x80000000u, 0u);  // the NMI request
    m->io->port_write8(0xB4, 13);
    EXPECT_EQ(m->io->port_read8(0xB5), 8u);
    m->io->port_write8(0x0000, 0x7F);
    EXPECT_STREQ(host.status_text, "Port0:1");
    EXPECT_EQ(m->io->port_read8(0x0001), 0xFEu);
}

// A slot's index is primary * 4 + secondary. Only primary slot 3 is expanded, so it fills entries
// 12 to 15, while slots 0 to 2 use just their first entry, and only those entries are compared.
TEST_F(MachineFixture, SlotMapAndPowerOnView) {
    build();
    const MemoryBus* map[16] = {};
    map[0] = m->rom_main;
    map[4] = m->carts[0];
    map[8] = m->carts[1];
    map[12] = m->ram_slot;
    map[13] = map[14] = m->empty_slot;
    map[15] = m->rom_sub;
    for (int i : {0, 4, 8, 12, 13, 14, 15}) EXPECT_EQ(m->memory->slot_devices[i], map[i]) << i;
    EXPECT_EQ(std::vector<bool>(m->memory->expanded, m->memory->expanded + 4),
              (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(m->memory->mem_read8(0x0000), basic[0]);
    EXPECT_EQ(m->memory->mem_read8(0x7FFF), basic[0x7FFF]);
    // The main ROM image is 32 KB and ends at 0x7FFF.
    EXPECT_EQ(m->memory->mem_read8(0x8000), 0xFFu);
    EXPECT_EQ(host.status_caption_updates(), 0);  // both ROMs found: no message
}

TEST_F(MachineFixture, EjectEmptiesOneCartridgeAndResetsEveryDevice) {
    build();
    dir.write("a.rom", pattern(0x2000, 1));
    dir.write("b.rom", pattern(0x4000, 2));
    ASSERT_EQ(m->carts[0]->load_cartridge(dir.file("a.rom")), CartLoad::loaded);
    ASSERT_EQ(m->carts[1]->load_cartridge(dir.file("b.rom")), CartLoad::loaded);
    // The program counter and port A are moved off their reset state first, so that the checks
    // after the eject can show that a reset took place.
    m->cpu->PC = 0x1234;
    m->io->port_write8(0xA8, 0x00);
    EXPECT_FALSE(m->ppi->ports[0].first);

    m->eject_cartridge(1);
    EXPECT_FALSE(m->carts[1]->inserted);
    // ASSERT ends the test at the first wrong byte instead of reporting up to 65536 of them.
    for (uint32_t a = 0; a < 0x10000; ++a) ASSERT_EQ(m->carts[1]->mem_read8(a), 0xFFu) << a;
    EXPECT_TRUE(m->carts[0]->inserted);
    // The 8 KB image is seen from 0x2000 on, so its first byte, 1, is read there.
    EXPECT_EQ(m->carts[0]->mem_read8(0x2000), pattern(0x2000, 1)[0]);
    EXPECT_EQ(m->cpu->PC, 0);
    EXPECT_TRUE(m->ppi->ports[0].first);

    m->eject_cartridge(2);  // no such slot: nothing happens
    m->eject_cartridge(-1);
    EXPECT_TRUE(m->carts[0]->inserted);
}

TEST_F(MachineFixture, MissingRomsAreNamedOnTheStatusLine) {
    struct Case {
        bool basic, sub;
        std::string text;
    } cases[] = {
        {false, true, "Cannot read BASIC.ROM in " + dir.path + ": built-in boot ROM running"},
        {true, false, "Cannot read SUB.ROM in " + dir.path},
        {false, false, "Cannot read BASIC.ROM, SUB.ROM in " + dir.path + ": built-in boot ROM running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // With an error code, remove() does not throw, and a file that is already gone does no
        // harm. Both files go before each case so that none is left over from the one before.
        std::error_code ec;
        std::filesystem::remove(dir.file("BASIC.ROM"), ec);
        std::filesystem::remove(dir.file("SUB.ROM"), ec);
        if (c.basic) dir.write("BASIC.ROM", basic);
        if (c.sub) dir.write("SUB.ROM", sub);
        host.clear_status();
        // Neither sound set-up nor reset follows: the message and the ROM contents are there once
        // the constructor returns.
        m = std::make_unique<MACHINE>(&host);
        EXPECT_EQ(std::string(host.status_text), c.text);
        EXPECT_EQ(host.status_caption_updates(), 4);
        // A missing main ROM is replaced by the built-in image, whereas a missing sub ROM is only
        // reported.
        if (!c.basic) {
            ASSERT_GT(boot_rom_image_size, 0u);
            EXPECT_EQ(m->rom_main->mem_read8(0), boot_rom_image[0]);
        } else {
            EXPECT_EQ(m->rom_main->mem_read8(0), basic[0]);
        }
    }
    // Without a boot image the main ROM area reads 0xFF.
    std::filesystem::remove(dir.file("BASIC.ROM"));
    // SUB.ROM is still absent from the last case, so both names appear, this time without the note
    // about the boot ROM.
    m = std::make_unique<MACHINE>(&host, nullptr, 0);
    EXPECT_EQ(std::string(host.status_text), "Cannot read BASIC.ROM, SUB.ROM in " + dir.path);
    EXPECT_EQ(m->rom_main->mem_read8(0), 0xFFu);
}

TEST_F(MachineFixture, SoundSetUpGivesTheMixerAndTheLevels) {
    build();
    EXPECT_EQ(m->scheduler->sample_rate, 48000u);
    EXPECT_EQ(m->scheduler->buffer_samples, 800u);
    EXPECT_EQ(m->pcm->level, 8000);
    EXPECT_EQ(m->psg->generator_clock, 3579545);
    ASSERT_NE(m->psg->chip, nullptr);
    // The rate given to the machine's sound set-up has to reach the chip as well as the scheduler.
    EXPECT_EQ(m->psg->chip->rate, 48000u);
}

TEST_F(MachineFixture, ClockMemoryIsSavedAtDestructionOnlyWhenChanged) {
    build();
    // Destroyed without any write to the clock, so no file may appear.
    m.reset();
    EXPECT_FALSE(dir.exists("RP5C01.BIN"));
    build();
    m->io->port_write8(0xB4, 13);
    m->io->port_write8(0xB5, 0x0B);  // bank 3
    m->io->port_write8(0xB4, 12);
    m->io->port_write8(0xB5, 0x07);
    m.reset();
    auto saved = dir.read("RP5C01.BIN");
    ASSERT_EQ(saved.size(), 26u);
    // The file holds banks 2 and 3, 13 registers each: register 12 of bank 3 lies at 13 + 12 = 25,
    // the last of the 26 bytes.
    EXPECT_EQ(saved[25], 7);
    build();  // read back at the next start
    EXPECT_EQ(m->rtc->ram[25], 7);
}

TEST_F(MachineFixture, UnloadTapeClosesARecording) {
    build();
    dir.write("out.cas", {1, 2, 3});
    ASSERT_TRUE(m->datarec->open_record(dir.file("out.cas").c_str()));
    EXPECT_TRUE(m->datarec->is_recording());
    m->unload_tape();
    EXPECT_FALSE(m->datarec->is_recording());
    // Nothing was recorded: the old tape is untouched and no other file remains.
    EXPECT_EQ(dir.read("out.cas"), (std::vector<uint8_t>{1, 2, 3}));
    // Passes out.cas itself and names that do not start with it, such as BASIC.ROM; a leftover
    // like out.cas.tmp would fail.
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        EXPECT_TRUE(e.path().filename() == "out.cas" || e.path().filename().string().rfind("out.cas", 0) != 0)
            << e.path();
}

// The probe program runs as BASIC.ROM on the Z80 under the scheduler.
TEST_F(MachineFixture, ProbeProgramSwitchesSlotsAndReadsKeyboardAndClock) {
    std::ifstream in(std::string(KAVTRO_Z80_DIR) + "/vor2_probe.bin", std::ios::binary);
    ASSERT_TRUE(in.good());
    basic.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(basic.empty());
    build();
    ClockTime t;
    t.year = 2024, t.month = 3, t.day = 1, t.day_of_week = 5, t.hour = 13, t.minute = 5, t.second = 9;
    // The lambda keeps its own copy of the time, so the clock stands still at that moment for the
    // whole run.
    m->rtc->time_source = [t] { return t; };
    m->rtc->on_timer(0);                         // the first tick re-reads the (test's) host clock
    host.key_matrix[key_position(8, 4)] = 0x80;  // Left
    host.key_matrix[key_position(3, 0)] = 0x80;  // C
    for (int f = 0; f < 3; ++f) m->scheduler->drive_frame();

    const uint8_t* r = &m->ram_slot->at(0xC000);
    // The program's end mark is tested first and with ASSERT, because the other findings mean
    // nothing if it did not get that far.
    ASSERT_EQ(r[0xFF], 0xA5) << "the probe did not finish";
    EXPECT_EQ(r[0], 0xFF);  // the secondary register 0, read complemented
    EXPECT_EQ(r[1], 0x5A);
    // A pressed key reads as 0 in its column: Left, at row 8 bit 4, gives 0xEF, and C, at row 3
    // bit 0, gives 0xFE.
    EXPECT_EQ(r[2], 0xEF);
    EXPECT_EQ(r[3], 0xFE);
    EXPECT_EQ(r[4], sub[0]);
    EXPECT_EQ(r[5], sub[1]);
    // Decimal digits, the low one first: 09 seconds, 05 minutes, 13 hours, weekday 5, day 01,
    // month 03 and year 44, which is 2024 - 1980.
    EXPECT_EQ(std::vector<uint8_t>(r + 0x10, r + 0x1D), (std::vector<uint8_t>{9, 0, 5, 0, 3, 1, 5, 1, 0, 3, 0, 4, 4}));
    EXPECT_EQ(m->rtc->ram[4], 9);
    EXPECT_TRUE(m->rtc->ram_dirty);
    EXPECT_TRUE(m->cpu->halted);
}

// A program reads the year through the ports as the machine's software does
// (1980 + BCD years) and gets the host's year, with its leap-year counter.
TEST_F(MachineFixture, ClockProgramReadsTheHostsYear) {
    std::ifstream in(std::string(KAVTRO_Z80_DIR) + "/rtc_year.bin", std::ios::binary);
    ASSERT_TRUE(in.good());
    basic.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    struct Row {
        int year, leap;
    };
    // The leap counter is the year modulo 4, 0 in a leap year. The rows cover both sides of 2000
    // and end at 2079, whose 99 is the largest value two BCD digits can hold.
    for (const Row& row : {Row{2027, 3}, Row{2024, 0}, Row{1999, 3}, Row{2079, 3}}) {
        SCOPED_TRACE(row.year);
        build();
        ClockTime t;
        t.year = row.year, t.month = 6, t.day = 15, t.hour = 12;
        t.day_of_week = RP5C01::day_of_week(t.year, t.month, t.day);
        m->rtc->time_source = [t] { return t; };
        m->rtc->on_timer(0);
        for (int f = 0; f < 2; ++f) m->scheduler->drive_frame();
        const uint8_t* r = &m->ram_slot->at(0xC000);
        ASSERT_EQ(r[0xFF], 0xA5) << "the probe did not finish";
        // The program leaves the full year as a 16-bit number, low byte first: 2027 is 0x07EB,
        // stored as 0xEB, 0x07.
        EXPECT_EQ(r[0] | r[1] << 8, row.year);
        EXPECT_EQ(r[2], row.leap);
    }
}

// A program switches the banks of a bank8-wave cartridge under the scheduler
// and starts the wave chip, which the machine then mixes into its sound.
TEST_F(MachineFixture, ProgramSwitchesCartridgeBanksAndPlaysTheWaveChip) {
    std::ifstream in(std::string(KAVTRO_Z80_DIR) + "/cart_banks.bin", std::ios::binary);
    ASSERT_TRUE(in.good());
    basic.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    build();
    std::vector<uint8_t> image(16 * 0x2000, 0);
    // Each 8 KB bank carries its own number at offset 0x100, 0xB0 for bank 0 up to 0xBF for bank
    // 15, so one read there tells which bank is switched in.
    for (int b = 0; b < 16; ++b) image[b * 0x2000 + 0x100] = static_cast<uint8_t>(0xB0 + b);
    dir.write("game.rom", image);
    ASSERT_EQ(m->carts[0]->load_cartridge(dir.file("game.rom"), CartType::bank8_wave), CartLoad::loaded);
    // Reset again with the cartridge in place, so the program starts from the beginning and finds
    // it.
    m->reset_machine();
    const uint32_t start = m->scheduler->clock_now();
    for (int f = 0; f < 3; ++f) m->scheduler->drive_frame();
    ASSERT_GT(m->scheduler->clocks_since(start), 16u * 3000);  // the switches spread over many lines

    const uint8_t* r = &m->ram_slot->at(0xC000);
    ASSERT_EQ(r[0xFF], 0xA5) << "the program did not finish";
    for (int b = 0; b < 16; ++b) EXPECT_EQ(r[b], 0xB0 + b) << "bank " << b;
    EXPECT_EQ(std::vector<uint8_t>(r + 0x10, r + 0x17),
              (std::vector<uint8_t>{0xB5, 0xB6, 0xB7, 0x7F, 0x80, 0xFF, 0xBF}));
    EXPECT_EQ(m->waves[0]->enable, 0x01);
    // The cartridge is in the first slot, so the second slot's chip must stay untouched.
    EXPECT_EQ(m->waves[1]->enable, 0x00);

    // One second of the machine's sound after the three frames above: a
    // 440.4 Hz tone, 881 crossings of its mean.
    const std::size_t skip = 3 * 800;
    std::vector<int32_t> left;
    // Each pass adds one buffer of 800 left samples, every second value of the interleaved stereo;
    // 63 passes give the 2400 to skip and the 48000 to measure.
    while (left.size() < skip + 48000) {
        const Scheduler::HostSound s = m->scheduler->fetch_host_sound();
        ASSERT_NE(s.samples, nullptr);
        for (uint32_t i = 0; i < m->scheduler->buffer_samples; ++i) left.push_back(s.samples[2 * i]);
    }
    left.erase(left.begin(), left.begin() + skip);
    left.resize(48000);
    // 64 bits, since 48000 samples averaging more than about 44700 would overflow 32.
    int64_t total = 0;
    for (int32_t v : left) total += v;
    // The size is cast to a signed type because dividing by an unsigned one would turn a negative
    // total into a huge positive number.
    const int32_t mean = static_cast<int32_t>(total / static_cast<int64_t>(left.size()));
    int crossings = 0;
    // Counts neighbouring samples on different sides of the mean. Measuring from the mean rather
    // than 0 keeps a constant offset from hiding crossings; 440.4 Hz crosses twice a cycle, 880.8
    // times in the second.
    for (std::size_t i = 1; i < left.size(); ++i) crossings += (left[i - 1] < mean) != (left[i] < mean);
    EXPECT_NEAR(crossings, 881, 2);
    const auto [low, high] = std::minmax_element(left.begin(), left.end());
    // The output stage's high-pass lets a 440 Hz square droop by about 3 %.
    EXPECT_NEAR(*high - *low, 2 * WAVE5::psg_full_level, 2 * WAVE5::psg_full_level / 30);
}

}  // namespace
