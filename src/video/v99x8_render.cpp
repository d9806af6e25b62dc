// V99X8 display: palette, background renderers of every screen mode, the two
// sprite modes and the hand-over of a finished frame to the host.
//
// Scan line L is drawn into row L of the row buffer at twice the VDP's
// horizontal resolution (a 256-pixel mode writes every pixel into two
// cells); the rows drawn since the picture was last looked at go to frame
// rows 2L and 2L + 1 then.  A scan line whose row already shows what it
// would draw leaves the row alone.
#include <algorithm>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "video/v99x8.h"

namespace {

// Default palette, red/green/blue in 0-7, loaded at every reset.
constexpr uint8_t default_palette[16][3] = {
    {0, 0, 0}, {0, 0, 0}, {1, 6, 1}, {3, 7, 3}, {1, 1, 7}, {2, 3, 7}, {5, 1, 1}, {2, 6, 7},
    {7, 1, 1}, {7, 3, 3}, {6, 6, 1}, {6, 6, 4}, {1, 4, 1}, {6, 2, 5}, {5, 5, 5}, {7, 7, 7},
};

// The GRAPHIC7 byte (GGGRRRBB) shown for sprite colour code c.
constexpr uint8_t g7_sprite_colors[16] = {0, 2, 16, 18, 128, 130, 144, 146, 73, 75, 89, 91, 201, 203, 217, 219};

constexpr uint32_t host_rgb(uint32_t red, uint32_t green, uint32_t blue) { return red << 19 | green << 11 | blue << 3; }

// Cells from pattern bits: cell i is fg where bits has the bit of lane i of
// the masks (four cells a group), bg elsewhere; count groups of four cells.
struct CellMasks {
    uint32_t lane[3][4];
};
// A 256-dot pattern byte: each dot two cells, bit 7 leftmost.
constexpr CellMasks doubled_bits = {{{0x80, 0x80, 0x40, 0x40}, {0x20, 0x20, 0x10, 0x10}, {0x08, 0x08, 0x04, 0x04}}};
constexpr uint32_t doubled_bits_last[4] = {0x02, 0x02, 0x01, 0x01};
// Two TEXT2 characters (first in bits 15-8): six dots each, one cell a dot.
constexpr CellMasks text2_pair_bits = {
    {{0x8000, 0x4000, 0x2000, 0x1000}, {0x0800, 0x0400, 0x0080, 0x0040}, {0x0020, 0x0010, 0x0008, 0x0004}}};

inline void put_cells(uint32_t* out, const uint32_t* masks, int32_t groups, uint32_t bits, uint32_t fg, uint32_t bg) {
#if defined(__SSE2__)
    const __m128i p = _mm_set1_epi32(static_cast<int32_t>(bits));
    const __m128i b = _mm_set1_epi32(static_cast<int32_t>(bg));
    const __m128i x = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(fg)), b);
    for (int32_t g = 0; g < groups; ++g) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 4 * g));
        const __m128i on = _mm_cmpeq_epi32(_mm_and_si128(p, m), m);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * g), _mm_xor_si128(b, _mm_and_si128(on, x)));
    }
#else
    for (int32_t i = 0; i < 4 * groups; ++i) out[i] = (bits & masks[i]) ? fg : bg;
#endif
}

// Eight pattern bits as sixteen cells.
inline void put_doubled_byte(uint32_t* out, uint32_t bits, uint32_t fg, uint32_t bg) {
    put_cells(out, doubled_bits.lane[0], 3, bits, fg, bg);
    put_cells(out + 12, doubled_bits_last, 1, bits, fg, bg);
}

// Cells of the n bytes at src (n a multiple of 4) from their table entries,
// four loads before four stores: the stores cannot change the table.
template <typename Cells>
inline void put_table_cells(uint32_t* row, const uint8_t* src, int32_t n, const Cells* table) {
    constexpr int32_t per = sizeof(Cells) / sizeof(uint32_t);
    for (int32_t i = 0; i < n; i += 4) {
        const Cells a = table[src[i]], b = table[src[i + 1]], c = table[src[i + 2]], d = table[src[i + 3]];
        std::memcpy(row + per * i, &a, sizeof a);
        std::memcpy(row + per * (i + 1), &b, sizeof b);
        std::memcpy(row + per * (i + 2), &c, sizeof c);
        std::memcpy(row + per * (i + 3), &d, sizeof d);
    }
}

inline void fill_cells(uint32_t* out, int32_t n, uint32_t colour) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i c = _mm_set1_epi32(static_cast<int32_t>(colour));
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), c);
#endif
    for (; i < n; ++i) out[i] = colour;
}

#if defined(__SSE2__)
// Eight dots from 16-bit lanes of 5-bit red, green and blue (0-31), as host
// 0x00RRGGBB pixels, each dot twice: the high halves red << 3, the low halves
// green << 11 | blue << 3.
inline void store_dots_doubled(uint32_t* row, __m128i red, __m128i green, __m128i blue) {
    const __m128i low = _mm_or_si128(_mm_slli_epi16(green, 11), _mm_slli_epi16(blue, 3));
    const __m128i high = _mm_slli_epi16(red, 3);
    const __m128i first = _mm_unpacklo_epi16(low, high), second = _mm_unpackhi_epi16(low, high);
    __m128i* out = reinterpret_cast<__m128i*>(row);
    _mm_storeu_si128(out, _mm_unpacklo_epi32(first, first));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi32(first, first));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi32(second, second));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi32(second, second));
}
#else
// Six-bit two's complement field.
constexpr int32_t signed6(int32_t v) { return v >= 32 ? v - 64 : v; }
#endif

constexpr int32_t vram_mask = V99X8::vram_size - 1;

}  // namespace

// Palette --------------------------------------------------------------------

