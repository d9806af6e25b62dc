/*
 * Renders the machine's state as text lines, table addresses and pictures, and passes the debug
 * windows' actions on to the console. The free functions work on one chip handed to them;
 * DebugInspector fetches the chips once and forwards to them, giving empty results for a chip that
 * is absent. Run, step and breakpoint changes are posted as monitor command lines, so the console
 * thread carries them out, while write_memory changes memory directly. No lock is taken in here:
 * the caller must own the one from ConsoleHost::lock_when_idle before it touches the machine.
 */
#include "app/debug_views.h"

#include <cstdarg>
#include <cstdio>

#include "app/console.h"
#include "app/console_z80.h"
#include "app/frontend.h"
#include "cpu/z80.h"
#include "debugger/debugger.h"
#include "sound/ym2203.h"
#include "video/v99x8.h"
#include "vor2/memory.h"
#include "vor2/ram_mapper.h"

namespace {

// The attribute lets the compiler check the arguments against the format string.
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 255 characters is cut off.
std::string format(const char* f, ...) {
    char text[256];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

// A clear flag prints as a dash in its place, so F = 41h gives "- Z - - - - - C".
std::string flags_text(uint8_t f) {
    static const char names[] = "SZYHXPNC";  // bit 7 first
    std::string s;
    for (int i = 0; i < 8; ++i) {
        if (i) s += ' ';
        s += (f >> (7 - i) & 1) ? names[i] : '-';
    }
    return s;
}

// Widens components of 0 to 31 to 0 to 255 and packs them as RRGGBB: 31 becomes 255, 16 becomes
// 131.
uint32_t rgb5(int r, int g, int b) {
    auto c = [](int v) { return static_cast<uint32_t>(v * 255 / 31); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

// TEXT2 is numbered after GRAPHIC7 (see vdp_mode_name), so a plain >= would count it as a bitmap
// mode. The same exception returns in the sprite and byte-pixel tests below.
bool bitmap_mode(int32_t mode) { return mode >= V99X8::GRAPHIC4 && mode != V99X8::TEXT2; }

}  // namespace

// --- CPU ---------------------------------------------------------------------

std::vector<std::string> cpu_register_lines(const Z80& c) {
    return {
        format("AF %04X  BC %04X  DE %04X  HL %04X", c.AF.w, c.BC.w, c.DE.w, c.HL.w),
        format("AF'%04X  BC'%04X  DE'%04X  HL'%04X", c.AF2.w, c.BC2.w, c.DE2.w, c.HL2.w),
        format("IX %04X  IY %04X  SP %04X  PC %04X", c.IX.w, c.IY.w, c.SP, c.PC),
        format("I  %02X    R  %02X    IM %d    %s  IFF2 %d%s", c.I, c.R, c.IM, c.IFF1 ? "EI" : "DI", c.IFF2 ? 1 : 0,
               c.halted ? "  HALT" : ""),
        "F  " + flags_text(c.AF.b.l) + "   F' " + flags_text(c.AF2.b.l),
    };
}

// Returns up to `before` lines ahead of PC, the line at PC and `after` lines behind it. Fewer
// lines come first when no start further back decodes exactly onto PC.
std::vector<CodeLine> code_around(Z80& cpu, const DEBUGGER& dbg, int before, int after) {
    // With a null line it only measures the instruction, which is what the search for a start
    // needs.
    auto decode = [&](uint32_t a, CodeLine* line) {
        uint8_t w[4];
        for (uint32_t k = 0; k < 4; ++k) w[k] = static_cast<uint8_t>(cpu.dbg_mem_read8((a + k) & 0xFFFF));
        char text[128];
        int n = z80_disassemble_named(a, w, text, sizeof text, dbg.symbols);
        // An odd length counts as one byte, so the walks below always move forward.
        if (n < 1 || n > 4) n = 1;
        if (line) {
            line->address = a;
            line->label = dbg.symbols.name_at(a);
            for (int k = 0; k < n; ++k) line->bytes += format(k ? " %02X" : "%02X", w[k]);
            line->text = text;
            line->at_pc = a == cpu.PC;
            // Only enabled entries of the bp table mark the line, compared by the low 16 bits of
            // their address.
            for (const BreakpointEntry& e : dbg.bp.entries)
                if (e.status == 1 && (e.address & 0xFFFF) == a) line->breakpoint = true;
        }
        return static_cast<uint32_t>(n);
    };
    // Decoding forward from a few bytes back lands on PC from most starts;
    // take the start that gives the most lines before it.
    uint32_t pc = cpu.PC;
    std::vector<uint32_t> starts;
    // Four bytes is the longest length decode returns, so `before` lines never need a start
    // further back than this.
    for (uint32_t back = static_cast<uint32_t>(before) * 4; back > 0; --back) {
        std::vector<uint32_t> run;
        uint32_t a = (pc - back) & 0xFFFF;
        // Counting bytes walked, not comparing addresses, ends the loop even when an instruction
        // straddles PC and the walk steps past it.
        for (uint32_t walked = 0; walked < back;) {
            run.push_back(a);
            uint32_t n = decode(a, nullptr);
            walked += n;
            a = (a + n) & 0xFFFF;
        }
        // A walk that overshot PC is dropped. On equal line counts the earlier find, which starts
        // further back, stays.
        if (a == pc && run.size() > starts.size()) starts = run;
        if (static_cast<int>(starts.size()) >= before) break;
    }
    // Keeps the lines nearest PC: with before = 2 and eight one-byte instructions ahead of PC, the
    // first six go.
    if (static_cast<int>(starts.size()) > before) starts.erase(starts.begin(), starts.end() - before);
    std::vector<CodeLine> lines;
    for (uint32_t a : starts) {
        lines.emplace_back();
        decode(a, &lines.back());
    }
    uint32_t a = pc;
    // The <= adds the line at PC itself to the `after` lines.
    for (int i = 0; i <= after; ++i) {
        lines.emplace_back();
        a = (a + decode(a, &lines.back())) & 0xFFFF;
    }
    return lines;
}

// --- Video -------------------------------------------------------------------

const char* vdp_mode_name(int32_t mode) {
    static const char* const names[] = {"TEXT1",    "GRAPHIC1", "GRAPHIC2",         "MULTICOLOR",
                                        "GRAPHIC3", "GRAPHIC4", "GRAPHIC5",         "GRAPHIC6",
                                        "GRAPHIC7", "TEXT2",    "GRAPHIC7 YJK+YAE", "GRAPHIC7 YJK"};
    return mode >= 0 && mode < 12 ? names[mode] : "?";
}

// Works out the VRAM address of each table from the registers, which hold only the upper address
// bits. Each mode ignores some low register bits, and the masks clear them so that they don't
// shift the base.
VdpTables vdp_tables(const V99X8& v) {
    const uint8_t* r = v.reg;
    VdpTables t;
    switch (v.mode) {
    case V99X8::TEXT2: t.name = (r[2] & 0x7C) << 10; break;
    case V99X8::GRAPHIC4:
    // One page is 32 KB here: R#2 = 1F gives 00000 and 3F gives 08000.
    case V99X8::GRAPHIC5: t.name = (r[2] & 0x60) << 10; break;
    case V99X8::GRAPHIC6:
    case V99X8::GRAPHIC7:
    case V99X8::GRAPHIC7_YJK:
    // These modes use 64 KB pages, so a single bit chooses: R#2 = 3F gives 10000.
    case V99X8::GRAPHIC7_YJK_YAE: t.name = (r[2] & 0x20) << 11; break;
    default: t.name = (r[2] & 0x7F) << 10; break;
    }
    // In these two modes the low bits of R#3 and R#4 are no address bits but masks for the screen
    // thirds; name_table_picture applies them.
    bool banked = v.mode == V99X8::GRAPHIC2 || v.mode == V99X8::GRAPHIC3;
    t.pattern = (r[4] & (banked ? 0x3C : 0x3F)) << 11;
    // With R#10 = 0 and R#3 = FF, a banked mode gives 02000, since only bit 7 counts; the others
    // give 03FC0.
    t.colour = ((r[10] & 7) << 14) + ((banked ? r[3] & 0x80 : r[3]) << 6);
    // From GRAPHIC3 on, the two lowest bits of R#5 are dropped: EF with R#11 = 0 gives 07600. The
    // sprite colours then lie 512 bytes lower, at 07400.
    t.sprite_attributes =
        (r[11] & 3) << 15 | (r[5] & (v.mode >= V99X8::GRAPHIC3 && v.mode != V99X8::TEXT2 ? 0xFC : 0xFF)) << 7;
    t.sprite_patterns = (r[6] & 0x3F) << 11;
    return t;
}

std::vector<std::string> vdp_register_lines(const V99X8& v) {
    const uint8_t* r = v.reg;
    VdpTables t = vdp_tables(v);
    // The temporary string lives until the whole initialiser is done, so the c_str() pointers
    // taken from it stay valid for format.
    auto on = [](bool b, const char* what) { return b ? std::string(what) : std::string(); };
    // R#18 holds two signed nibbles, each moved to the top of an int8_t and shifted back to extend
    // its sign: 1F shows x -1, y 1. The command coordinates join two registers, nine bits for X
    // and ten for Y.
    std::vector<std::string> lines = {
        format("mode     %s", vdp_mode_name(v.mode)),
        format("R#0  %02X  M3 %d M4 %d M5 %d%s%s", r[0], r[0] >> 1 & 1, r[0] >> 2 & 1, r[0] >> 3 & 1,
               on(r[0] & 0x10, "  line irq").c_str(), on(r[0] & 0x40, "  digitize").c_str()),
        format("R#1  %02X  M1 %d M2 %d%s%s%s%s", r[1], r[1] >> 4 & 1, r[1] >> 3 & 1,
               (r[1] & 0x40) ? "  display on" : "  display off", on(r[1] & 0x20, "  frame irq").c_str(),
               (r[1] & 0x02) ? "  16x16 sprites" : "  8x8 sprites", on(r[1] & 0x01, "  magnified").c_str()),
        format("R#2  %02X  name table     %05X", r[2], t.name),
        format("R#3  %02X  colour table   %05X (R#10 %02X)", r[3], t.colour, r[10]),
        format("R#4  %02X  pattern table  %05X", r[4], t.pattern),
        format("R#5  %02X  sprite attrs   %05X (R#11 %02X)", r[5], t.sprite_attributes, r[11]),
        format("R#6  %02X  sprite patterns %05X", r[6], t.sprite_patterns),
        format("R#7  %02X  text colour %d  backdrop %d", r[7], r[7] >> 4, r[7] & 15),
        format("R#8  %02X  %s%s%s", r[8], (r[8] & 0x02) ? "sprites off" : "sprites on",
               on(r[8] & 0x20, "  colour 0 solid").c_str(), on(r[8] & 0x08, "  64K VRAM").c_str()),
        format("R#9  %02X  %s lines%s%s%s", r[9], (r[9] & 0x80) ? "212" : "192", (r[9] & 0x02) ? "  PAL" : "  NTSC",
               on(r[9] & 0x08, "  interlace").c_str(), on(r[9] & 0x04, "  even/odd").c_str()),
        format("R#13 %02X  blink colours %d/%d", r[13], r[13] >> 4, r[13] & 15),
        format("R#14 %02X  VRAM address   %05X", r[14], static_cast<unsigned>(v.vram_address)),
        format("R#15 %02X  status register %d", r[15], r[15] & 15),
        format("R#16 %02X  palette entry  %d", r[16], r[16] & 15),
        format("R#17 %02X  indirect reg   %d%s", r[17], r[17] & 0x3F, (r[17] & 0x80) ? "" : " (increment)"),
        format("R#18 %02X  adjust x %d y %d", r[18], static_cast<int8_t>(r[18] << 4) >> 4,
               static_cast<int8_t>(r[18] & 0xF0) >> 4),
        format("R#19 %02X  line interrupt at %d", r[19], r[19]),
        format("R#23 %02X  vertical scroll %d", r[23], r[23]),
        format("R#25 %02X  %s%s", r[25], (r[25] & 0x08) ? "YJK" : "RGB", on(r[25] & 0x10, " with YAE").c_str()),
        format("cmd  SX %3d SY %4d  DX %3d DY %4d", r[32] | (r[33] & 1) << 8, r[34] | (r[35] & 3) << 8,
               r[36] | (r[37] & 1) << 8, r[38] | (r[39] & 3) << 8),
        format("     NX %3d NY %4d  CLR %02X ARG %02X CMD %02X", r[40] | (r[41] & 1) << 8, r[42] | (r[43] & 3) << 8,
               r[44], r[45], r[46]),
    };
    return lines;
}

// Reads the stored status bytes, not the port, so looking at S#0 does not clear its flags as a
// program's read would.
std::vector<std::string> vdp_status_lines(const V99X8& v) {
    const uint8_t* s = v.status;
    return {
        format("S#0  %02X  %s%s%s  5th sprite %d", s[0], (s[0] & 0x80) ? "F " : "- ", (s[0] & 0x40) ? "5S " : "-  ",
               (s[0] & 0x20) ? "C" : "-", s[0] & 0x1F),
        format("S#1  %02X  %s%s  id %d", s[1], (s[1] & 0x80) ? "FL " : "-  ", (s[1] & 0x01) ? "FH" : "- ",
               s[1] >> 1 & 0x1F),
        format("S#2  %02X  %s%s%s%s%s%s", s[2], (s[2] & 0x80) ? "TR " : "-  ", (s[2] & 0x40) ? "VR " : "-  ",
               (s[2] & 0x20) ? "HR " : "-  ", (s[2] & 0x10) ? "BD " : "-  ", (s[2] & 0x02) ? "EO " : "-  ",
               (s[2] & 0x01) ? "CE" : "-"),
        format("S#3-6    collision x %d y %d", s[3] | (s[4] & 1) << 8, s[5] | (s[6] & 3) << 8),
        format("S#7  %02X  colour", s[7]),
        format("S#8-9    border x %d", s[8] | (s[9] & 1) << 8),
    };
}

// Colour 0 is taken from slot 16, not slot 0. Only the low four bits of index count, so it cannot
// leave the palette.
uint32_t vdp_palette_rgb(const V99X8& v, int index) {
    const V99X8::PaletteSlot& slot = v.palette_slots[(index & 15) == 0 ? 16 : (index & 15)];
    return rgb5(slot.red, slot.green, slot.blue);
}

bool vdp_large_sprites(const V99X8& v) { return (v.reg[1] & 0x02) != 0; }

// Lists all 32 sprites, including those behind the end marker, which are only flagged as hidden.
std::vector<SpriteAttributes> vdp_sprites(const V99X8& v) {
    const uint8_t* vram = v.vram_data();
    VdpTables t = vdp_tables(v);
    bool mode2 = v.mode >= V99X8::GRAPHIC3 && v.mode != V99X8::TEXT2;
    // The Y value that ends the sprite list differs between the two sprite modes.
    int end_y = mode2 ? 216 : 208;
    std::vector<SpriteAttributes> sprites;
    bool ended = false;
    for (int i = 0; i < 32; ++i) {
        // The mask wraps addresses at 128 KB, so a table near the end of VRAM is never read past
        // it.
        const uint8_t* a = vram + ((t.sprite_attributes + 4 * static_cast<uint32_t>(i)) & 0x1FFFF);
        SpriteAttributes s;
        s.index = i;
        s.y = a[0];
        s.x = a[1];
        s.pattern = a[2];
        // Mode 2 keeps 16 colour bytes per sprite, one for each line; the first one stands for the
        // sprite here. A table base of 0 wraps to 1FE00.
        uint8_t colour = mode2 ? vram[(t.sprite_attributes - 512 + 16 * static_cast<uint32_t>(i)) & 0x1FFFF] : a[3];
        s.colour = colour & 15;
        s.early_clock = (colour & 0x80) != 0;
        // The marker sprite is hidden as well: with 216 in sprite 5 in mode 2, sprites 5 to 31 are
        // flagged.
        if (s.y == end_y) ended = true;
        s.hidden = ended;
        sprites.push_back(s);
    }
    return sprites;
}

namespace {

// Sets pixels from bit 7 leftwards on, so a width of 6 leaves out the two lowest bits, as text
// modes do. Nothing is clipped: the block has to fit in the picture, and rows must have eight
// readable bytes. Callers mask the address with 1FFF8, which keeps those eight bytes inside VRAM.
void draw_pattern(DebugPicture& p, int x0, int y0, const uint8_t* rows, uint32_t fg, uint32_t bg, int width = 8) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < width; ++x)
            p.pixels[static_cast<size_t>((y0 + y) * p.width + x0 + x)] = (rows[y] >> (7 - x) & 1) ? fg : bg;
}

// Starts all black, as 0 is 000000 in RRGGBB.
DebugPicture blank(int w, int h) { return DebugPicture{w, h, std::vector<uint32_t>(static_cast<size_t>(w * h), 0)}; }

}  // namespace

// Shows the 256 patterns from the table's base as a 16 x 16 grid, white on black: pattern 21h sits
// at x 8, y 16. Colours and the further banks of GRAPHIC2 and GRAPHIC3 are not shown.
DebugPicture pattern_picture(const V99X8& v) {
    const uint8_t* vram = v.vram_data();
    uint32_t base = vdp_tables(v).pattern;
    DebugPicture p = blank(128, 128);
    for (int i = 0; i < 256; ++i)
        draw_pattern(p, (i % 16) * 8, (i / 16) * 8, vram + ((base + 8 * static_cast<uint32_t>(i)) & 0x1FFF8), 0xFFFFFF,
                     0x000000);
    return p;
}

// Uses the same grid as pattern_picture. Large sprites appear as their four separate 8 x 8 parts.
DebugPicture sprite_pattern_picture(const V99X8& v) {
    const uint8_t* vram = v.vram_data();
    uint32_t base = vdp_tables(v).sprite_patterns;
    DebugPicture p = blank(128, 128);
    for (int i = 0; i < 256; ++i)
        draw_pattern(p, (i % 16) * 8, (i / 16) * 8, vram + ((base + 8 * static_cast<uint32_t>(i)) & 0x1FFF8), 0xFFFFFF,
                     0x000000);
    return p;
}

// Draws a sprite in its one listed colour on black, at its plain size even when R#1 magnifies
// sprites.
DebugPicture sprite_picture(const V99X8& v, const SpriteAttributes& s) {
    const uint8_t* vram = v.vram_data();
    uint32_t base = vdp_tables(v).sprite_patterns;
    bool large = vdp_large_sprites(v);
    DebugPicture p = blank(large ? 16 : 8, large ? 16 : 8);
    uint32_t fg = vdp_palette_rgb(v, s.colour);
    // A large sprite starts at a multiple of four, so pattern 2A draws 28 to 2B.
    uint32_t first = static_cast<uint32_t>(large ? s.pattern & 0xFC : s.pattern);
    // A 16 x 16 sprite is four patterns: top left, bottom left, top right, bottom right.
    for (uint32_t q = 0; q < (large ? 4u : 1u); ++q)
        draw_pattern(p, static_cast<int>(q / 2) * 8, static_cast<int>(q % 2) * 8,
                     vram + ((base + 8 * (first + q)) & 0x1FFF8), fg, 0x000000);
    return p;
}

// Draws the screen from VRAM as it is now, without sprites, scrolling or blinking. Bitmap modes,
// text modes and tile modes take separate paths, because each reads the name table in another way.
DebugPicture name_table_picture(const V99X8& v) {
    const uint8_t* vram = v.vram_data();
    VdpTables t = vdp_tables(v);
    const uint8_t* r = v.reg;
    if (bitmap_mode(v.mode)) {
        // The shown page, four bits of each pixel (GRAPHIC7 and YJK as grey).
        bool wide = v.mode == V99X8::GRAPHIC5 || v.mode == V99X8::GRAPHIC6;
        // One byte is one pixel in these modes; the other bitmap modes pack two or four pixels
        // into a byte.
        bool byte_pixels = v.mode >= V99X8::GRAPHIC7 && v.mode != V99X8::TEXT2;
        // The height is fixed at 212 lines, even when R#9 selects 192.
        int w = wide ? 512 : 256, h = 212;
        DebugPicture p = blank(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t c = 0;
                if (byte_pixels) {
                    uint8_t b = vram[(t.name + static_cast<uint32_t>(y * 256 + x)) & 0x1FFFF];
                    // A GRAPHIC7 byte holds green in bits 7-5, red in 4-2 and blue in 1-0, each
                    // stretched to 0-31, so blue 1 becomes 10. The YJK modes show just the upper
                    // five bits, the luminance, as grey: FF gives F8F8F8.
                    c = v.mode == V99X8::GRAPHIC7 ? rgb5((b >> 2 & 7) * 31 / 7, (b >> 5) * 31 / 7, (b & 3) * 31 / 3)
                                                  : (b & 0xF8) * 0x010101u;
                } else if (v.mode == V99X8::GRAPHIC5) {
                    uint8_t b = vram[(t.name + static_cast<uint32_t>(y * 128 + x / 4)) & 0x1FFFF];
                    // Four pixels share a byte, leftmost in the top bits: x = 1 shifts by 4.
                    c = vdp_palette_rgb(v, b >> (6 - 2 * (x & 3)) & 3);
                } else {
                    // Both modes have two pixels per byte, so a line of 512 pixels takes 256 bytes
                    // and one of 256 takes 128.
                    int per_line = wide ? 256 : 128;
                    uint8_t b = vram[(t.name + static_cast<uint32_t>(y * per_line + x / 2)) & 0x1FFFF];
                    c = vdp_palette_rgb(v, (x & 1) ? b & 15 : b >> 4);
                }
                p.pixels[static_cast<size_t>(y * w + x)] = c;
            }
        return p;
    }
    if (v.mode == V99X8::TEXT1 || v.mode == V99X8::TEXT2) {
        // Characters are six pixels wide, so the picture is 240 or 480 pixels across.
        int cols = v.mode == V99X8::TEXT1 ? 40 : 80;
        DebugPicture p = blank(cols * 6, 24 * 8);
        uint32_t fg = vdp_palette_rgb(v, r[7] >> 4), bg = vdp_palette_rgb(v, r[7] & 15);
        for (int row = 0; row < 24; ++row)
            for (int col = 0; col < cols; ++col) {
                uint8_t ch = vram[(t.name + static_cast<uint32_t>(row * cols + col)) & 0x1FFFF];
                draw_pattern(p, col * 6, row * 8, vram + ((t.pattern + 8u * ch) & 0x1FFF8), fg, bg, 6);
            }
        return p;
    }
    DebugPicture p = blank(256, 192);
    for (int row = 0; row < 24; ++row)
        for (int col = 0; col < 32; ++col) {
            uint8_t ch = vram[(t.name + static_cast<uint32_t>(row * 32 + col)) & 0x1FFFF];
            if (v.mode == V99X8::MULTICOLOR) {
                // Each name is four blocks of 4 x 4 pixels; the row picks the pattern's byte pair.
                const uint8_t* b = vram + ((t.pattern + 8u * ch + 2u * static_cast<uint32_t>(row & 3)) & 0x1FFFF);
                // Rows step through the pattern in pairs: row 5 uses bytes 2 and 3, the first for
                // the upper four lines. The high nibble colours the left half.
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        uint8_t c = b[y / 4];
                        p.pixels[static_cast<size_t>((row * 8 + y) * 256 + col * 8 + x)] =
                            vdp_palette_rgb(v, x < 4 ? c >> 4 : c & 15);
                    }
                continue;
            }
            // This pattern address is final for GRAPHIC1; the banked modes replace it below.
            uint32_t pattern = t.pattern + 8u * ch, colour_at = 0;
            bool banked = v.mode != V99X8::GRAPHIC1;
            if (banked) {
                // Each third of the screen may have its own 2 KB of patterns, and R#4's low bits
                // decide which thirds do. Row 9 asks for 800: with both bits set it gets it, with
                // both clear the mask 7FF turns it into 0 and all thirds share the first set.
                uint32_t bank = static_cast<uint32_t>(row / 8) * 0x800 & ((r[4] & 3) << 11 | 0x7FF);
                pattern = t.pattern + bank + 8u * ch;
                // R#3 masks the colour bank in the same way: FF lets row 9 reach 800, 9F folds it
                // back to 0.
                colour_at = t.colour + (static_cast<uint32_t>(row / 8) * 0x800 & ((r[3] & 0x7F) << 6 | 0x3F)) + 8u * ch;
            } else {
                // GRAPHIC1 has one colour byte for eight neighbouring names: name 41h uses byte 8.
                colour_at = t.colour + ch / 8u;
            }
            for (int y = 0; y < 8; ++y) {
                uint8_t bits = vram[(pattern + static_cast<uint32_t>(y)) & 0x1FFFF];
                // Banked modes have a colour byte for each pixel line of a pattern, GRAPHIC1 one
                // for the whole pattern.
                uint8_t c = vram[(banked ? colour_at + static_cast<uint32_t>(y) : colour_at) & 0x1FFFF];
                uint32_t fg = vdp_palette_rgb(v, c >> 4), bg = vdp_palette_rgb(v, c & 15);
                for (int x = 0; x < 8; ++x)
                    p.pixels[static_cast<size_t>((row * 8 + y) * 256 + col * 8 + x)] = (bits >> (7 - x) & 1) ? fg : bg;
            }
        }
    return p;
}

