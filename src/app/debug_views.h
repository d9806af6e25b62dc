// What the desktop's Debug windows show, taken from the live machine: the
// CPU's registers and the code around PC, the video chip's registers, tables,
// palette and sprites, and the sound generator's channels.  Plain code that
// only reads the devices; the host draws the text and pictures it returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DEBUGGER;
class V99X8;
class YM2203;
class Z80;

// --- CPU ---------------------------------------------------------------------

// "AF 0044  BC 0000 ..." lines and the flags ("S Z - H - P N C" with '-' for clear bits).
std::vector<std::string> cpu_register_lines(const Z80& cpu);

struct CodeLine {
    uint32_t address = 0;
    std::string label;  // symbol of the address, if any
    std::string bytes;  // "CD 34 12"
    std::string text;   // the instruction, operands by name
    bool at_pc = false;
    bool breakpoint = false;  // an enabled execution breakpoint is set here
};
// About `before` instructions before PC (found by decoding forward from a few
// bytes back), PC's instruction, and `after` more.
std::vector<CodeLine> code_around(Z80& cpu, const DEBUGGER& dbg, int before, int after);

// --- Video -------------------------------------------------------------------

const char* vdp_mode_name(int32_t mode);
// Each register that means something, decoded: "R#1  E0  display on, frame irq, 16x16 sprites ...".
std::vector<std::string> vdp_register_lines(const V99X8& vdp);
std::vector<std::string> vdp_status_lines(const V99X8& vdp);

struct VdpTables {
    uint32_t name = 0, colour = 0, pattern = 0, sprite_attributes = 0, sprite_patterns = 0;
};
// The table addresses of the current mode, as the display uses them.
VdpTables vdp_tables(const V99X8& vdp);
// Palette entry 0-15 as 0x00RRGGBB.
uint32_t vdp_palette_rgb(const V99X8& vdp, int index);

struct SpriteAttributes {
    int index = 0;
    int y = 0, x = 0, pattern = 0, colour = 0;
    bool early_clock = false;  // EC: shifted 32 pixels left
    bool hidden = false;       // at or after the terminating Y (208, or 216 in sprite mode 2)
};
// Sprite mode 2 (GRAPHIC3 and up) takes the colour of the sprite's first line
// from its colour table.
std::vector<SpriteAttributes> vdp_sprites(const V99X8& vdp);
bool vdp_large_sprites(const V99X8& vdp);  // 16 x 16

// A picture of 0x00RRGGBB pixels.
struct DebugPicture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
// The 256 patterns of the pattern generator, 16 a row, white on black (GRAPHIC2
// and GRAPHIC3: the first of the three banks).
DebugPicture pattern_picture(const V99X8& vdp);
// The name table drawn with the patterns and, in GRAPHIC1-3, their colours
// (text modes: text and backdrop colours); bitmap modes: the shown page.
DebugPicture name_table_picture(const V99X8& vdp);
// The 256 8 x 8 sprite patterns, 16 a row.
DebugPicture sprite_pattern_picture(const V99X8& vdp);
// One sprite, 8 x 8 or 16 x 16, in its colour.
DebugPicture sprite_picture(const V99X8& vdp, const SpriteAttributes& sprite);
// The whole 128 KiB of VRAM as four 32 KiB pages, each 256 x 256 pixels of
// four bits (two pixels a byte, 128 bytes a line) in the palette's colours.
DebugPicture vram_picture(const V99X8& vdp);

// --- Sound -------------------------------------------------------------------

// Channel A-C lines (tone period and frequency, volume or envelope, tone and
// noise on or off), then the noise and envelope lines.
std::vector<std::string> psg_lines(const YM2203& psg);
// The channel's level now, 0 (silent) to 1 (full volume).
float psg_level(const YM2203& psg, int channel);