void V99X8::init_color_tables() {
    std::memset(palette_slots, 0, sizeof palette_slots);
    color0_source = 0;
    for (uint32_t b = 0; b < 256; ++b) {
        g7_colors[b] = host_rgb(((b >> 2) & 7) * 31 / 7, (b >> 5) * 31 / 7, (b & 3) * 31 / 3);
        g7_cells[b] = {g7_colors[b], g7_colors[b]};
    }
    for (int32_t i = 0; i < 16; ++i)
        set_palette_entry(i, default_palette[i][0], default_palette[i][1], default_palette[i][2]);
}

void V99X8::build_yjk_tables() {
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(yjk_blue)); ++i) {
        const int32_t b = i - yjk_blue_offset;
        yjk_blue[i] = host_rgb(0, 0, static_cast<uint32_t>(b < 0 ? 0 : b >= 128 ? 31 : b >> 2));
    }
    for (int32_t i = 0; i < 96; ++i) {
        clamp5[i] = static_cast<uint8_t>(std::clamp(i - 32, 0, 31));
        yjk_red[i] = host_rgb(clamp5[i], 0, 0);
        yjk_green[i] = host_rgb(0, clamp5[i], 0);
    }
}

void V99X8::set_palette_entry(int32_t index, int32_t red, int32_t green, int32_t blue) {
    index &= 15;
    PaletteSlot& slot = palette_slots[index == 0 ? 16 : index];
    slot.red = static_cast<uint8_t>((red & 7) * 31 / 7);
    slot.green = static_cast<uint8_t>((green & 7) * 31 / 7);
    slot.blue = static_cast<uint8_t>((blue & 7) * 31 / 7);
    slot.dirty = 1;
    palette_dirty = true;
}

void V99X8::update_palette() {
    const bool was_dirty = palette_dirty;
    if (was_dirty)
        for (int32_t i = 1; i <= 16; ++i) {
            PaletteSlot& slot = palette_slots[i];
            if (slot.dirty) slot.host = host_rgb(slot.red, slot.green, slot.blue);
        }
    // Colour code 0 shows the backdrop unless the backdrop is 0 or R#8 bit 5
    // makes it a palette colour: then palette entry 0 itself.
    int32_t c = backdrop;
    if (c == 0 || (reg[8] & 0x20)) c = 16;
    if (c != color0_source || palette_slots[c].dirty) {
        palette_slots[0] = palette_slots[c];
        color0_source = c;
    } else if (!was_dirty) {
        return;
    }
    ++palette_serial;
    palette_dirty = false;
    for (PaletteSlot& slot : palette_slots) slot.dirty = 0;
}

// Frame ----------------------------------------------------------------------

void V99X8::fill_backdrop() {
    // The palette is brought up to date here too, so a line drawn with the
    // display off shows the backdrop as the program set it.  GRAPHIC7 takes
    // all of R#7 as its colour.
    update_palette();
    update_screen_mode();
    const bool g7 = mode == GRAPHIC7 || mode == GRAPHIC7_YJK || mode == GRAPHIC7_YJK_YAE;
    fill_color = g7 ? g7_colors[reg[7]] : palette_slots[backdrop].host;
}

void V99X8::fill_row_pair(int32_t row) {
    RowKey& key = row_keys[row / 2];
    if (key.mode == backdrop_only && key.fill == fill_color && key.field == row_field()) return;
    own_row(row / 2);
    fill_row_span(row, 0, frame_width);
    key.field = key.mode == unknown_row ? -1 : row_field();
    key.mode = backdrop_only;
    key.fill = fill_color;
    frame_stale[row / 2] = any_frame_stale = true;
    ++picture_serial;
}

void V99X8::forget_rows() {
    for (RowKey& key : row_keys) key.mode = unknown_row;
}

void V99X8::reset_row_slots() {
    for (int32_t k = 0; k < row_pairs; ++k) {
        row_slot[k] = static_cast<int16_t>(k);
        slot_users[k] = 1;
    }
    free_slot_count = 0;
}

void V99X8::share_row(int32_t k, int32_t with) {
    const int32_t old = row_slot[k];
    if (--slot_users[old] == 0) free_slots[free_slot_count++] = static_cast<int16_t>(old);
    row_slot[k] = row_slot[with];
    ++slot_users[row_slot[k]];
}

void V99X8::own_row(int32_t k) {
    const int32_t old = row_slot[k];
    if (slot_users[old] == 1) return;
    // A shared slot means fewer slots in use than scan lines: one is free.
    --slot_users[old];
    row_slot[k] = free_slots[--free_slot_count];
    slot_users[row_slot[k]] = 1;
}

void V99X8::update_frame() const {
    if (!any_frame_stale) return;
    // An interlaced row goes to its field's frame row alone: the even field
    // on the even rows, the odd one on the odd rows.
    for (int32_t k = 0; k < row_pairs; ++k)
        if (frame_stale[k]) {
            const uint32_t* src = row_cells(k);
            const int8_t f = row_keys[k].field;
            if (f <= 0) std::memcpy(frame.get() + 2 * k * frame_width, src, frame_width * sizeof(uint32_t));
            if (f != 0) std::memcpy(frame.get() + (2 * k + 1) * frame_width, src, frame_width * sizeof(uint32_t));
            frame_stale[k] = false;
        }
    any_frame_stale = false;
}

// The latest stamp of the VRAM blocks that [address, address + bytes) touches,
// wrapping at the end of VRAM.
uint64_t V99X8::stamp_of(int32_t address, int32_t bytes) const {
    uint64_t m = 0;
    for (int32_t b = address >> stamp_shift, last = (address + bytes - 1) >> stamp_shift; b <= last; ++b)
        m = std::max(m, vram_stamp[b & ((vram_size >> stamp_shift) - 1)]);
    return m;
}

