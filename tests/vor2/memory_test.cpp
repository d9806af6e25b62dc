#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "ground/state.h"
#include "vor2/memory.h"
#include "vor2/ram_mapper.h"
#include "vor2/slot_cart.h"
#include "vor2/slot_rommain.h"
#include "vor2/slot_romsub.h"
#include "vor2_fixture.h"

using namespace vor2_test;

namespace {

// MEMORY with the machine's slot map: 0 main ROM, 1 and 2 cartridges,
// 3 expanded into RAM, empty, empty, sub ROM.
struct SlotFixture : DeviceFixture {
    ScratchDir dir;
    MEMORY* memory;
    SLOT_ROMMAIN* rom_main;
    SLOT_CART* carts[2];
    SLOT_ROMSUB* rom_sub;
    RAM_MAPPER* ram;
    IDLE_DEVICE* empty;
    std::vector<uint8_t> basic = pattern(0x8000, 1);
    std::vector<uint8_t> sub = pattern(0x4000, 2);

    SlotFixture() {
        host.program_dir = dir.path;
        memory = new MEMORY(&host, &list, *null_dev);
        rom_main = new SLOT_ROMMAIN(&host, &list);
        carts[0] = new SLOT_CART(&host, &list);
        carts[1] = new SLOT_CART(&host, &list);
        rom_sub = new SLOT_ROMSUB(&host, &list);
        ram = new RAM_MAPPER(&host, &list);
        empty = new IDLE_DEVICE(&host, &list);
        memory->expanded[3] = true;
        memory->slot_devices[0] = rom_main;
        memory->slot_devices[4] = carts[0];
        memory->slot_devices[8] = carts[1];
        memory->slot_devices[12] = ram;
        ram->add_output(ram->bank_outputs, memory, MEMORY_IN_BANKS_CHANGED, 0);
        memory->slot_devices[13] = memory->slot_devices[14] = empty;
        memory->slot_devices[15] = rom_sub;
    }
    void start() {
        list.init_devices();
        list.reset_devices();
    }
    void start_with_roms() {
        dir.write("BASIC.ROM", basic);
        dir.write("SUB.ROM", sub);
        start();
    }
};

TEST_F(SlotFixture, AfterResetEveryPageShowsTheMainRom) {
    start_with_roms();
    for (uint32_t a = 0; a < 0x8000; a += 0x123) ASSERT_EQ(memory->mem_read8(a), basic[a]) << a;
    EXPECT_EQ(memory->mem_read8(0x7FFF), basic[0x7FFF]);
    for (uint32_t a = 0x8000; a < 0x10000; a += 0x111) ASSERT_EQ(memory->mem_read8(a), 0xFFu) << a;
    // Slot 0 is not expanded: 0xFFFF is an ordinary ROM address.
    memory->mem_write8(0xFFFF, 0x12);
    EXPECT_EQ(memory->mem_read8(0xFFFF), 0xFFu);
    EXPECT_EQ(memory->secondary_slot_regs[0], 0);
}

TEST_F(SlotFixture, SecondaryRegisterAtFFFFReadsComplementedAndSparesTheRamBelow) {
    start_with_roms();
    memory->set_signal(0, 0xF0, 0xFF);  // pages 2 and 3 in slot 3, secondary 0: RAM
    memory->mem_write8(0xC000, 0x11);
    ram->at(0xFFFF) = 0x77;
    EXPECT_EQ(memory->mem_read8(0xC000), 0x11u);
    EXPECT_EQ(ram->at(0xC000), 0x11);

    memory->mem_write8(0xFFFF, 0x55);
    EXPECT_EQ(memory->secondary_slot_regs[3], 0x55);
    EXPECT_EQ(memory->mem_read8(0xFFFF), 0xAAu);
    EXPECT_EQ(ram->at(0xFFFF), 0x77);
    // 0x55 puts every page of slot 3 in secondary 1, an empty slot.
    EXPECT_EQ(memory->page_devices[2], empty);
    EXPECT_EQ(memory->page_devices[3], empty);
    EXPECT_EQ(memory->page_devices[0], rom_main);  // page 0 is still in primary slot 0
}

// The page table the processor reads and writes through shows, bank by bank,
// what the slot devices show: for flat and banked cartridges after their bank
// registers were written, and for every slot setting, a read through the
// table equals a read through the device path, a write through it lands where
// a device write would, and 0xFFFF goes to the device while it is a register.
TEST_F(SlotFixture, PageTableAgreesWithTheDevicePath) {
    for (SLOT_CART* c : carts) c->add_output(c->bank_outputs, memory, MEMORY_IN_BANKS_CHANGED, 0);
    carts[0]->wave = empty;  // reads 0xFF, unlike the image
    start_with_roms();
    const MemoryMap* map = memory->memory_map();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->fetch_wait, 1);
    struct BankWrite {
        uint16_t address;
        uint8_t bank;
    };
    struct Cart {
        CartType type;
        std::size_t size;
        BankWrite writes[2];
    };
    const Cart cart_cases[] = {
        {CartType::flat, 0x4000, {}},
        {CartType::bank8, 0x20000, {{0x6000, 3}, {0x7000, 5}}},
        {CartType::bank16, 0x20000, {{0x7000, 6}, {0, 0}}},
        {CartType::bank8_wave, 0x20000, {{0x9000, 0x3F}, {0xB000, 7}}},  // 0x9800 shows the wave chip
    };
    struct Setting {
        uint8_t primary, secondary;
    };
    const Setting settings[] = {{0x00, 0x00}, {0xF0, 0x00}, {0x55, 0x00}, {0xE4, 0xC0}, {0xFF, 0x55}, {0xFF, 0xE4}};
    for (const Cart& c : cart_cases) {
        SCOPED_TRACE(testing::Message() << "cartridge type " << int(c.type));
        dir.write("cart.rom", pattern(c.size, 3));
        ASSERT_EQ(carts[0]->load_cartridge(dir.file("cart.rom"), c.type), CartLoad::loaded);
        memory->set_signal(0, 0x14, 0xFF);  // pages 1 and 2 in slot 1
        for (const BankWrite& w : c.writes)
            if (w.address) memory->mem_write8(w.address, w.bank);
        for (const Setting& st : settings) {
            SCOPED_TRACE(testing::Message() << std::hex << int(st.primary) << "/" << int(st.secondary));
            memory->set_signal(0, 0xFF, 0xFF);
            memory->mem_write8(0xFFFF, st.secondary);
            memory->set_signal(0, st.primary, 0xFF);
            EXPECT_EQ(map->device_address, (st.primary >> 6) == 3 ? 0xFFFFu : 0x10000u);
            for (uint32_t a = 0; a < 0x10000; a += 0x3F) {
                const uint8_t* r = map->read[a >> 13];
                if (r && a != map->device_address) {
                    ASSERT_EQ(r[a & 0x1FFF], memory->mem_read8(a)) << std::hex << a;
                }
                uint8_t* w = map->write[a >> 13];
                if (w && a != map->device_address) {
                    const uint8_t v = static_cast<uint8_t>(a * 7 + 1);
                    const uint32_t before = memory->mem_read8(a);
                    w[a & 0x1FFF] = v;
                    ASSERT_EQ(memory->mem_read8(a), r == w ? v : before) << std::hex << a;
                }
            }
            // RAM and ROM banks are direct; an empty slot's and the wave chip's are not.
            for (uint32_t b = 0; b < 8; ++b) {
                const MemoryBus* d = memory->page_devices[b >> 1];
                const bool wave_bank = d == carts[0] && carts[0]->wave_visible && b == 4;
                EXPECT_EQ(map->read[b] == nullptr, d == empty || wave_bank) << b;
            }
        }
    }
    EXPECT_TRUE(carts[0]->wave_visible);
    // A loaded state shows in the table at once.
    memory->set_signal(0, 0xFF, 0xFF);
    memory->mem_write8(0xFFFF, 0x00);
    memory->set_signal(0, 0xF0, 0xFF);  // pages 2 and 3: RAM
    StateWriter w;
    w.put<uint64_t>(0);  // the tag and length a device list puts first
    ASSERT_TRUE(memory->save_state(w));
    memory->set_signal(0, 0x00, 0xFF);
    StateReader r(w.data.data() + 8, w.data.size() - 8, false);
    std::memcpy(r.chunk_tag, w.data.data(), 4);
    ASSERT_TRUE(memory->load_state(r));
    EXPECT_EQ(map->read[6], &ram->at(0xC000));
    EXPECT_EQ(map->write[7], &ram->at(0xE000));
    // Ejecting takes the cartridge's banks out of the table.
    memory->set_signal(0, 0x14, 0xFF);
    carts[0]->eject();
    EXPECT_EQ(map->read[2][0], 0xFF);
    EXPECT_EQ(map->read[4][0x1800], 0xFF);
}

