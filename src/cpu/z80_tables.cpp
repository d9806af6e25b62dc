#include "cpu/z80_tables.h"

#include <bit>
#include <mutex>

namespace z80_tables {

uint8_t flags_sz[256];
uint8_t flags_sz_bit[256];
uint8_t flags_szp[256];
uint8_t flags_inc[256];
uint8_t flags_dec[256];
uint8_t flags_add[2 * 256 * 256];
uint8_t flags_sub[2 * 256 * 256];

namespace {

constexpr uint8_t S = 0x80, Z = 0x40, YX = 0x28, H = 0x10, V = 0x04, N = 0x02, C = 0x01;

void build() {
    for (int k = 0; k < 256; ++k) {
        uint8_t sz = (k & S) | (k == 0 ? Z : 0) | (k & YX);
        flags_sz[k] = sz;
        flags_sz_bit[k] = k == 0 ? (sz | V) : sz;
        flags_szp[k] = sz | ((std::popcount(static_cast<unsigned>(k)) & 1) ? 0 : V);
        flags_inc[k] = sz | (k == 0x80 ? V : 0) | ((k & 0x0F) == 0 ? H : 0);
        flags_dec[k] = sz | N | (k == 0x7F ? V : 0) | ((k & 0x0F) == 0x0F ? H : 0);
    }
    // For a given carry-in, old value and result the operand is fixed, so the
    // whole flag byte of 8-bit ADD/ADC and SUB/SBC/CP/NEG is one entry.
    for (int c = 0; c < 2; ++c) {
        for (int a = 0; a < 256; ++a) {
            for (int r = 0; r < 256; ++r) {
                int i = (c << 16) | (a << 8) | r;
                uint8_t base = flags_sz[r];

                int v = (r - a - c) & 0xFF;  // r = a + v + c
                uint8_t f = base;
                if (c ? (r & 0x0F) <= (a & 0x0F) : (r & 0x0F) < (a & 0x0F)) f |= H;
                if (c ? r <= a : r < a) f |= C;
                if (((a ^ v) & 0x80) == 0 && ((a ^ r) & 0x80) != 0) f |= V;
                flags_add[i] = f;

                v = (a - r - c) & 0xFF;  // r = a - v - c
                f = base | N;
                if (c ? (r & 0x0F) >= (a & 0x0F) : (r & 0x0F) > (a & 0x0F)) f |= H;
                if (c ? r >= a : r > a) f |= C;
                if (((a ^ v) & 0x80) != 0 && ((a ^ r) & 0x80) != 0) f |= V;
                flags_sub[i] = f;
            }
        }
    }
}

}  // namespace

void build_flag_tables() {
    static std::once_flag built;
    std::call_once(built, build);
}

}  // namespace z80_tables