// The latest stamp of the VRAM that scan line display line d (background line
// s) is drawn from, sprites included.
uint64_t V99X8::line_inputs_stamp(int32_t d, int32_t s) const {
    uint64_t m = 0;
    bool sprite_mode2 = true;
    switch (mode) {
    case TEXT1: return std::max(stamp_of(name_table + (d >> 3) * 40, 40), stamp_of(pattern_table, 2048));
    case TEXT2:
        return std::max({stamp_of(name_table + (d >> 3) * 80, 80), stamp_of(pattern_table, 2048),
                         stamp_of(color_table + (d >> 3) * 10, 10)});
    case MULTICOLOR:
        m = std::max(stamp_of(name_table + (s >> 3) * 32, 32), stamp_of(pattern_table, 2048));
        sprite_mode2 = false;
        break;
    case GRAPHIC1:
        m = std::max(
            {stamp_of(name_table + (s >> 3) * 32, 32), stamp_of(pattern_table, 2048), stamp_of(color_table, 32)});
        sprite_mode2 = false;
        break;
    case GRAPHIC2:
    case GRAPHIC3: {
        const int32_t third = (s >> 6) * 2048;
        m = std::max({stamp_of(name_table + (s >> 3) * 32, 32), stamp_of(pattern_table + (third & pattern_mask), 2048),
                      stamp_of(color_table + (third & color_mask & ~0x7FF), 2048)});
        sprite_mode2 = mode == GRAPHIC3;
        break;
    }
    case GRAPHIC4:
    case GRAPHIC5: m = stamp_of(name_table + s * 128, 128); break;
    default: m = stamp_of(name_table + s * 256, 256); break;
    }
    if (!sprite_mode2)
        return std::max({m, stamp_of((reg[11] << 15) | (reg[5] << 7), 128), stamp_of(reg[6] << 11, 2048)});
    if (reg[8] & 0x02) return m;  // sprites off
    return std::max({m, stamp_of((reg[11] << 15) | ((reg[5] & 0xF8) << 7), 1024), stamp_of(reg[6] << 11, 2048)});
}

void V99X8::fill_row_span(int32_t row, int32_t from, int32_t to) {
    if (from < to) fill_cells(row_cells(row / 2) + from, to - from, fill_color);
}

void V99X8::fill_rows_to(int32_t end_row) {
    for (int32_t r = (fill_next_row + 1) & ~1; r < end_row; r += 2) fill_row_pair(r);
    fill_next_row = std::max(fill_next_row, end_row);
}

Picture V99X8::picture() {
    constexpr int32_t pitch = frame_width * static_cast<int32_t>(sizeof(uint32_t));
    if (frames_presented > 0) {
        update_frame();
        return {frame.get(), frame_width, frame_height, pitch, picture_serial};
    }
    if (!blank) blank.reset(new uint32_t[frame_width * frame_height]());
    return {blank.get(), frame_width, frame_height, pitch};
}

void V99X8::copy_picture(uint32_t* dst, int32_t pitch_bytes) const {
    constexpr size_t row_bytes = frame_width * sizeof(uint32_t);
    auto* out = reinterpret_cast<uint8_t*>(dst);
    if (interlaced && frames_presented > 0) {
        // The two fields are only together in the frame.
        update_frame();
        for (int32_t k = 0; k < frame_height; ++k)
            std::memcpy(out + k * pitch_bytes, frame.get() + k * frame_width, row_bytes);
        return;
    }
    for (int32_t k = 0; k < frame_height / 2; ++k) {
        const uint32_t* src = row_cells(k);
        if (frames_presented == 0) {
            std::memset(out + (2 * k) * pitch_bytes, 0, row_bytes);
            std::memset(out + (2 * k + 1) * pitch_bytes, 0, row_bytes);
            continue;
        }
        std::memcpy(out + (2 * k) * pitch_bytes, src, row_bytes);
        std::memcpy(out + (2 * k + 1) * pitch_bytes, src, row_bytes);
    }
}

void V99X8::refresh_tables() {
    switch (mode) {
    case TEXT1:
        name_table = (reg[2] & 0x7F) << 10;
        pattern_table = (reg[4] & 0x3F) << 11;
        break;
    case TEXT2:
        name_table = (reg[2] & 0x7C) << 10;
        pattern_table = (reg[4] & 0x3F) << 11;
        color_table = ((reg[10] & 7) << 14) | ((reg[3] & 0xF8) << 6);  // the blink table
        break;
    case GRAPHIC1:
        name_table = (reg[2] & 0x7F) << 10;
        pattern_table = (reg[4] & 0x3F) << 11;
        color_table = ((reg[10] & 7) << 14) + (reg[3] << 6);
        break;
    case GRAPHIC2:
    case GRAPHIC3:
        // R#4 bits 0-1 and R#3 bits 0-6 are masks on the offset into the
        // tables: clear bits make the thirds (or groups of names) share.
        name_table = (reg[2] & 0x7F) << 10;
        pattern_table = (reg[4] & 0x3C) << 11;
        pattern_mask = (reg[4] & 3) << 11 | 0x7FF;
        color_table = ((reg[10] & 7) << 14) + ((reg[3] & 0x80) << 6);
        color_mask = (reg[3] & 0x7F) << 6 | 0x3F;
        break;
    case MULTICOLOR:
        name_table = (reg[2] & 0x7F) << 10;
        pattern_table = (reg[4] & 0x3F) << 11;
        break;
    case GRAPHIC4:
    case GRAPHIC5: name_table = (shown_page() & 0x60) << 10; break;
    default:  // GRAPHIC6, GRAPHIC7 and the YJK modes
        name_table = (shown_page() & 0x20) << 11;
        break;
    }
    tables_dirty = false;
}

int32_t V99X8::scrolled_row(int32_t scan_line, int32_t d, int32_t s, int32_t x0) const {
    // Text modes draw from the display line.
    if (mode == TEXT1 || mode == TEXT2) return -1;
    const int32_t k = source_row[s];
    if (k == scan_line) return -1;
    const RowKey& key = row_keys[k];
    if (key.mode != mode || key.s != s || key.x0 != x0 || key.fill != fill_color ||
        key.display_serial != display_serial || key.palette_serial != palette_serial || key.field != row_field())
        return -1;
    if (last_write_stamp > key.stamp && line_inputs_stamp(d, s) > key.stamp) return -1;
    // Sprites sit on the scrolled picture and wrap around line 0 with it: the
    // same background line has the same sprite rows whatever the scroll.
    return k;
}