TEST_F(SlotFixture, SubRomShowsInSecondarySlotThree) {
    start_with_roms();
    memory->set_signal(0, 0xC0, 0xFF);  // page 3 in slot 3
    memory->mem_write8(0xFFFF, 0xC0);   // page 3 in secondary 3
    for (uint32_t a = 0xC000; a < 0xFFFF; a += 0x101) ASSERT_EQ(memory->mem_read8(a), 0xFFu) << a;
    EXPECT_EQ(memory->mem_read8(0xFFFF), 0x3Fu);

    memory->set_signal(0, 0xC3, 0xFF);  // pages 0 and 3 in slot 3
    memory->mem_write8(0xFFFF, 0x03);   // page 0 in secondary 3
    memory->set_signal(0, 0x03, 0xFF);  // page 3 back to slot 0
    memory->mem_write8(0xFFFF, 0x00);   // now a plain ROM write
    EXPECT_EQ(memory->secondary_slot_regs[3], 0x03);
    for (uint32_t a = 0; a < 0x4000; a += 0x77) ASSERT_EQ(memory->mem_read8(a), sub[a]) << a;
    EXPECT_EQ(memory->mem_read8(0x4000), basic[0x4000]);
}

TEST_F(SlotFixture, EmptySecondarySlotsReadFFAndIgnoreWrites) {
    start_with_roms();
    memory->set_signal(0, 0xFF, 0xFF);
    for (uint8_t sec : {0x55, 0xAA}) {
        memory->mem_write8(0xFFFF, sec & 0x3F);  // pages 0-2 in secondary 1 or 2, page 3 in RAM
        memory->mem_write8(0x8000, 0x42);
        EXPECT_EQ(memory->mem_read8(0x8000), 0xFFu);
        EXPECT_EQ(memory->mem_read8(0x0000), 0xFFu);
    }
    EXPECT_EQ(ram->at(0x8000), 0);
}