// Shows all 128 KB as four-bit pixels, whatever the mode. Each 32 KB page is 256 lines of 128
// bytes, so the last pixel comes from 1FFFF.
DebugPicture vram_picture(const V99X8& v) {
    const uint8_t* vram = v.vram_data();
    DebugPicture p = blank(512, 512);  // pages 0 and 1 on top, 2 and 3 below
    // Looked up once, since the loops below colour 262,144 pixels.
    uint32_t colours[16];
    for (int i = 0; i < 16; ++i) colours[i] = vdp_palette_rgb(v, i);
    for (int page = 0; page < 4; ++page)
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                uint8_t b = vram[page * 0x8000 + y * 128 + x / 2];
                p.pixels[static_cast<size_t>(((page / 2) * 256 + y) * 512 + (page % 2) * 256 + x)] =
                    colours[(x & 1) ? b & 15 : b >> 4];
            }
    return p;
}

// --- Sound -------------------------------------------------------------------

std::vector<std::string> psg_lines(const YM2203& psg) {
    std::vector<std::string> lines;
    if (!psg.chip) return lines;
    const uint8_t* r = psg.chip->ssg.reg;
    static const char* const shapes[16] = {"\\___",    "\\___", "\\___",  "\\___", "/___", "/___", "/___",   "/___",
                                           "\\\\\\\\", "\\___", "\\/\\/", "\\```", "////", "/```", "/\\/\\", "/___"};
    for (int ch = 0; ch < 3; ++ch) {
        // Twelve bits: the low byte comes from the even register, the top four bits from the odd
        // one.
        uint32_t period = static_cast<uint32_t>((r[2 * ch + 1] & 0x0F) << 8 | r[2 * ch]);
        // The tone is the generator clock / (32 x period); period 0 counts as 1.
        double hz = static_cast<double>(psg.generator_clock) / (32.0 * (period ? period : 1));
        uint8_t vol = r[8 + ch];
        // Bit 4 hands the level to the envelope, and the four volume bits then have no effect.
        std::string level = (vol & 0x10) ? std::string("envelope") : format("volume %2d", vol & 15);
        // The mixer bits in R7 are set for off: 38h leaves the three tones on and the three noises
        // off. With a generator clock of 3,579,545, period FE shows 440.4 Hz.
        lines.push_back(format("%c  tone %03X %8.1f Hz  %s  tone %s  noise %s", 'A' + ch, period, hz, level.c_str(),
                               (r[7] >> ch & 1) ? "off" : "on ", (r[7] >> (ch + 3) & 1) ? "off" : "on"));
    }
    uint32_t noise = r[6] & 0x1F;
    lines.push_back(format("noise period %02X", noise));
    uint32_t env = static_cast<uint32_t>(r[12] << 8 | r[11]);
    // As with the tones, period 0 counts as 1, which also avoids a division by zero.
    double env_hz = static_cast<double>(psg.generator_clock) / (512.0 * (env ? env : 1));
    lines.push_back(format("envelope period %04X %.2f Hz  shape %X %s", env, env_hz, r[13] & 15, shapes[r[13] & 15]));
    lines.push_back(format("I/O  A %02X  B %02X", r[14], r[15]));
    return lines;
}