void V99X8::render_line(int32_t d, int32_t scan_line) {
    update_palette();
    if (tables_dirty) refresh_tables();
    const int32_t frame_row = 2 * scan_line;
    const int32_t x0 = 2 * ((7 - reg[18]) & 15);
    // The text modes draw the same whatever R#23 holds.
    const bool unscrolled = mode == TEXT1 || mode == TEXT2;
    const int32_t s = unscrolled ? d : (d + reg[23]) & 0xFF;
    RowKey& key = row_keys[scan_line];
    bool shown = key.mode == mode && key.d == d && key.s == s && key.x0 == x0 && key.fill == fill_color &&
                 key.display_serial == display_serial && key.palette_serial == palette_serial &&
                 key.field == row_field() && (last_write_stamp <= key.stamp || line_inputs_stamp(d, s) <= key.stamp);
    if (!shown) {
        // After a vertical scroll, the row of another scan line may show
        // this line already: both scan lines share that row then, until
        // either draws.
        const int32_t from_row = scrolled_row(scan_line, d, s, x0);
        if (from_row >= 0) {
            share_row(scan_line, from_row);
            key = row_keys[from_row];
            key.d = d;
            source_row[s] = static_cast<int16_t>(scan_line);
            frame_stale[scan_line] = any_frame_stale = true;
            ++picture_serial;
            shown = true;
        }
    }
    if (shown) {
        // The row shows this line already, as it stands now (writes later
        // in this line get a later stamp); only the S#0 sprite flags may
        // still have something to say.
        key.stamp = stamp_now;
        if (mode == TEXT1 || mode == TEXT2) return;
        const uint8_t s0 = status[0];
        const bool need_collision = want_collision(), need_overflow = !(s0 & 0x40);
        // A collision whose point is wanted is found again.
        const bool find_point = key.collision == 1 && !collision_held;
        if ((need_collision && (key.collision == flag_unknown || find_point)) ||
            (need_overflow && key.overflow == flag_unknown)) {
            line_sprites(d, key);
        } else {
            if (need_collision && key.collision) status[0] |= 0x20;
            if (need_overflow && key.overflow >= 0) sprite_overflow(key.overflow);
        }
        return;
    }
    // A row drawn anew after it was forgotten (a loaded state) fills both
    // field rows: the other field has nothing of its own there yet.
    const int8_t f = key.mode == unknown_row ? -1 : row_field();
    key = {mode, d, s, x0, fill_color, display_serial, palette_serial, stamp_now, flag_unknown, flag_unknown, f};
    source_row[s] = static_cast<int16_t>(scan_line);
    own_row(scan_line);
    uint32_t* row = row_cells(scan_line) + x0;
    // Cells the picture covers; the rest of the row is backdrop.
    int32_t from = x0, to = x0 + 512;
    switch (mode) {
    case TEXT1:
        render_text1(row + 16, d);
        from = x0 + 16;
        to = from + 480;
        break;
    case TEXT2:
        render_text2(row + 16, d);
        from = x0 + 16;
        to = from + 480;
        break;
    case GRAPHIC1:
        render_graphic1(row, s);
        if (line_sprites(d, key)) overlay_sprites(row, false);
        break;
    case GRAPHIC2:
        render_graphic2(row, s);
        if (line_sprites(d, key)) overlay_sprites(row, false);
        break;
    case GRAPHIC3:
        render_graphic2(row, s);
        if (line_sprites(d, key)) overlay_sprites(row, false);
        break;
    case GRAPHIC4:
        render_graphic4(row, s);
        if (line_sprites(d, key)) overlay_sprites(row, false);
        break;
    case GRAPHIC5:
        render_graphic5(row, s);
        if (line_sprites(d, key)) overlay_sprites(row, false);
        break;
    case GRAPHIC6:
        render_graphic6(row, s);
        if (line_sprites(d, key)) overlay_sprites(row, false);
        break;
    case GRAPHIC7:
        render_graphic7(row, s);
        if (line_sprites(d, key)) overlay_sprites(row, true);
        break;
    case GRAPHIC7_YJK:
    case GRAPHIC7_YJK_YAE:
        render_yjk(row, s);
        if (line_sprites(d, key)) overlay_sprites(row, true);
        break;
    default:  // MULTICOLOR
        render_multicolor(row, s);
        if (line_sprites(d, key)) overlay_sprites(row, false);
        break;
    }
    fill_row_span(frame_row, 0, from);
    fill_row_span(frame_row, to, frame_width);
    frame_stale[scan_line] = any_frame_stale = true;
    ++picture_serial;
}

// Backgrounds ------------------------------------------------------------------

void V99X8::render_text1(uint32_t* row, int32_t d) {
    const uint8_t* v = vram.get();
    const uint32_t bg = palette_slots[backdrop].host, fg = palette_slots[text_color].host;
    const int32_t names = name_table + (d >> 3) * 40;
    const int32_t patterns = pattern_table + (d & 7);
    for (int32_t i = 0; i < 40; ++i) {
        const uint32_t p = v[(patterns + v[(names + i) & vram_mask] * 8) & vram_mask];
        put_cells(row, doubled_bits.lane[0], 3, p, fg, bg);
        row += 12;
    }
}

