/*
 * Finds cartridge schemes by type or by name in the shared table, and proves at compile time the
 * two properties of that table that other code relies on. As record i is shown to have type i, the
 * lookups index with the enum value instead of searching.
 */
#include "ground/cart_type.h"

namespace {

constexpr bool schemes_in_order() {
    for (int i = 0; i < cart_type_count; ++i)
        if (static_cast<int>(cart_schemes[i].type) != i) return false;
    return true;
}
static_assert(schemes_in_order(), "cart_schemes must be in CartType order");

// The slot decodes its registers by 2 KiB granule of 0x4000-0xBFFF.
constexpr bool registers_on_granules() {
    for (const CartScheme& s : cart_schemes)
        for (int r = 0; r < s.register_count; ++r) {
            const CartScheme::Register& g = s.registers[r];
            // last is inclusive, so last + 1 must be the boundary: 0x6000-0x67FF passes because
            // 0x6000 and 0x6800 are both multiples of 0x800.
            if (g.first < 0x4000 || g.last >= 0xC000 || g.first % 0x800 != 0 || (g.last + 1) % 0x800 != 0 ||
                g.window > 3)
                return false;
        }
    return true;
}
static_assert(registers_on_granules(), "bank registers must cover whole 2 KiB granules of 0x4000-0xBFFF");

}  // namespace

const CartScheme& cart_scheme(CartType type) {
    const int i = static_cast<int>(type);
    return cart_schemes[i >= 0 && i < cart_type_count ? i : 0];
}

const char* cart_type_name(CartType type) {
    const int i = static_cast<int>(type);
    return i >= 0 && i < cart_type_count ? cart_schemes[i].name : "?";
}

// The match is exact, including case; on false *type keeps its former value.
bool parse_cart_type(const std::string& name, CartType* type) {
    for (const CartScheme& s : cart_schemes) {
        if (name == s.name) {
            *type = s.type;
            return true;
        }
    }
    return false;
}