// --- The live machine ----------------------------------------------------------

DebugInspector::DebugInspector(FRONTEND& frontend, ConsoleHost* console) : console_(console) {
    const MachineChips chips = frontend.machine().inspect();
    cpu_ = chips.cpu;
    dbg_ = chips.debugger;
    vdp_ = chips.vdp;
    psg_ = chips.psg;
    memory_ = chips.memory;
    ram_ = chips.ram;
}

std::vector<std::string> DebugInspector::registers() const {
    return cpu_ ? cpu_register_lines(*cpu_) : std::vector<std::string>{};
}

std::vector<CodeLine> DebugInspector::code(int before, int after) const {
    return ready() ? code_around(*cpu_, *dbg_, before, after) : std::vector<CodeLine>{};
}

// Collects the used slots of the five tables, enabled or not. The number is the slot index plus
// one, as the commands built below send it.
std::vector<DebugInspector::BreakpointRow> DebugInspector::breakpoints() const {
    std::vector<BreakpointRow> rows;
    if (!dbg_) return rows;
    for (char kind : {'B', 'R', 'W', 'I', 'O'}) {
        // Used without a null test, so table_for has to know all five letters.
        const BreakpointTable* t = dbg_->table_for(kind);
        for (int i = 0; i < BreakpointTable::size; ++i) {
            const BreakpointEntry& e = t->entries[i];
            if (e.status == 0) continue;
            rows.push_back({kind, i + 1, e.address, e.status == 1, t->conditions[i].text});
        }
    }
    return rows;
}