void V99X8::render_text2(uint32_t* row, int32_t d) {
    const uint8_t* v = vram.get();
    const uint32_t bg = palette_slots[backdrop].host, fg = palette_slots[text_color].host;
    const uint32_t alt_bg = palette_slots[reg[12] & 15].host, alt_fg = palette_slots[reg[12] >> 4].host;
    const int32_t names = name_table + (d >> 3) * 80;
    const int32_t patterns = pattern_table + (d & 7);
    // In the blink's second phase a set bit of the blink table (one per
    // character, leftmost in bit 7) shows its character in R#12's colours.
    const uint8_t* blinks = v + ((color_table + (d >> 3) * 10) & vram_mask);
    for (int32_t i = 0; i < 80; i += 2) {
        const uint32_t p0 = v[(patterns + v[(names + i) & vram_mask] * 8) & vram_mask];
        const uint32_t p1 = v[(patterns + v[(names + i + 1) & vram_mask] * 8) & vram_mask];
        const uint32_t pair = blink_alt ? (blinks[i >> 3] >> (6 - (i & 7))) & 3 : 0;  // bit 1: the first
        if (pair == 3) {
            put_cells(row, text2_pair_bits.lane[0], 3, p0 << 8 | p1, alt_fg, alt_bg);
        } else {
            put_cells(row, text2_pair_bits.lane[0], 3, p0 << 8 | p1, fg, bg);
            if (pair) {
                uint32_t alt[12];
                put_cells(alt, text2_pair_bits.lane[0], 3, p0 << 8 | p1, alt_fg, alt_bg);
                const int32_t half = pair == 2 ? 0 : 6;
                std::memcpy(row + half, alt + half, 6 * sizeof(uint32_t));
            }
        }
        row += 12;
    }
}

void V99X8::next_field() {
    const uint8_t next = (reg[9] & 0x0C) ? field ^ 1 : 0;
    if (next != field) {
        field = next;
        tables_dirty = true;  // with EO the even field shows the other page
        ++display_serial;
    }
    status[2] = static_cast<uint8_t>((status[2] & ~0x02) | field << 1);
}

void V99X8::blink_frame() {
    // R#13: the first phase lasts its low nibble, the second its high
    // nibble, in tens of frames; no second phase when the high nibble is 0,
    // no first when only the low one is.
    const int32_t on = reg[13] >> 4, off = reg[13] & 15;
    bool alt = blink_alt;
    if (on == 0) {
        alt = false;
        blink_count = 0;
    } else if (off == 0) {
        alt = true;
        blink_count = 0;
    } else if (++blink_count >= (alt ? on : off) * 10) {
        alt = !alt;
        blink_count = 0;
    }
    if (alt != blink_alt && mode == TEXT2) ++display_serial;
    blink_alt = alt;
}

void V99X8::render_graphic1(uint32_t* row, int32_t s) {
    const uint8_t* v = vram.get();
    const uint8_t* names = v + name_table + (s >> 3) * 32;
    const uint8_t* patterns = v + pattern_table + (s & 7);
    const uint8_t* colours = v + color_table;
    for (int32_t i = 0; i < 32; ++i) {
        const uint32_t name = names[i];
        const uint32_t p = patterns[name * 8];
        const uint32_t c = colours[name >> 3];
        put_doubled_byte(row, p, palette_slots[c >> 4].host, palette_slots[c & 15].host);
        row += 16;
    }
}

void V99X8::render_graphic2(uint32_t* row, int32_t s) {
    const uint8_t* v = vram.get();
    const uint8_t* names = v + name_table + (s >> 3) * 32;
    const int32_t block = (s >> 6) * 2048 + (s & 7);
    const uint8_t* patterns = v + pattern_table;
    const uint8_t* colours = v + color_table;
    for (int32_t i = 0; i < 32; ++i) {
        const int32_t at = block + names[i] * 8;
        const uint32_t p = patterns[at & pattern_mask];
        const uint32_t c = colours[at & color_mask];
        put_doubled_byte(row, p, palette_slots[c >> 4].host, palette_slots[c & 15].host);
        row += 16;
    }
}

void V99X8::render_multicolor(uint32_t* row, int32_t s) {
    // Every name is a 2 x 2 block of 4 x 4 dot colours: of its 8 pattern
    // bytes, a character row uses bytes 2 (row & 3) and 2 (row & 3) + 1, the
    // upper and lower halves, each left nibble first.
    const uint8_t* v = vram.get();
    const uint8_t* names = v + name_table + (s >> 3) * 32;
    const int32_t part = ((s >> 3) & 3) * 2 + ((s >> 2) & 1);
    for (int32_t i = 0; i < 32; ++i) {
        const uint32_t c = v[pattern_table + names[i] * 8 + part];
        fill_cells(row, 8, palette_slots[c >> 4].host);
        fill_cells(row + 8, 8, palette_slots[c & 15].host);
        row += 16;
    }
}

void V99X8::refresh_byte_tables() {
    // Host pixels of every byte value of the bitmap modes, rebuilt when the
    // palette colours change.
    for (uint32_t b = 0; b < 256; ++b) {
        const uint32_t hi = palette_slots[b >> 4].host, lo = palette_slots[b & 15].host;
        g4_cells[b] = {{hi, hi, lo, lo}};
        g6_cells[b] = {hi, lo};
        g5_cells[b] = {{palette_slots[b >> 6].host, palette_slots[(b >> 4) & 3].host, palette_slots[(b >> 2) & 3].host,
                        palette_slots[b & 3].host}};
    }
    byte_tables_serial = palette_serial;
}

void V99X8::render_graphic4(uint32_t* row, int32_t s) {
    if (byte_tables_serial != palette_serial) refresh_byte_tables();
    const uint8_t* src = vram.get() + name_table + s * 128;
    put_table_cells(row, src, 128, g4_cells);
}

void V99X8::render_graphic5(uint32_t* row, int32_t s) {
    if (byte_tables_serial != palette_serial) refresh_byte_tables();
    const uint8_t* src = vram.get() + name_table + s * 128;
    put_table_cells(row, src, 128, g5_cells);
}

void V99X8::render_graphic6(uint32_t* row, int32_t s) {
    if (byte_tables_serial != palette_serial) refresh_byte_tables();
    const uint8_t* src = vram.get() + name_table + s * 256;
    put_table_cells(row, src, 256, g6_cells);
}

