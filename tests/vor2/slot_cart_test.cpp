// Banked cartridges: the four schemes' bank registers, their detection and
// the wave chip's window.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "vor2/slot_cart.h"
#include "vor2_fixture.h"

using namespace vor2_test;

namespace {

constexpr uint32_t block = 0x2000;
constexpr uint32_t marker = 0x0100;  // offset of each 8 KiB block's number

// blocks × 8 KiB of zeros; every block carries its number at 0x0100 and its
// complement in its last byte.
std::vector<uint8_t> marked_image(std::size_t blocks) {
    std::vector<uint8_t> v(blocks * block, 0);
    for (std::size_t b = 0; b < blocks; ++b) {
        v[b * block + marker] = static_cast<uint8_t>(b);
        v[b * block + block - 1] = static_cast<uint8_t>(~b);
    }
    return v;
}

// Stands in for the wave chip: records writes, reads back a fixed value.
struct FakeWave : DEVICE, MemoryBus {
    using DEVICE::DEVICE;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    void mem_write8(uint32_t a, uint32_t d) override { writes.emplace_back(a, d); }
    uint32_t mem_read8(uint32_t a) override { return 0x40 | (a & 0x0F); }
};

struct CartFixture : DeviceFixture {
    ScratchDir dir;
    SLOT_CART* cart = new SLOT_CART(&host, &list);
    FakeWave* wave = new FakeWave(&host, &list);