bool DebugInspector::console_open() const { return console_ && console_->console_running(); }

// Without a console nothing can hold the CPU, so that counts as running. The prompt is tested
// next; what remains is either a free run or a command still at work, which includes a posted line
// not yet read.
DebugInspector::RunState DebugInspector::run_state() const {
    if (!console_open()) return RunState::running;
    if (console_->at_prompt()) return RunState::held;
    return dbg_ && dbg_->free_running ? RunState::running : RunState::busy;
}

// True means only that the line was accepted, not that it has run. A second click before the
// console reads the first line gets false.
bool DebugInspector::post(const std::string& line) { return console_ && console_->post_command(line); }
bool DebugInspector::run() { return post("G"); }
bool DebugInspector::step() { return post("T"); }
bool DebugInspector::step_over() { return post("P"); }
bool DebugInspector::step_out() { return post("UP"); }

// Opens the console if there is none, which stops the CPU; otherwise acts like Esc in the emulator
// window. It returns without waiting for the stop.
bool DebugInspector::pause() {
    if (!console_) return false;
    if (!console_open()) return console_->start_console(0);
    console_->set_escape(true);
    return true;
}

bool DebugInspector::set_breakpoint_enabled(const BreakpointRow& row, bool on) {
    // The braces build a two-character string, such as "RB"; with parentheses the letter would be
    // taken as a repeat count.
    std::string prefix = row.kind == 'B' ? "B" : std::string{row.kind, 'B'};
    // The number goes out in hex: slot 10 of the R table is disabled by "RBD A", slot 1 of the B
    // table enabled by "BE 1".
    return post(format("%s%c %X", prefix.c_str(), on ? 'E' : 'D', row.number));
}