TEST_F(SlotFixture, RomWritesNeverChangeWhatReadsBack) {
    start_with_roms();
    for (uint32_t a : {0x0000u, 0x1234u, 0x7FFFu}) {
        memory->mem_write8(a, ~basic[a] & 0xFF);
        EXPECT_EQ(memory->mem_read8(a), basic[a]);
    }
    rom_sub->mem_write8(0x0100, 0);
    EXPECT_EQ(rom_sub->mem_read8(0x0100), sub[0x100]);
    carts[0]->mem_write8(0x4000, 0);
    EXPECT_EQ(carts[0]->mem_read8(0x4000), 0xFFu);
}

TEST_F(SlotFixture, OpcodeFetchesCostOneWaitAndDataReadsNone) {
    start_with_roms();
    int32_t wait = 0;
    EXPECT_EQ(memory->fetch_opcode(0x0010, &wait), basic[0x10]);
    EXPECT_EQ(wait, 1);
    EXPECT_EQ(memory->mem_read8(0x0010), basic[0x10]);
}

TEST_F(SlotFixture, RamIsClearedAtPowerOnAndKeptOverReset) {
    start_with_roms();
    memory->set_signal(0, 0xFF, 0xFF);
    memory->mem_write8(0xFFFF, 0x00);
    EXPECT_EQ(memory->mem_read8(0x1234), 0u);
    memory->mem_write8(0x1234, 0x99);
    memory->mem_write8(0xFFFF, 0xC3);  // slot 3's expansion register, cleared by the reset
    list.reset_devices();
    EXPECT_EQ(memory->secondary_slot_regs[3], 0x00);
    memory->set_signal(0, 0xC0, 0xFF);  // page 3 in slot 3: its register reads back 0, complemented
    EXPECT_EQ(memory->mem_read8(0xFFFF), 0xFFu);
    memory->set_signal(0, 0x00, 0xFF);
    EXPECT_EQ(ram->at(0x1234), 0x99);
    // Reset clears the primary slot register: slot 0 in all pages, and 0xFFFF
    // is the main ROM, not slot 3's secondary register.
    EXPECT_EQ(memory->page_devices[0], rom_main);
    EXPECT_EQ(memory->primary_slot_reg, 0);
    EXPECT_EQ(memory->mem_read8(0xFFFF), 0xFFu);
    memory->mem_write8(0xFFFF, 0x55);
    EXPECT_EQ(memory->secondary_slot_regs[3], 0x00);
}