void V99X8::render_graphic7(uint32_t* row, int32_t s) {
    const uint8_t* src = vram.get() + name_table + s * 256;
#if defined(__SSE2__)
    // Eight dots a round in 16-bit lanes, each 3-bit channel times 31 / 7
    // and the 2-bit blue times 31 / 3 as a multiply and a shift (the same
    // values as g7_colors for every byte).
    const __m128i zero = _mm_setzero_si128();
    const __m128i seven = _mm_set1_epi16(7), three = _mm_set1_epi16(3);
    const __m128i times_31_7 = _mm_set1_epi16(31 * 37), times_31_3 = _mm_set1_epi16(31 * 86);
    for (int32_t i = 0; i < 256; i += 8) {
        const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)), zero);
        const __m128i red = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(x, 2), seven), times_31_7), 8);
        const __m128i green = _mm_srli_epi16(_mm_mullo_epi16(_mm_srli_epi16(x, 5), times_31_7), 8);
        const __m128i blue = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(x, three), times_31_3), 8);
        store_dots_doubled(row + 2 * i, red, green, blue);
    }
#else
    put_table_cells(row, src, 256, g7_cells);
#endif
}

void V99X8::render_yjk(uint32_t* row, int32_t s) {
    const uint8_t* src = vram.get() + name_table + s * 256;
#if defined(__SSE2__)
    // Two groups of four dots a round, in 16-bit lanes: red Y + J, green
    // Y + K, both clamped to 0-31, blue 5Y - 2J - K clamped to 0-127 and
    // divided by 4 (the same values as the tables below give).
    const __m128i zero = _mm_setzero_si128();
    const __m128i max5 = _mm_set1_epi16(31), max7 = _mm_set1_epi16(127);
    const __m128i seven = _mm_set1_epi16(7), sign6 = _mm_set1_epi16(32);
    for (int32_t g = 0; g < 64; g += 2) {
        const uint8_t* p = src + 4 * g;
        const __m128i bytes = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        // Each group's K from the low bits of its dots 1 and 0, J from 3
        // and 2, spread over the group's four lanes, then sign-extended.
        const __m128i low = _mm_and_si128(bytes, seven);
#define KAVTRO_LANE(n) _mm_shufflehi_epi16(_mm_shufflelo_epi16(low, _MM_SHUFFLE(n, n, n, n)), _MM_SHUFFLE(n, n, n, n))
        const __m128i k6 = _mm_or_si128(_mm_slli_epi16(KAVTRO_LANE(1), 3), KAVTRO_LANE(0));
        const __m128i j6 = _mm_or_si128(_mm_slli_epi16(KAVTRO_LANE(3), 3), KAVTRO_LANE(2));
#undef KAVTRO_LANE
        const __m128i k = _mm_sub_epi16(_mm_xor_si128(k6, sign6), sign6);
        const __m128i j = _mm_sub_epi16(_mm_xor_si128(j6, sign6), sign6);
        const __m128i y = _mm_srli_epi16(bytes, 3);
        const __m128i red = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(y, j), zero), max5);
        const __m128i green = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(y, k), zero), max5);
        const __m128i five_y = _mm_add_epi16(_mm_slli_epi16(y, 2), y);
        const __m128i b = _mm_sub_epi16(_mm_sub_epi16(five_y, _mm_add_epi16(j, j)), k);
        const __m128i blue = _mm_srli_epi16(_mm_min_epi16(_mm_max_epi16(b, zero), max7), 2);
        store_dots_doubled(row + 8 * g, red, green, blue);
    }
#else
    for (int32_t g = 0; g < 64; ++g) {
        const uint8_t* p = src + 4 * g;
        const uint32_t p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
        const int32_t k = signed6(static_cast<int32_t>((p1 & 7) << 3 | (p0 & 7)));
        const int32_t j = signed6(static_cast<int32_t>((p3 & 7) << 3 | (p2 & 7)));
        const uint32_t* red_of = yjk_red + j + 32;
        const uint32_t* green_of = yjk_green + k + 32;
        const uint32_t* blue_of = yjk_blue + yjk_blue_offset - 2 * j - k;
        // All four colours first: the stores below may alias the tables.
        const uint32_t c0 = red_of[p0 >> 3] | green_of[p0 >> 3] | blue_of[5 * (p0 >> 3)];
        const uint32_t c1 = red_of[p1 >> 3] | green_of[p1 >> 3] | blue_of[5 * (p1 >> 3)];
        const uint32_t c2 = red_of[p2 >> 3] | green_of[p2 >> 3] | blue_of[5 * (p2 >> 3)];
        const uint32_t c3 = red_of[p3 >> 3] | green_of[p3 >> 3] | blue_of[5 * (p3 >> 3)];
        uint32_t* out = row + 8 * g;
        out[0] = out[1] = c0;
        out[2] = out[3] = c1;
        out[4] = out[5] = c2;
        out[6] = out[7] = c3;
    }
#endif
}

// Sprites ----------------------------------------------------------------------

namespace {

// Puts colour into the empty entries under the set bits of a pattern of
// width 8, 16 or 32 (most significant bit leftmost); sprite_or ors it into
// every entry under a set bit.  Both may read and write back up to 16
// entries past the pattern unchanged.
#if defined(__SSE2__)
// Byte k 0xFF where bit 15 - k of bits is set.
inline __m128i dot_mask(uint32_t bits) {
    const __m128i lanes = _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i v =
        _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(bits >> 8)), _mm_set1_epi8(static_cast<char>(bits)));
    return _mm_cmpeq_epi8(_mm_and_si128(v, lanes), lanes);
}

template <bool combine>
inline void sprite_put(uint8_t* at, uint32_t pattern, int32_t width, uint8_t colour) {
    const __m128i c = _mm_set1_epi8(static_cast<char>(colour));
    // Groups of 16 dots, the first in the upper bits.
    const uint32_t groups[2] = {width == 8 ? pattern << 8 : width == 16 ? pattern : pattern >> 16, pattern & 0xFFFF};
    for (int32_t g = 0; g < (width == 32 ? 2 : 1); ++g) {
        auto* p = reinterpret_cast<__m128i*>(at + 16 * g);
        const __m128i e = _mm_loadu_si128(p);
        __m128i put = dot_mask(groups[g]);
        if (!combine) put = _mm_and_si128(put, _mm_cmpeq_epi8(e, _mm_setzero_si128()));
        _mm_storeu_si128(p, _mm_or_si128(e, _mm_and_si128(put, c)));
    }
}