bool DebugInspector::remove_breakpoint(const BreakpointRow& row) {
    std::string prefix = row.kind == 'B' ? "B" : std::string{row.kind, 'B'};
    return post(format("%sC %X", prefix.c_str(), row.number));
}

// Spaces are numbered in a row: 0 is memory as the CPU sees it, then the slots, then the RAM
// segments.
int DebugInspector::memory_spaces() const {
    if (!memory_) return cpu_ ? 1 : 0;
    return first_segment_space() + (ram_ ? static_cast<int>(ram_->segments()) : 0);
}

// An expanded slot takes four numbers, any other one. With only slot 3 expanded the slots take 1
// to 7, and segments start at 8.
int DebugInspector::first_segment_space() const {
    int n = 1;
    if (memory_)
        for (bool e : memory_->expanded) n += e ? 4 : 1;
    return n;
}

// Gives -1 for any space that is not an existing segment; in that same layout, space 10 is segment
// 2.
int DebugInspector::segment_of(int space) const {
    if (!ram_ || !memory_ || space < first_segment_space()) return -1;
    const int segment = space - first_segment_space();
    return segment < static_cast<int>(ram_->segments()) ? segment : -1;
}

// n is the first space number of slot p. In the layout above, space 6 lies in slot 3, which starts
// at 4, and gives entry 3 * 4 + 2 = 14. An unexpanded slot uses the first of its four entries.
MemoryBus* DebugInspector::slot_device(int space) const {
    if (!memory_ || space < 1) return nullptr;
    int n = 1;
    for (int p = 0; p < 4; ++p) {
        int subs = memory_->expanded[p] ? 4 : 1;
        if (space < n + subs) return memory_->slot_devices[p * 4 + (space - n)];
        n += subs;
    }
    return nullptr;
}

