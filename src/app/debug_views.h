// What the desktop's Debug windows show, taken from the live machine: the
// CPU's registers and the code around PC, the video chip's registers, tables,
// palette and sprites, and the sound generator's channels.  Plain code that
// reads the devices (DebugInspector also edits memory and hands the windows'
// buttons to the console); the host draws the text and pictures it returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DEBUGGER;
class MemoryBus;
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

// --- The live machine for the Debug windows ----------------------------------

class ConsoleHost;
class FRONTEND;
class MEMORY;
class RAM_MAPPER;

// What the desktop's windows read and do, from the chips the front end's
// machine shows (MachineLink::inspect):
// plain data out, console commands in.  Reading changes nothing in the
// machine; the run buttons and breakpoint edits go through the debugger
// console as the commands they stand for, so they act exactly as typed.
class DebugInspector {
public:
    DebugInspector(FRONTEND& frontend, ConsoleHost* console);

    // The main CPU, its debugger, the VDP and the PSG were found.
    bool ready() const { return cpu_ && dbg_ && vdp_ && psg_; }

    // CPU window.
    std::vector<std::string> registers() const;
    std::vector<CodeLine> code(int before, int after) const;
    struct BreakpointRow {
        char kind = 'B';  // B execution, R read, W write, I input, O output
        int number = 0;   // 1..8 within its table
        uint32_t address = 0;
        bool enabled = false;
        std::string condition;
    };
    std::vector<BreakpointRow> breakpoints() const;

    enum class RunState { running, held, busy };  // busy: a console command runs the CPU
    bool console_open() const;
    RunState run_state() const;
    // G, a break (Esc; opens the console when it is closed), T, P, UP.
    bool run();
    bool pause();
    bool step();
    bool step_over();
    bool step_out();
    // BE, BD, BC (and RBE, ...) for one entry.
    bool set_breakpoint_enabled(const BreakpointRow& row, bool on);
    bool remove_breakpoint(const BreakpointRow& row);

    // Memory window.  Space 0 is the CPU's address space; the others are
    // the slots ("Slot 0", "Slot 3-1" for an expanded one), 64 KiB each.
    int memory_spaces() const;
    std::string memory_space_name(int space) const;
    uint8_t read_memory(int space, uint32_t address) const;
    void write_memory(int space, uint32_t address, uint8_t value);
    // A go-to address: a value in the console's syntax, a symbol, or
    // symbol+value / symbol-value.  False when it is none of these.
    bool address_of(const std::string& text, uint32_t* address) const;

    // Video and Sound windows.
    std::string video_mode() const;
    std::vector<std::string> video_registers() const;
    std::vector<std::string> video_status() const;
    VdpTables video_tables() const;
    uint32_t palette(int index) const;
    std::vector<SpriteAttributes> sprites() const;
    bool large_sprites() const;
    DebugPicture pattern_table() const;
    DebugPicture name_table() const;
    DebugPicture sprite_patterns() const;
    DebugPicture sprite(const SpriteAttributes& s) const;
    DebugPicture vram() const;
    std::vector<std::string> sound_lines() const;
    float sound_level(int channel) const;

private:
    MemoryBus* slot_device(int space) const;
    bool post(const std::string& line);

    ConsoleHost* console_;
    Z80* cpu_ = nullptr;
    DEBUGGER* dbg_ = nullptr;
    V99X8* vdp_ = nullptr;
    YM2203* psg_ = nullptr;
    MEMORY* memory_ = nullptr;
    RAM_MAPPER* ram_ = nullptr;
    // The space of the first RAM segment (after the CPU and the slots), and
    // the segment of a space, -1 for the others.
    int first_segment_space() const;
    int segment_of(int space) const;
};