struct CartCase {
    std::size_t length;
    std::function<long(uint32_t)> offset;  // file offset shown at a, -1 for none
};

TEST_F(SlotFixture, CartridgeImagesAreMirroredByLength) {
    start();
    const CartCase cases[] = {
        {3000, [](uint32_t a) { return long(a & 0x1FFF); }},
        {8192, [](uint32_t a) { return long(a & 0x1FFF); }},
        {10000, [](uint32_t a) { return long(a & 0x3FFF); }},
        {16384, [](uint32_t a) { return long(a & 0x3FFF); }},
        // 16-32 KiB sit at 0x4000; 0x0000 mirrors 0x4000, 0xC000 mirrors 0x8000.
        {20000, [](uint32_t a) { return long(a < 0x4000   ? a
                                             : a < 0xC000 ? a - 0x4000
                                                          : a - 0x8000); }},
        {32768, [](uint32_t a) { return long(a < 0x4000   ? a
                                             : a < 0xC000 ? a - 0x4000
                                                          : a - 0x8000); }},
        {40000, [](uint32_t a) { return long(a); }},
        {70000, [](uint32_t a) { return long(a); }},
    };
    for (const CartCase& c : cases) {
        SCOPED_TRACE(c.length);
        const auto bytes = pattern(c.length, 3);
        dir.write("cart.rom", bytes);
        // Past 64 KiB an image is banked unless flat is chosen: then its tail is ignored.
        const CartType type = c.length > SLOT_CART::flat_limit ? CartType::flat : CartType::auto_detect;
        ASSERT_EQ(carts[1]->load_cartridge(dir.file("cart.rom"), type), CartLoad::loaded);
        EXPECT_TRUE(carts[1]->inserted);
        for (uint32_t a = 0; a < 0x10000; ++a) {
            const long off = c.offset(a);
            const uint32_t want = off >= 0 && std::size_t(off) < c.length ? bytes[off] : 0xFF;
            ASSERT_EQ(carts[1]->mem_read8(a), want) << std::hex << a;
        }
    }
}

TEST_F(SlotFixture, ThreeThousandByteCartridgeRepeatsItsEightKiB) {
    start();
    const auto bytes = pattern(3000, 4);
    dir.write("small.rom", bytes);
    ASSERT_EQ(carts[0]->load_cartridge(dir.file("small.rom")), CartLoad::loaded);
    memory->set_signal(0, 0x55, 0xFF);  // every page in slot 1
    EXPECT_EQ(memory->mem_read8(0x0BB7), bytes[0xBB7]);
    EXPECT_EQ(memory->mem_read8(0x0BB8), 0xFFu);
    EXPECT_EQ(memory->mem_read8(0x1FFF), 0xFFu);
    for (uint32_t base = 0x2000; base < 0x10000; base += 0x2000) {
        EXPECT_EQ(memory->mem_read8(base), bytes[0]) << base;
        EXPECT_EQ(memory->mem_read8(base + 0xBB7), bytes[0xBB7]) << base;
    }
}