// Has to walk the slots in the same order as slot_device, or names and contents would part; space
// 6 above is "Slot 3-2".
std::string DebugInspector::memory_space_name(int space) const {
    if (space == 0) return "CPU";
    if (!memory_) return "";
    if (segment_of(space) >= 0) return format("RAM segment %d", segment_of(space));
    int n = 1;
    for (int p = 0; p < 4; ++p) {
        if (!memory_->expanded[p]) {
            if (space == n) return format("Slot %d", p);
            ++n;
            continue;
        }
        if (space < n + 4) return format("Slot %d-%d", p, space - n);
        n += 4;
    }
    return "";
}

// A space with nothing behind it reads as FF. Slots are read through their device, even when the
// CPU has another slot switched in.
uint8_t DebugInspector::read_memory(int space, uint32_t address) const {
    address &= 0xFFFF;
    if (space == 0) return cpu_ ? static_cast<uint8_t>(cpu_->dbg_mem_read8(address)) : 0xFF;
    if (segment_of(space) >= 0) return ram_->in_segment(static_cast<uint32_t>(segment_of(space)), address);
    MemoryBus* d = slot_device(space);
    return d ? static_cast<uint8_t>(d->mem_read8(address)) : 0xFF;
}

// Takes the same route as read_memory; without a target the byte is dropped silently.
void DebugInspector::write_memory(int space, uint32_t address, uint8_t value) {
    address &= 0xFFFF;
    if (space == 0) {
        if (cpu_) cpu_->dbg_mem_write8(address, value);
    } else if (segment_of(space) >= 0) {
        // in_segment returns a reference, so this stores straight into the segment.
        ram_->in_segment(static_cast<uint32_t>(segment_of(space)), address) = value;
    } else if (MemoryBus* d = slot_device(space)) {
        // The device itself decides what a write does.
        d->mem_write8(address, value);
    }
}