inline void sprite_fill(uint8_t* at, uint32_t pattern, int32_t width, uint8_t colour) {
    sprite_put<false>(at, pattern, width, colour);
}
inline void sprite_or(uint8_t* at, uint32_t pattern, int32_t width, uint8_t colour) {
    sprite_put<true>(at, pattern, width, colour);
}
#else
inline void sprite_fill(uint8_t* at, uint32_t pattern, int32_t width, uint8_t colour) {
    for (int32_t i = 0; i < width; ++i)
        if ((pattern >> (width - 1 - i)) & 1 && at[i] == 0) at[i] = colour;
}

inline void sprite_or(uint8_t* at, uint32_t pattern, int32_t width, uint8_t colour) {
    for (int32_t i = 0; i < width; ++i)
        if ((pattern >> (width - 1 - i)) & 1) at[i] |= colour;
}
#endif

// Bit j set: sprite j's attributes (4 bytes each from a) put it on line y
// and no sprite before it ends the table (Y = end_y).  A sprite's top row is
// on the line after its Y less the scroll, and its rows wrap around line 0:
// with Y = 255 row 0 is on line 0.
uint32_t visible_sprites(const uint8_t* a, int32_t y, int32_t scroll, int32_t w, uint8_t end_y) {
    uint32_t on = 0, end = 0;
    const int32_t y_shown = y + scroll - 1;  // the Y that puts row 0 on line y
#if defined(__SSE2__)
    const __m128i lanes_y = _mm_set1_epi8(static_cast<char>(y_shown));
    const __m128i lanes_last_row = _mm_set1_epi8(static_cast<char>(w - 1));
    const __m128i lanes_end = _mm_set1_epi8(static_cast<char>(end_y));
    const __m128i low_byte = _mm_set1_epi32(0xFF);
    for (int32_t half = 0; half < 2; ++half) {
        // The Y bytes of 16 sprites, in order.
        __m128i q[4];
        for (int32_t k = 0; k < 4; ++k)
            q[k] = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 64 * half + 16 * k)), low_byte);
        const __m128i ys = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
        const __m128i row = _mm_sub_epi8(lanes_y, ys);  // the sprite row on line y, modulo 256
        const __m128i hit = _mm_cmpeq_epi8(_mm_subs_epu8(row, lanes_last_row), _mm_setzero_si128());
        on |= static_cast<uint32_t>(_mm_movemask_epi8(hit)) << (16 * half);
        end |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(ys, lanes_end))) << (16 * half);
    }
#else
    for (int32_t j = 0; j < 32; ++j) {
        if (((y_shown - a[4 * j]) & 0xFF) < w) on |= 1u << j;
        if (a[4 * j] == end_y) end |= 1u << j;
    }
#endif
    if (end) on &= (end & -end) - 1;
    return on;
}

// A magnified sprite shows every pattern bit as two dots.
inline uint32_t magnify(uint32_t bits) {
    bits = (bits | bits << 8) & 0x00FF00FFu;
    bits = (bits | bits << 4) & 0x0F0F0F0Fu;
    bits = (bits | bits << 2) & 0x33333333u;
    bits = (bits | bits << 1) & 0x55555555u;
    return bits | bits << 1;
}

}  // namespace

// The dots of a displayed sprite as a 32-bit mask, bit 31 = leftmost dot at
// x, cut to the 256 visible dots. Returns the leftmost dot it shares with an
// earlier sprite of the line (-1 none), then adds the mask to the line's list.
int32_t V99X8::SpriteDots::meets(int32_t x, uint32_t bits, int32_t width) {
    uint32_t m = bits << (32 - width);
    if (x < 0) m = x <= -32 ? 0 : m & (0xFFFFFFFFu >> -x);
    if (x > 224) m &= 0xFFFFFFFFu << (x - 224);
    if (m == 0) return -1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t offset = x - left[i];
        if (offset >= 32 || offset <= -32) continue;
        // Shared dots in the frame of the sprite further right.
        const uint64_t shared = offset >= 0 ? (static_cast<uint64_t>(mask[i]) << offset) & m
                                            : (static_cast<uint64_t>(m) << -offset) & mask[i];
        if (shared) return std::max(x, static_cast<int32_t>(left[i])) + __builtin_clzll(shared) - 32;
    }
    left[count] = static_cast<int16_t>(x);
    mask[count++] = m;
    return -1;
}

// Two sprites share dot x of display line d: S#0 bit 5, and the point in S#3-S#6
// unless an earlier one waits there for its S#5 read.  The chip gives X + 12 and
// Y + 8, Y in the coordinates of the attribute table (the line above the
// sprite's top row, R#23 added).
void V99X8::note_collision(int32_t x, int32_t d) {
    status[0] |= 0x20;
    line_collided = true;
    if (collision_held) return;
    collision_held = true;
    const int32_t cx = x + 12, cy = ((d + reg[23] - 1) & 0xFF) + 8;
    status[3] = static_cast<uint8_t>(cx);
    status[4] = static_cast<uint8_t>(cx >> 8);
    status[5] = static_cast<uint8_t>(cy);
    status[6] = static_cast<uint8_t>(cy >> 8);
}

void V99X8::clear_sprite_line() {
    for (int32_t i = 0; i < sprite_span_count; ++i)
        std::memset(sprite_line + sprite_spans[i][0], 0, static_cast<size_t>(sprite_spans[i][1] - sprite_spans[i][0]));
    sprite_span_count = 0;
}

void V99X8::add_sprite_span(int32_t x, int32_t width) {
    const int32_t from = std::max(x, 0), to = std::min(x + width, 256);
    if (from >= to || sprite_span_count == 8) return;
    sprite_spans[sprite_span_count][0] = static_cast<int16_t>(from);
    sprite_spans[sprite_span_count][1] = static_cast<int16_t>(to);
    ++sprite_span_count;
}