TEST_F(SlotFixture, CartridgeThatCannotBeReadLeavesTheSlotAsItWas) {
    start();
    const auto good = pattern(0x4000, 5);
    dir.write("good.rom", good);
    ASSERT_EQ(carts[0]->load_cartridge(dir.file("good.rom")), CartLoad::loaded);
    std::filesystem::create_directory(dir.file("folder.rom"));
    ASSERT_EQ(mkfifo(dir.file("pipe.rom").c_str(), 0600), 0);
    for (const char* name : {"missing.rom", "folder.rom", "pipe.rom"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(carts[0]->load_cartridge(dir.file(name)), CartLoad::cannot_open);
        EXPECT_TRUE(carts[0]->inserted);
        EXPECT_EQ(carts[0]->mem_read8(0x0000), good[0]);
        EXPECT_EQ(carts[0]->mem_read8(0xFFFF), good[0x3FFF]);
    }
    if (geteuid() != 0) {  // root reads a mode-000 file anyway
        dir.write("locked.rom", pattern(100));
        chmod(dir.file("locked.rom").c_str(), 0);
        EXPECT_EQ(carts[0]->load_cartridge(dir.file("locked.rom")), CartLoad::cannot_open);
        EXPECT_EQ(carts[0]->mem_read8(0x0000), good[0]);
    }
    // An empty file opens: an inserted cartridge that reads 0xFF everywhere.
    dir.write("empty.rom", {});
    EXPECT_EQ(carts[0]->load_cartridge(dir.file("empty.rom")), CartLoad::loaded);
    EXPECT_TRUE(carts[0]->inserted);
    EXPECT_EQ(carts[0]->mem_read8(0x0000), 0xFFu);
    EXPECT_EQ(carts[0]->mem_read8(0xFFFF), 0xFFu);
    carts[0]->eject();
    EXPECT_FALSE(carts[0]->inserted);
    EXPECT_EQ(carts[0]->mem_read8(0x0000), 0xFFu);
}

TEST_F(SlotFixture, RomFilesShorterOrLongerThanTheirArea) {
    auto long_basic = pattern(40000, 6);
    dir.write("BASIC.ROM", long_basic);
    dir.write("SUB.ROM", pattern(100, 7));
    start();
    EXPECT_TRUE(rom_main->file_loaded);
    EXPECT_EQ(rom_main->mem_read8(0x7FFF), long_basic[0x7FFF]);
    EXPECT_EQ(rom_main->mem_read8(0x8000), 0xFFu);  // the tail is not shown
    EXPECT_EQ(rom_main->mem_read8(0xFFFF), 0xFFu);
    EXPECT_TRUE(rom_sub->file_loaded);
    EXPECT_EQ(rom_sub->mem_read8(99), pattern(100, 7)[99]);
    EXPECT_EQ(rom_sub->mem_read8(100), 0xFFu);
}

TEST_F(SlotFixture, MissingOrUnusableMainRomFallsBackToTheGivenImage) {
    const std::vector<uint8_t> boot = {0xF3, 0x76, 0x00, 0x12};
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        std::error_code ec;
        std::filesystem::remove_all(dir.file("BASIC.ROM"), ec);
        if (variant == 1) dir.write("BASIC.ROM", {});
        if (variant == 2) std::filesystem::create_directory(dir.file("BASIC.ROM"));
        rom_main->set_fallback_image(boot.data(), boot.size());
        rom_main->init_device();
        EXPECT_FALSE(rom_main->file_loaded);
        for (uint32_t a = 0; a < boot.size(); ++a) EXPECT_EQ(rom_main->mem_read8(a), boot[a]);
        EXPECT_EQ(rom_main->mem_read8(boot.size()), 0xFFu);
    }
    // Without a fallback the area reads 0xFF.
    rom_main->set_fallback_image(nullptr, 0);
    rom_main->init_device();
    EXPECT_EQ(rom_main->mem_read8(0), 0xFFu);
    rom_sub->init_device();
    EXPECT_FALSE(rom_sub->file_loaded);
    EXPECT_EQ(rom_sub->mem_read8(0), 0xFFu);
}

}  // namespace