// Accepts a symbol, a symbol plus or minus an offset, or a plain value, and returns false when
// none fits.
bool DebugInspector::address_of(const std::string& text, uint32_t* address) const {
    std::string t = text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    if (t.empty()) return false;
    uint32_t v = 0;
    // The whole text is tried as a symbol first, so a name that also reads as a number, or that
    // contains a sign, means the symbol.
    if (dbg_ && dbg_->symbols.find(t, &v)) return *address = v, true;
    size_t op = t.find_last_of("+-");
    // op > 0 leaves a leading sign to the value parser. If the part before the sign is no symbol,
    // the whole text is still tried as a value.
    if (dbg_ && op != std::string::npos && op > 0 && dbg_->symbols.find(std::string_view(t).substr(0, op), &v)) {
        uint32_t offset = 0;
        // A known symbol with a bad offset fails at once. A good result is not cut to 16 bits;
        // read_memory and write_memory do that.
        if (!parse_strict_value(std::string_view(t).substr(op + 1), &offset)) return false;
        *address = t[op] == '+' ? v + offset : v - offset;
        return true;
    }
    return parse_strict_value(t, address);
}

std::string DebugInspector::video_mode() const { return vdp_ ? vdp_mode_name(vdp_->mode) : ""; }
std::vector<std::string> DebugInspector::video_registers() const {
    return vdp_ ? vdp_register_lines(*vdp_) : std::vector<std::string>{};
}
std::vector<std::string> DebugInspector::video_status() const {
    return vdp_ ? vdp_status_lines(*vdp_) : std::vector<std::string>{};
}
VdpTables DebugInspector::video_tables() const { return vdp_ ? vdp_tables(*vdp_) : VdpTables{}; }
uint32_t DebugInspector::palette(int index) const { return vdp_ ? vdp_palette_rgb(*vdp_, index) : 0; }
std::vector<SpriteAttributes> DebugInspector::sprites() const {
    return vdp_ ? vdp_sprites(*vdp_) : std::vector<SpriteAttributes>{};
}
bool DebugInspector::large_sprites() const { return vdp_ && vdp_large_sprites(*vdp_); }
DebugPicture DebugInspector::pattern_table() const { return vdp_ ? pattern_picture(*vdp_) : DebugPicture{}; }
DebugPicture DebugInspector::name_table() const { return vdp_ ? name_table_picture(*vdp_) : DebugPicture{}; }
DebugPicture DebugInspector::sprite_patterns() const { return vdp_ ? sprite_pattern_picture(*vdp_) : DebugPicture{}; }
DebugPicture DebugInspector::sprite(const SpriteAttributes& s) const {
    return vdp_ ? sprite_picture(*vdp_, s) : DebugPicture{};
}
DebugPicture DebugInspector::vram() const { return vdp_ ? vram_picture(*vdp_) : DebugPicture{}; }
std::vector<std::string> DebugInspector::sound_lines() const {
    return psg_ ? psg_lines(*psg_) : std::vector<std::string>{};
}
// Reads as silence, 0, when there is no chip.
float DebugInspector::sound_level(int channel) const { return psg_ ? psg_->channel_level(channel) : 0; }
