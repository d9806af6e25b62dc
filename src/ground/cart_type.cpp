/*
 * Converts cartridge types to names and back through one table.
 */
#include "ground/cart_type.h"

namespace {

// Indexed by CartType, so the order must follow the enumerators: bank8_fixed is 4 and finds
// "bank8-fixed".
constexpr const char* type_names[cart_type_count] = {"auto", "flat", "bank8", "bank16", "bank8-fixed", "bank8-wave"};

}  // namespace

const char* cart_type_name(CartType type) {
    const int i = static_cast<int>(type);
    return i >= 0 && i < cart_type_count ? type_names[i] : "?";
}

bool parse_cart_type(const std::string& name, CartType* type) {
    for (int i = 0; i < cart_type_count; ++i) {
        if (name == type_names[i]) {
            *type = static_cast<CartType>(i);
            return true;
        }
    }
    return false;
}
