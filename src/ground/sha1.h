// SHA-1 of a byte string, as 40 lower-case hex digits: how cartridge and
// disk images are named in carts.txt and in save states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string sha1_hex(const void* data, std::size_t size);