    CartFixture() {
        cart->wave = wave;
        list.init_devices();
        list.reset_devices();
    }
    void insert(const std::vector<uint8_t>& bytes, CartType type) {
        dir.write("cart.rom", bytes);
        ASSERT_EQ(cart->load_cartridge(dir.file("cart.rom"), type), CartLoad::loaded);
        list.reset_devices();
    }
    // The 8 KiB block each window of 0x4000-0xBFFF shows, -1 where the two
    // markers disagree (the window is not one whole block).
    std::array<int, 4> seen() {
        std::array<int, 4> out{};
        for (int w = 0; w < 4; ++w) {
            const uint32_t at = 0x4000 + w * block;
            const uint32_t b = cart->mem_read8(at + marker);
            out[w] = cart->mem_read8(at + block - 1) == (~b & 0xFF) ? static_cast<int>(b) : -1;
        }
        return out;
    }
    void expect_outside_reads_ff() {
        for (uint32_t a = 0; a < 0x4000; a += 0x3FF) EXPECT_EQ(cart->mem_read8(a), 0xFFu) << std::hex << a;
        for (uint32_t a = 0xC000; a < 0x10000; a += 0x3FF) EXPECT_EQ(cart->mem_read8(a), 0xFFu) << std::hex << a;
    }
};

struct Step {
    uint32_t address;
    uint8_t value;
    std::array<int, 4> banks;  // blocks seen afterwards; unchanged rows are the ignored writes
};
struct SchemeCase {
    CartType type;
    std::array<int, 4> initial;
    std::vector<Step> steps;
};

// A 128 KiB image: 16 blocks of 8 KiB, 8 banks of 16 KiB.
TEST_F(CartFixture, BankRegistersOfEachScheme) {
    const SchemeCase cases[] = {
        {CartType::bank8,
         {0, 0, 0, 0},
         {{0x6000, 5, {5, 0, 0, 0}},
          {0x67FF, 6, {6, 0, 0, 0}},
          {0x6800, 7, {6, 7, 0, 0}},
          {0x7000, 8, {6, 7, 8, 0}},
          {0x77FF, 9, {6, 7, 9, 0}},
          {0x7800, 10, {6, 7, 9, 10}},
          {0x7FFF, 17, {6, 7, 9, 1}},  // wraps at 16 banks
          {0x4000, 3, {6, 7, 9, 1}},
          {0x5FFF, 3, {6, 7, 9, 1}},
          {0x8000, 3, {6, 7, 9, 1}},
          {0xBFFF, 3, {6, 7, 9, 1}},
          {0x0000, 3, {6, 7, 9, 1}},
          {0xC000, 3, {6, 7, 9, 1}}}},
        {CartType::bank16,
         {0, 1, 0, 1},
         {{0x6000, 2, {4, 5, 0, 1}},
          {0x67FF, 3, {6, 7, 0, 1}},
          {0x7000, 5, {6, 7, 10, 11}},
          {0x77FF, 9, {6, 7, 2, 3}},  // wraps at 8 banks
          {0x6800, 4, {6, 7, 2, 3}},
          {0x6FFF, 4, {6, 7, 2, 3}},
          {0x7800, 4, {6, 7, 2, 3}},
          {0x7FFF, 4, {6, 7, 2, 3}},
          {0x4000, 4, {6, 7, 2, 3}},
          {0x8000, 4, {6, 7, 2, 3}},
          {0xA000, 4, {6, 7, 2, 3}}}},
        {CartType::bank8_fixed,
         {0, 1, 2, 3},
         {{0x6000, 5, {0, 5, 2, 3}},
          {0x7FFF, 6, {0, 6, 2, 3}},
          {0x8000, 7, {0, 6, 7, 3}},
          {0x9FFF, 8, {0, 6, 8, 3}},
          {0xA000, 9, {0, 6, 8, 9}},
          {0xBFFF, 0x1A, {0, 6, 8, 10}},
          {0x4000, 4, {0, 6, 8, 10}},
          {0x5FFF, 4, {0, 6, 8, 10}},
          {0xC000, 4, {0, 6, 8, 10}}}},
        {CartType::bank8_wave,
         {0, 1, 2, 3},
         {{0x5000, 5, {5, 1, 2, 3}},
          {0x57FF, 6, {6, 1, 2, 3}},
          {0x7000, 7, {6, 7, 2, 3}},
          {0x9000, 8, {6, 7, 8, 3}},
          {0xB000, 9, {6, 7, 8, 9}},
          {0xB7FF, 0x1A, {6, 7, 8, 10}},
          {0x4000, 4, {6, 7, 8, 10}},
          {0x4FFF, 4, {6, 7, 8, 10}},
          {0x5800, 4, {6, 7, 8, 10}},
          {0x6000, 4, {6, 7, 8, 10}},
          {0x7800, 4, {6, 7, 8, 10}},
          {0x8000, 4, {6, 7, 8, 10}},
          {0x9800, 4, {6, 7, 8, 10}},
          {0xA000, 4, {6, 7, 8, 10}},
          {0xB800, 4, {6, 7, 8, 10}}}},
    };
    const auto image = marked_image(16);
    for (const SchemeCase& c : cases) {
        SCOPED_TRACE(cart_type_name(c.type));
        insert(image, c.type);
        EXPECT_EQ(cart->scheme, c.type);
        EXPECT_EQ(seen(), c.initial);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(testing::Message() << std::hex << s.address << " <- " << int(s.value));
            cart->mem_write8(s.address, s.value);
            EXPECT_EQ(seen(), s.banks);
        }
        expect_outside_reads_ff();
        EXPECT_TRUE(wave->writes.empty());
        // A reset returns to the initial banks.
        list.reset_devices();
        EXPECT_EQ(seen(), c.initial);
    }
}

TEST_F(CartFixture, ShortImagesArePaddedToAPowerOfTwoAndBanksWrapThere) {
    // 100 KiB: padded to 128 KiB; block 12 is half file, half 0xFF, 13-15 are 0xFF.
    auto image = marked_image(13);
    image.resize(100 * 1024);
    insert(image, CartType::bank8);
    cart->mem_write8(0x6000, 11);
    cart->mem_write8(0x6800, 13);
    cart->mem_write8(0x7000, 16);  // wraps to block 0
    EXPECT_EQ(cart->mem_read8(0x4000 + marker), 11u);
    EXPECT_EQ(cart->mem_read8(0x6000 + marker), 0xFFu);
    EXPECT_EQ(cart->mem_read8(0x8000 + marker), 0u);

    // 8 KiB forced into bank16: one 16 KiB bank, its second half 0xFF.
    insert(marked_image(1), CartType::bank16);
    cart->mem_write8(0x7000, 7);
    EXPECT_EQ((std::array<uint32_t, 4>{cart->mem_read8(0x4100), cart->mem_read8(0x6100), cart->mem_read8(0x8100),
                                       cart->mem_read8(0xA100)}),
              (std::array<uint32_t, 4>{0, 0xFF, 0, 0xFF}));

    // bank8-fixed's initial banks 0, 1, 2, 3 wrap in a 16 KiB image.
    insert(marked_image(2), CartType::bank8_fixed);
    EXPECT_EQ(seen(), (std::array<int, 4>{0, 1, 0, 1}));
}

