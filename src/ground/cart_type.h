// The mapping schemes of cartridge images, by the names the command line and
// the menus use, and the outcomes of a cartridge load.
#pragma once

#include <string>

// How a cartridge image is mapped; auto_detect is a choice, never a scheme in use.
enum class CartType { auto_detect, flat, bank8, bank16, bank8_fixed, bank8_wave };

constexpr int cart_type_count = 6;
// "auto", "flat", "bank8", "bank16", "bank8-fixed", "bank8-wave".
const char* cart_type_name(CartType type);
// The type of a name above; false for any other string.
bool parse_cart_type(const std::string& name, CartType* type);

enum class CartLoad { loaded, cannot_open, too_large };