// Both sprite modes keep S#0 up to date as they build the line: bit 6 and the
// number of the first sprite past the line's limit, bit 5 when two displayed
// sprites share a dot. Set bits stay until S#0 is read; a line looks no
// further once its bit is already set.
void V99X8::sprite_overflow(int32_t j) { status[0] = static_cast<uint8_t>((status[0] & 0xA0) | 0x40 | j); }

bool V99X8::line_sprites(int32_t d, RowKey& key) {
    const uint8_t s0 = status[0];
    const bool looked = want_collision();
    line_collided = false;
    const bool any = sprite_mode1() ? sprite_line_mode1(d) : sprite_line_mode2(d);
    // A flag that was clear shows what this line does to it.
    if (looked) key.collision = line_collided ? 1 : 0;
    if (!(s0 & 0x40)) key.overflow = static_cast<int8_t>((status[0] & 0x40) ? (status[0] & 0x1F) : -1);
    return any;
}

bool V99X8::sprite_line_mode1(int32_t d) {
    clear_sprite_line();
    const uint8_t* v = vram.get();
    const int32_t y = d & 0xFF;
    const bool big = reg[1] & 0x02;
    const int32_t mag = reg[1] & 0x01;
    const int32_t w = (big ? 16 : 8) << mag;  // dots wide and high
    const int32_t attributes = (reg[11] << 15) | (reg[5] << 7);
    const int32_t patterns = reg[6] << 11;
    const int32_t scroll = reg[23];
    SpriteDots dots;
    int32_t found = 0;
    for (uint32_t on = visible_sprites(v + attributes, y, scroll, w, 208); on && (found < 4 || !(status[0] & 0x40));
         on &= on - 1) {
        const int32_t j = __builtin_ctz(on);
        const uint8_t* a = v + attributes + j * 4;
        if (found == 4) {
            sprite_overflow(j);
            break;
        }
        ++found;
        const int32_t row = ((y + scroll - 1 - a[0]) & 0xFF) >> mag;
        const int32_t number = big ? (a[2] & 0xFC) : a[2];
        const uint8_t* p = v + patterns + number * 8 + row;
        uint32_t bits = big ? (static_cast<uint32_t>(p[0]) << 8 | p[16]) : p[0];
        if (mag) bits = magnify(bits);
        const uint8_t colour = a[3] & 15;
        const int32_t x = (a[3] & 0x80) ? a[1] - 32 : a[1];
        if (want_collision()) {
            const int32_t at = dots.meets(x, bits, w);
            if (at >= 0) note_collision(at, d);
        }
        if (bits == 0 || colour == 0) continue;
        sprite_fill(sprite_line + x, bits, w, colour);
        add_sprite_span(x, w);
    }
    return sprite_span_count > 0;
}

bool V99X8::sprite_line_mode2(int32_t d) {
    clear_sprite_line();
    if (reg[8] & 0x02) return false;  // sprites off
    const uint8_t* v = vram.get();
    const int32_t y = d & 0xFF;
    const bool big = reg[1] & 0x02;
    const int32_t mag = reg[1] & 0x01;
    const int32_t w = (big ? 16 : 8) << mag;
    const int32_t colours = (reg[11] << 15) | ((reg[5] & 0xF8) << 7);
    const int32_t attributes = colours + 512;
    const int32_t patterns = reg[6] << 11;
    const int32_t scroll = reg[23];
    SpriteDots dots;
    int32_t counted = 0;
    bool plain_seen = false;  // a sprite without the combine bit is on this line
    for (uint32_t on = visible_sprites(v + attributes, y, scroll, w, 216); on && (counted < 8 || !(status[0] & 0x40));
         on &= on - 1) {
        const int32_t j = __builtin_ctz(on);
        const uint8_t* a = v + attributes + j * 4;
        if (counted == 8) {
            sprite_overflow(j);
            break;
        }
        ++counted;
        const int32_t row = ((y + scroll - 1 - a[0]) & 0xFF) >> mag;
        const uint8_t cb = v[colours + j * 16 + row];
        const int32_t number = big ? (a[2] & 0xFC) : a[2];
        const uint8_t* p = v + patterns + number * 8 + row;
        uint32_t bits = big ? (static_cast<uint32_t>(p[0]) << 8 | p[16]) : p[0];
        if (mag) bits = magnify(bits);
        const uint8_t colour = cb & 15;
        const int32_t x = (cb & 0x80) ? a[1] - 32 : a[1];
        // Colour byte bit 5 (IC) keeps this sprite line out of collisions.
        if (want_collision() && !(cb & 0x20)) {
            const int32_t at = dots.meets(x, bits, w);
            if (at >= 0) note_collision(at, d);
        }
        if (!(cb & 0x40)) {
            plain_seen = true;
            if (bits == 0 || colour == 0) continue;
            sprite_fill(sprite_line + x, bits, w, colour);
        } else {
            if (!plain_seen || bits == 0 || colour == 0) continue;
            sprite_or(sprite_line + x, bits, w, colour);
        }
        add_sprite_span(x, w);
    }
    return sprite_span_count > 0;
}

void V99X8::overlay_sprites(uint32_t* row, bool g7_colours) const {
    uint32_t colour[16];
    for (int32_t c = 0; c < 16; ++c) colour[c] = g7_colours ? g7_colors[g7_sprite_colors[c]] : palette_slots[c].host;
    // Overlapping spans are visited twice with the same result.
    for (int32_t k = 0; k < sprite_span_count; ++k)
        for (int32_t i = sprite_spans[k][0]; i < sprite_spans[k][1]; ++i) {
            // Branch-free: a line's dots switch between sprite and picture
            // too often to guess.
            const uint32_t code = sprite_line[i];
            const uint32_t keep = code ? 0 : ~0u;
            const uint32_t shown = (colour[code & 15] & ~keep) | (row[2 * i] & keep);
            row[2 * i] = row[2 * i + 1] = shown;
        }
}
