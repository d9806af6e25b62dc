// Reading what the headless program leaves behind: its BMP screenshot, its
// WAV recording, and the boot ROM's 80-column text screen inside the picture
// (read back cell by cell with the ROM's own font).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;  // top-down rows of 0x00RRGGBB
    uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// 24- or 32-bit uncompressed BMP, either row order.
std::optional<Picture> read_bmp(const std::string& path);

struct Sound {
    uint32_t rate = 0;
    std::vector<int16_t> left;  // first channel
};

// 16-bit PCM WAV.
std::optional<Sound> read_wav(const std::string& path);

// The boot ROM's character shapes for codes 0x20-0x80, read from its image.
struct Font {
    static constexpr int first = 0x20;
    static constexpr int count = 0x61;
    std::array<std::array<uint8_t, 8>, count> glyphs{};
};
std::optional<Font> read_boot_font(const std::string& rom_path);

// The text screen's place in the 542 x 454 picture: the 80-column mode
// starts 30 pixels from the left (the border plus the text-mode margin);
// display line 0 is scan line 17 in 192-line mode, and each scan line is two
// picture rows.  A character is 6 x 8 VDP pixels: 6 x 16 in the picture.
constexpr int32_t text_left = 30;
constexpr int32_t text_top = 34;
constexpr int32_t text_columns = 80;
constexpr int32_t text_rows = 24;

// Characters of the text screen, a row per string.  A cell whose pixels are
// not exactly one of the font's shapes in `ink` on `paper` reads as
// unreadable_cell.
constexpr char unreadable_cell = '\x01';
std::vector<std::string> read_text_screen(const Picture& picture, const Font& font, uint32_t ink, uint32_t paper);

// Frequency of a tone in samples [from, from + count) by its rising zero
// crossings; 0 when there are fewer than two.
double tone_frequency(const Sound& sound, size_t from, size_t count);
