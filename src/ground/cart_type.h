// The mapping schemes of cartridge images: one record per scheme, read by the
// command line and its help text, the menus, the detection and the slot that
// maps the image.  Adding a scheme adds its CartType and its record below;
// a scheme whose registers are plain address ranges needs nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

// How a cartridge image is mapped; auto_detect is a choice, never a scheme
// in use.  The values index cart_schemes.
enum class CartType { auto_detect, flat, bank8, bank16, bank8_fixed, bank8_wave };

struct CartScheme {
    // An address range whose writes set the bank register of one window
    // (ranges start and end on 2 KiB boundaries).
    struct Register {
        uint16_t first, last;
        uint8_t window;
    };
    CartType type;
    const char* name;     // on the command line, in the menu, the caption and "carts.txt"
    const char* summary;  // one line of the help text
    // Banked schemes: the size of a bank (the windows of 0x4000-0xBFFF are
    // that size), the bank of each window at reset, the bank registers.
    // 0 for auto and flat.
    uint32_t bank_size;
    uint8_t initial_banks[4];
    Register registers[4];
    int register_count;
    // 0x9800-0x98FF shows the wave sound chip while the register of 0x8000
    // has its low 6 bits set.
    bool wave;
    // Detection: the register addresses the scheme's software writes (each
    // write naming one counts a vote) and, when any, the addresses of which
    // the image must write at least one to be this scheme at all.
    uint16_t votes[4];
    int vote_count;
    uint16_t needs[2];
    int need_count;
};

// In CartType order.  The banked schemes' order also breaks a tie of votes.
// Why the detection columns are what they are:
//   bank8        all four registers vote; it shares 0x6000 and 0x7000 with
//                bank16, so only an image that also writes 0x6800 or 0x7800
//                (registers bank16 has not) is bank8
//   bank16       0x6000 and 0x7000 (the usual addresses of its two
//                registers) and 0x77FF (the other address its software
//                uses); it is also what an image with no votes at all is
//   bank8-fixed  its three registers' first addresses
//   bank8-wave   its four registers' first addresses
inline constexpr CartScheme cart_schemes[] = {
    {CartType::auto_detect,
     "auto",
     "the type remembered for the image, else the one detected",
     0,
     {},
     {},
     0,
     false,
     {},
     0,
     {},
     0},
    {CartType::flat, "flat", "up to 64 KiB, no banks; smaller images are mirrored", 0, {}, {}, 0, false, {}, 0, {}, 0},
    {CartType::bank8,
     "bank8",
     "8 KiB banks; registers 0x6000, 0x6800, 0x7000, 0x7800",
     0x2000,
     {0, 0, 0, 0},
     {{0x6000, 0x67FF, 0}, {0x6800, 0x6FFF, 1}, {0x7000, 0x77FF, 2}, {0x7800, 0x7FFF, 3}},
     4,
     false,
     {0x6000, 0x6800, 0x7000, 0x7800},
     4,
     {0x6800, 0x7800},
     2},
    {CartType::bank16,
     "bank16",
     "16 KiB banks; registers 0x6000, 0x7000",
     0x4000,
     {0, 0, 0, 0},
     {{0x6000, 0x67FF, 0}, {0x7000, 0x77FF, 1}},
     2,
     false,
     {0x6000, 0x7000, 0x77FF},
     3,
     {},
     0},
    {CartType::bank8_fixed,
     "bank8-fixed",
     "8 KiB banks, 0x4000 fixed; registers 0x6000, 0x8000, 0xA000",
     0x2000,
     {0, 1, 2, 3},
     {{0x6000, 0x7FFF, 1}, {0x8000, 0x9FFF, 2}, {0xA000, 0xBFFF, 3}},
     3,
     false,
     {0x6000, 0x8000, 0xA000},
     3,
     {},
     0},
    {CartType::bank8_wave,
     "bank8-wave",
     "8 KiB banks; registers 0x5000, 0x7000, 0x9000, 0xB000; wave chip",
     0x2000,
     {0, 1, 2, 3},
     {{0x5000, 0x57FF, 0}, {0x7000, 0x77FF, 1}, {0x9000, 0x97FF, 2}, {0xB000, 0xB7FF, 3}},
     4,
     true,
     {0x5000, 0x7000, 0x9000, 0xB000},
     4,
     {},
     0},
};

constexpr int cart_type_count = static_cast<int>(std::size(cart_schemes));
// The scheme an image with no votes is taken as.
constexpr CartType cart_fallback_scheme = CartType::bank16;

// The record of a type (auto's for a value out of range).
const CartScheme& cart_scheme(CartType type);
// "auto", "flat", "bank8", "bank16", "bank8-fixed", "bank8-wave".
const char* cart_type_name(CartType type);
// The type of a name above; false for any other string.
bool parse_cart_type(const std::string& name, CartType* type);

// The largest cartridge image a slot takes (4 MiB).
constexpr std::size_t cart_max_size = 0x400000;

enum class CartLoad { loaded, cannot_open, too_large };