TEST_F(CartFixture, WaveChipShowsAt9800WhileTheRegisterOf8000EndsIn3F) {
    insert(marked_image(16), CartType::bank8_wave);
    struct Row {
        uint8_t bank;
        bool visible;
    };
    for (const Row& r : {Row{0x3F, true}, Row{0x3E, false}, Row{0xFF, true}, Row{0x7F, true}, Row{0x2F, false}}) {
        SCOPED_TRACE(int(r.bank));
        wave->writes.clear();
        cart->mem_write8(0x9000, r.bank);
        const uint32_t rom = r.bank & 15;
        cart->mem_write8(0x9805, 0x12);
        cart->mem_write8(0x98FF, 0x34);
        if (r.visible) {
            EXPECT_EQ(cart->mem_read8(0x9805), 0x45u);
            EXPECT_EQ(cart->mem_read8(0x98FF), 0x4Fu);
            EXPECT_EQ(wave->writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x9805, 0x12}, {0x98FF, 0x34}}));
        } else {
            EXPECT_EQ(cart->mem_read8(0x9800 + 5), 0u);  // ROM: zeros around the markers
            EXPECT_TRUE(wave->writes.empty());
        }
        // The rest of the window stays ROM.
        EXPECT_EQ(cart->mem_read8(0x8000 + marker), rom);
        EXPECT_EQ(cart->mem_read8(0x9FFF), (~rom) & 0xFF);
        EXPECT_EQ(cart->mem_read8(0x9700), 0u);
        EXPECT_EQ(cart->mem_read8(0x9900), 0u);
    }
    // Other schemes never show it.
    insert(marked_image(16), CartType::bank8_fixed);
    cart->mem_write8(0x8000, 0x3F);
    cart->mem_write8(0x9800, 0x12);
    EXPECT_EQ(cart->mem_read8(0x9800), 0u);
}

// Registers set directly (as when a saved machine is restored) take effect
// through map_banks, the wave chip's window with them.
TEST_F(CartFixture, BankRegistersSetDirectlyTakeEffectOnRemapping) {
    insert(marked_image(16), CartType::bank8_wave);
    const uint8_t regs[4] = {4, 0x15, 0x3F, 7};
    std::copy(std::begin(regs), std::end(regs), cart->bank_regs);
    cart->map_banks();
    EXPECT_EQ(seen(), (std::array<int, 4>{4, 5, 15, 7}));
    EXPECT_EQ(cart->mem_read8(0x9805), 0x45u);  // the chip
    EXPECT_EQ(cart->mem_read8(0x9900), 0u);     // ROM past its window
    cart->bank_regs[2] = 0x3E;
    cart->map_banks();
    EXPECT_EQ(seen(), (std::array<int, 4>{4, 5, 14, 7}));
    EXPECT_EQ(cart->mem_read8(0x9805), 0u);
}

// Images with LD (nn),A instructions (0x32, low, high) at the given addresses.
std::vector<uint8_t> image_with_stores(std::size_t size, const std::vector<uint16_t>& addresses) {
    std::vector<uint8_t> v(size, 0);
    std::size_t at = 0x10;
    for (uint16_t a : addresses) {
        v[at] = 0x32;
        v[at + 1] = static_cast<uint8_t>(a);
        v[at + 2] = static_cast<uint8_t>(a >> 8);
        at += 0x1003;  // spread over several banks
    }
    return v;
}

enum class Store { ld_nn_a, ld_hl };

