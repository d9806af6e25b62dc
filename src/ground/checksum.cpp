// CRC-32 and Adler-32 at memory speed: a state file carries a cartridge image
// of up to 4 MiB, which zlib's byte-wise loops take milliseconds over.  On
// x86-64 the CRC folds 64 bytes at a time with carry-less multiplication and
// the Adler sums run on 16-byte vectors; elsewhere, and for short ranges,
// zlib's own functions do it.  The results are zlib's, bit for bit.
#include <zlib.h>

#include <algorithm>

#include "ground/state.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KAVTRO_CHECKSUM_X86 1
#endif

namespace {

uint32_t zlib_crc32(uint32_t crc, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const auto n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = static_cast<uint32_t>(::crc32(crc, bytes, n));
        bytes += n;
        size -= n;
    }
    return crc;
}

uint32_t zlib_adler32(uint32_t adler, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const auto n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        adler = static_cast<uint32_t>(::adler32(adler, bytes, n));
        bytes += n;
        size -= n;
    }
    return adler;
}

#ifdef KAVTRO_CHECKSUM_X86

// Folds size bytes (a multiple of 16, at least 64) into the bit-reflected
// CRC register crc (not inverted).  The constants are x^n mod P for the
// reflected polynomial 0x104C11DB7: folding distances of 512 ± 64 and
// 128 ± 64 bits, the 64-to-32 step, and Barrett's P and floor(x^64 / P).
#define KAVTRO_CLMUL __attribute__((target("pclmul,sse4.1")))

KAVTRO_CLMUL inline __m128i load16(const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

// x times x^n mod P for the two halves of k, added to next.
KAVTRO_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

KAVTRO_CLMUL uint32_t crc32_fold(uint32_t crc, const uint8_t* p, size_t size) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load16(p + 16), x3 = load16(p + 32), x4 = load16(p + 48);
    p += 64;
    size -= 64;
    for (; size >= 64; size -= 64, p += 64) {
        x1 = fold(x1, k1k2, load16(p));
        x2 = fold(x2, k1k2, load16(p + 16));
        x3 = fold(x3, k1k2, load16(p + 32));
        x4 = fold(x4, k1k2, load16(p + 48));
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    for (; size >= 16; size -= 16, p += 16) x1 = fold(x1, k3k4, load16(p));
    // 128 bits to 64, to 32 (with 32 zero bits appended), then Barrett.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k3k4, x1, 0x01));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

// Adler-32 over blocks short enough that the 32-bit sums cannot overflow
// before the reduction modulo 65521.
__attribute__((target("ssse3"))) inline uint32_t lane_sum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

__attribute__((target("ssse3"))) uint32_t adler32_vector(uint32_t adler, const uint8_t* p, size_t size) {
    constexpr uint32_t base = 65521;
    constexpr size_t block = 5536;  // 16-byte steps within zlib's NMAX
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    const __m128i weights = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    while (size >= 16) {
        const size_t n = std::min(size, block) & ~size_t{15};
        __m128i v_s1 = zero, v_prev = zero, v_s2 = zero;
        for (size_t i = 0; i < n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            v_prev = _mm_add_epi32(v_prev, v_s1);
            v_s1 = _mm_add_epi32(v_s1, _mm_sad_epu8(v, zero));
            v_s2 = _mm_add_epi32(v_s2, _mm_madd_epi16(_mm_maddubs_epi16(v, weights), ones));
        }
        s2 += static_cast<uint32_t>(n) * s1 + 16 * lane_sum(v_prev) + lane_sum(v_s2);
        s1 += lane_sum(v_s1);
        s1 %= base;
        s2 %= base;
        p += n;
        size -= n;
    }
    return zlib_adler32(s2 << 16 | s1, p, size);
}

bool has_clmul() {
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return yes;
}

bool has_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

#endif

}  // namespace

uint32_t state_crc32(const uint8_t* bytes, size_t size, uint32_t crc) {
#ifdef KAVTRO_CHECKSUM_X86
    if (size >= 256 && has_clmul()) {
        const size_t folded = size & ~size_t{15};
        crc = ~crc32_fold(~crc, bytes, folded);
        bytes += folded;
        size -= folded;
    }
#endif
    return zlib_crc32(crc, bytes, size);
}

uint32_t state_adler32(const uint8_t* bytes, size_t size, uint32_t adler) {
#ifdef KAVTRO_CHECKSUM_X86
    if (size >= 64 && has_ssse3()) return adler32_vector(adler, bytes, size);
#endif
    return zlib_adler32(adler, bytes, size);
}