// The memory mapper: power-on pages 3, 2, 1, 0, the ports' read-back with
// the bits above the size set, and the page table following a switch.
TEST_F(SlotFixture, TheMapperSwitchesSegmentsThroughItsPorts) {
    start_with_roms();
    memory->set_signal(0, 0xFF, 0xFF);  // every page in slot 3
    memory->mem_write8(0xFFFF, 0x00);   // secondary 0: the RAM
    struct Read {
        uint32_t port;
        uint8_t value;
    };
    EXPECT_EQ(ram->segments(), 8u);  // 128 KiB by default
    for (Read r : {Read{0xFC, 0xFB}, Read{0xFD, 0xFA}, Read{0xFE, 0xF9}, Read{0xFF, 0xF8}})
        EXPECT_EQ(ram->port_read8(r.port), r.value) << r.port;
    memory->mem_write8(0x8000, 0x11);  // segment 1
    ram->port_write8(0xFE, 0x0D);      // page 2 to segment 5 (upper bits dropped)
    EXPECT_EQ(ram->port_read8(0xFE), 0xFDu);
    EXPECT_EQ(memory->mem_read8(0x8000), 0u);
    memory->mem_write8(0x8001, 0x55);
    EXPECT_EQ(ram->in_segment(5, 1), 0x55);
    const MemoryMap* map = memory->memory_map();
    EXPECT_EQ(map->read[4], &ram->in_segment(5, 0));
    EXPECT_EQ(map->write[5], &ram->in_segment(5, 0x2000));
    ram->port_write8(0x01FF, 0x01);  // page 3 shows segment 1 too: the upper port byte does not matter
    EXPECT_EQ(memory->mem_read8(0xC000), 0x11u);
    list.reset_devices();
    EXPECT_EQ(ram->port_read8(0xFE), 0xF9u);
    EXPECT_EQ(ram->at(0x8000), 0x11);  // kept over a reset
}

TEST(RamMapper, EveryPowerOfTwoFrom64KiBTo4MiB) {
    for (uint32_t kib : {64u, 128u, 256u, 512u, 1024u, 2048u, 4096u}) {
        HostLink host;
        DeviceList list;
        auto* ram = new RAM_MAPPER(&host, &list);
        ram->set_size_kib(kib);
        list.init_devices();
        ASSERT_EQ(ram->ram.size(), kib * 1024u);
        const uint32_t last = kib / 16 - 1;
        ram->port_write8(0xFF, last);
        EXPECT_EQ(ram->port_read8(0xFF), (last | ~(kib / 16 - 1)) & 0xFF) << kib;
        ram->mem_write8(0xFFFF, 0xA5);
        EXPECT_EQ(ram->ram.back(), 0xA5) << kib;
    }
    for (uint32_t kib : {0u, 32u, 96u, 8192u}) EXPECT_FALSE(RAM_MAPPER::valid_kib(kib)) << kib;
}

// A state saved before the mapper holds the flat 64 KiB: it loads into
// segments 3, 2, 1, 0, shown in pages 0-3.
TEST(RamMapper, AStateOfTheFlatRamLoads) {
    HostLink host;
    DeviceList list;
    auto* ram = new RAM_MAPPER(&host, &list);
    list.init_devices();
    ram->port_write8(0xFC, 7);
    ram->in_segment(6, 0) = 0x99;
    std::vector<uint8_t> flat = vor2_test::pattern(0x10000, 5);
    std::vector<uint8_t> chunk = {'R', 'A', 'M', ' ', 0x00, 0x00, 0x01, 0x00};  // tag, length 65536
    chunk.insert(chunk.end(), flat.begin(), flat.end());
    size_t used = 0;
    std::string reason;
    ASSERT_TRUE(list.load_devices(chunk.data(), chunk.size(), true, &reason, &used)) << reason;
    for (uint32_t a : {0x0000u, 0x3FFFu, 0x4000u, 0x9ABCu, 0xFFFFu}) EXPECT_EQ(ram->at(a), flat[a]) << a;
    EXPECT_EQ(ram->port_read8(0xFC), 0xFBu);
    EXPECT_EQ(ram->in_segment(6, 0), 0);

    // A state of another size is refused.
    StateWriter w;
    list.save_devices(w);
    RAM_MAPPER* bigger = nullptr;
    DeviceList other;
    bigger = new RAM_MAPPER(&host, &other);
    bigger->set_size_kib(256);
    other.init_devices();
    EXPECT_FALSE(other.load_devices(w.data.data(), w.data.size(), true, &reason, &used));
    EXPECT_NE(reason.find("saved with 128 KiB of RAM, this machine has 256"), std::string::npos) << reason;
}