// A cartridge as its maker built it: the "AB" header at offset 0, code that
// sets the given bank registers either with LD (nn),A or with LD HL,nn, a
// load of the bank number and LD (HL),A, and a filler of random bytes.
std::vector<uint8_t> banked_image(std::size_t size, const std::vector<uint16_t>& registers, Store how) {
    std::vector<uint8_t> v(size);
    uint32_t seed = 12345;
    for (uint8_t& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    v[0] = 'A';
    v[1] = 'B';
    std::size_t at = 0x10;
    uint8_t bank = 1;
    for (uint16_t a : registers) {
        const uint8_t lo = static_cast<uint8_t>(a), hi = static_cast<uint8_t>(a >> 8);
        std::vector<uint8_t> code;
        if (how == Store::ld_nn_a) code = {0x3E, bank, 0x32, lo, hi};  // LD A,n; LD (nn),A
        else code = {0x21, lo, hi, 0x3A, 0x00, 0xE0, 0x77};            // LD HL,nn; LD A,(nn); LD (HL),A
        std::copy(code.begin(), code.end(), v.begin() + static_cast<std::ptrdiff_t>(at));
        at += code.size();
        ++bank;
    }
    return v;
}

TEST(CartDetection, FindsEveryBankedImageOfEachSize) {
    struct Scheme {
        CartType type;
        std::vector<uint16_t> registers;  // as its games write them
    };
    const Scheme schemes[] = {
        {CartType::bank8, {0x6000, 0x6800, 0x7000, 0x7800}},
        {CartType::bank16, {0x6000, 0x7000}},
        {CartType::bank16, {0x6000, 0x77FF}},
        {CartType::bank8_fixed, {0x6000, 0x8000, 0xA000}},
        {CartType::bank8_wave, {0x5000, 0x7000, 0x9000, 0xB000}},
    };
    for (const Scheme& s : schemes)
        for (std::size_t kib : {32, 48, 64, 128, 1024})
            for (Store how : {Store::ld_nn_a, Store::ld_hl}) {
                SCOPED_TRACE(testing::Message() << cart_type_name(s.type) << ", " << kib << " KiB, "
                                                << (how == Store::ld_nn_a ? "LD (nn),A" : "LD HL,nn"));
                const auto image = banked_image(kib * 1024, s.registers, how);
                EXPECT_EQ(detect_cart_type(image.data(), image.size()), s.type);
            }
}

TEST(CartDetection, TiesSizesAndFlatImagesThatHoldOneWrite) {
    struct Case {
        const char* what;
        std::size_t size;
        std::vector<uint16_t> stores;
        bool header;
        CartType want;
    };
    const Case cases[] = {
        {"no votes above 64 KiB", 0x20000, {}, false, CartType::bank16},
        {"bank8 outvotes bank16", 0x20000, {0x6800, 0x6800, 0x7800, 0x6000}, false, CartType::bank8},
        {"bank16 by 0x77FF", 0x20000, {0x77FF, 0x77FF, 0x6000}, false, CartType::bank16},
        {"bank8-fixed", 0x20000, {0x8000, 0xA000, 0x6000}, false, CartType::bank8_fixed},
        {"bank8-wave", 0x20000, {0x5000, 0x9000, 0xB000, 0x7000}, false, CartType::bank8_wave},
        {"bank8-wave at 4 MiB", 0x400000, {0xB000, 0x5000}, false, CartType::bank8_wave},
        // bank8 and bank16 share 0x6000 and 0x7000: without 0x6800 or 0x7800 it is bank16.
        {"0x6000 alone", 0x20000, {0x6000}, false, CartType::bank16},
        {"0x7000 alone", 0x20000, {0x7000}, false, CartType::bank16},
        {"0x6000 and 0x7000", 0x20000, {0x6000, 0x7000, 0x6000, 0x7000}, false, CartType::bank16},
        {"0x6000 and 0x7000 at 64 KiB", 0x10000, {0x6000, 0x7000}, true, CartType::bank16},
        {"0x6000, 0x7000, 0x77FF", 0x20000, {0x6000, 0x7000, 0x77FF}, false, CartType::bank16},
        {"one 0x7800 makes bank8", 0x20000, {0x6000, 0x7000, 0x7800}, false, CartType::bank8},
        // Other ties go to the earlier scheme: bank8, bank16, bank8-fixed, bank8-wave.
        {"tie bank16, bank8-fixed", 0x20000, {0x77FF, 0x8000}, false, CartType::bank16},
        {"tie bank8-fixed, bank8-wave", 0x20000, {0xA000, 0x9000}, false, CartType::bank8_fixed},
        {"other addresses", 0x20000, {0x5001, 0x6001, 0x4000, 0xC000}, false, CartType::bank16},
        // Up to 64 KiB: two writes and the header, or flat.
        {"16 KiB", 0x4000, {0x5000, 0x9000}, true, CartType::flat},
        {"one write at 32 KiB", 0x8000, {0x6000}, true, CartType::flat},
        {"one write at 64 KiB", 0x10000, {0x5000}, true, CartType::flat},
        {"no header at 48 KiB", 0xC000, {0x5000, 0x9000}, false, CartType::flat},
        {"no header at 64 KiB", 0x10000, {0x6000, 0x7000, 0x6800}, false, CartType::flat},
        {"one write above 64 KiB", 0x10001, {0x5000}, false, CartType::bank8_wave},
        {"100 bytes", 100, {}, false, CartType::flat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = image_with_stores(c.size, c.stores);
        if (c.header) {
            image[0] = 'A';
            image[1] = 'B';
        }
        EXPECT_EQ(detect_cart_type(image.data(), image.size()), c.want);
    }
}

TEST(CartDetection, WritesThatDoNotCount) {
    std::vector<uint8_t> image(0x20000, 0);
    // An instruction cut off by the image's end.
    image[image.size() - 2] = 0x32;
    image[image.size() - 1] = 0x50;
    // LD HL,0x5000 with no LD (HL),r close enough, or a HALT where it would be.
    const uint8_t far[] = {0x21, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x77};
    const uint8_t halt[] = {0x21, 0x00, 0x50, 0x76};
    std::copy(std::begin(far), std::end(far), image.begin() + 0x100);
    std::copy(std::begin(halt), std::end(halt), image.begin() + 0x200);
    EXPECT_EQ(detect_cart_type(image.data(), image.size()), CartType::bank16);
    // The same LD HL,0x5000 with LD (HL),B four bytes on counts.
    image[0x100 + 7] = 0x70;
    EXPECT_EQ(detect_cart_type(image.data(), image.size()), CartType::bank8_wave);
}

TEST_F(CartFixture, AutoDetectionOnLoadAndTheFourMiBLimit) {
    insert(image_with_stores(0x20000, {0x5000, 0x9000}), CartType::auto_detect);
    EXPECT_EQ(cart->scheme, CartType::bank8_wave);
    EXPECT_EQ(seen(), (std::array<int, 4>{-1, -1, -1, -1}));  // no markers, but banked:
    EXPECT_EQ(cart->mem_read8(0x0000), 0xFFu);
    EXPECT_EQ(cart->mem_read8(0x4010), 0x32u);

    std::vector<uint8_t> big(SLOT_CART::max_rom_size + 1, 0);
    dir.write("big.rom", big);
    EXPECT_EQ(cart->load_cartridge(dir.file("big.rom")), CartLoad::too_large);
    EXPECT_EQ(cart->load_cartridge(dir.file("big.rom"), CartType::flat), CartLoad::too_large);
    EXPECT_EQ(cart->scheme, CartType::bank8_wave);  // unchanged
    EXPECT_EQ(cart->mem_read8(0x4010), 0x32u);

    big.pop_back();
    big[SLOT_CART::max_rom_size - block + marker] = 0x77;
    dir.write("big.rom", big);
    ASSERT_EQ(cart->load_cartridge(dir.file("big.rom")), CartLoad::loaded);
    EXPECT_EQ(cart->scheme, CartType::bank16);
    cart->mem_write8(0x7000, 0xFF);  // the last 16 KiB bank
    EXPECT_EQ(cart->mem_read8(0xA000 + marker), 0x77u);

    cart->eject();
    EXPECT_EQ(cart->scheme, CartType::flat);
    EXPECT_EQ(cart->mem_read8(0x4010), 0xFFu);
}

TEST(CartTypeNames, RoundTripAndRejectOthers) {
    for (int i = 0; i < cart_type_count; ++i) {
        const CartType t = static_cast<CartType>(i);
        CartType back = CartType::flat;
        EXPECT_TRUE(parse_cart_type(cart_type_name(t), &back)) << cart_type_name(t);
        EXPECT_EQ(back, t);
    }
    CartType t = CartType::bank8;
    for (const char* bad : {"", "Bank8", "bank32", "auto ", "bank8_wave"})
        EXPECT_FALSE(parse_cart_type(bad, &t)) << bad;
    EXPECT_EQ(t, CartType::bank8);
    EXPECT_STREQ(cart_type_name(CartType::bank8_fixed), "bank8-fixed");
}

}  // namespace
