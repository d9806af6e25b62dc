/*
 * Turns the bytes of a picture, a recording and a ROM image into values a test can compare. The
 * file readers load the whole file first and return nullopt when it cannot be opened or fails
 * their format checks, so a caller must test the result before using it. Text is recovered by
 * matching picture cells against the glyphs that read_boot_font extracts, and pitch by timing the
 * samples that read_wav returns.
 */
#include "boot_capture.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

std::optional<std::vector<uint8_t>> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Neither helper checks bounds: the caller must have made sure that the two or four bytes from
// `at` exist.
uint32_t le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is cast before its shift because a promoted byte is a signed int, and 0x80 <<
    // 24 would not fit in one.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The font's place in the boot ROM image.
constexpr size_t font_offset = 0x3C00;

}  // namespace

std::optional<Picture> read_bmp(const std::string& path) {
    auto file = read_file(path);
    if (!file || file->size() < 54 || (*file)[0] != 'B' || (*file)[1] != 'M') return std::nullopt;
    const auto& b = *file;
    uint32_t offset = le32(b, 10);
    int32_t width = static_cast<int32_t>(le32(b, 18));
    int32_t height = static_cast<int32_t>(le32(b, 22));
    uint32_t bits = le16(b, 28);
    // The lower bound on height also keeps the negation below from overflowing.
    if (le32(b, 30) != 0 || (bits != 24 && bits != 32) || width <= 0 || width > 4096 || height == 0 || height > 4096 ||
        height < -4096)
        return std::nullopt;
    bool bottom_up = height > 0;
    if (!bottom_up) height = -height;
    size_t bytes_per_pixel = bits / 8;
    // BMP rows are padded to a multiple of four bytes: 542 pixels of 24 bits take 1626 bytes, so
    // the stride is 1628.
    size_t stride = (width * bytes_per_pixel + 3) & ~size_t{3};
    if (offset + stride * height > b.size()) return std::nullopt;
    Picture p;
    p.width = width;
    p.height = height;
    p.pixels.resize(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y) {
        // A positive height means the last picture row is stored first, so y = 0 reads stored row
        // height - 1.
        size_t row = offset + stride * (bottom_up ? height - 1 - y : y);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* px = &b[row + x * bytes_per_pixel];
            p.pixels[static_cast<size_t>(y) * width + x] = px[2] << 16 | px[1] << 8 | px[0];
        }
    }
    return p;
}

std::optional<Sound> read_wav(const std::string& path) {
    auto file = read_file(path);
    if (!file || file->size() < 12) return std::nullopt;
    const auto& b = *file;
    if (std::string(b.begin(), b.begin() + 4) != "RIFF" || std::string(b.begin() + 8, b.begin() + 12) != "WAVE")
        return std::nullopt;
    uint32_t channels = 0, bits = 0;
    Sound s;
    for (size_t at = 12; at + 8 <= b.size();) {
        std::string id(b.begin() + at, b.begin() + at + 4);
        size_t size = le32(b, at + 4);
        size_t body = at + 8;
        // Clamping keeps every later read of this chunk inside the file, and a recording that was
        // cut short still yields its complete frames.
        if (size > b.size() - body) size = b.size() - body;  // a cut-off last chunk
        if (id == "fmt " && size >= 16) {
            if (le16(b, body) != 1) return std::nullopt;  // PCM only
            channels = le16(b, body + 2);
            s.rate = le32(b, body + 4);
            bits = le16(b, body + 14);
        } else if (id == "data") {
            // The format chunk must come before the data: until it has been seen, channels is 0
            // and the file is refused.
            if (channels == 0 || bits != 16) return std::nullopt;
            size_t frame = 2 * channels;
            for (size_t i = body; i + frame <= body + size; i += frame)
                s.left.push_back(static_cast<int16_t>(le16(b, i)));
            return s;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte: a 5-byte body
        // advances 6.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

std::optional<Font> read_boot_font(const std::string& rom_path) {
    auto file = read_file(rom_path);
    if (!file || file->size() < font_offset + Font::count * 8) return std::nullopt;
    Font f;
    for (int c = 0; c < Font::count; ++c)
        for (int y = 0; y < 8; ++y) f.glyphs[c][y] = (*file)[font_offset + c * 8 + y];
    return f;
}

std::vector<std::string> read_text_screen(const Picture& picture, const Font& font, uint32_t ink, uint32_t paper) {
    std::vector<std::string> rows;
    if (picture.width < text_left + text_columns * 6 || picture.height < text_top + text_rows * 16) return rows;
    for (int32_t r = 0; r < text_rows; ++r) {
        std::string line;
        for (int32_t c = 0; c < text_columns; ++c) {
            std::array<uint8_t, 8> cell{};
            bool clean = true;
            for (int32_t y = 0; y < 8; ++y) {
                for (int32_t x = 0; x < 6; ++x) {
                    // Only the upper of the two picture rows of each scan line is sampled. Cell
                    // (1, 1) starts at x = 36, y = 50.
                    uint32_t px = picture.at(text_left + c * 6 + x, text_top + r * 16 + y * 2);
                    if (px == ink) cell[y] |= 0x80 >> x;
                    else if (px != paper) clean = false;
                }
            }
            char found = unreadable_cell;
            for (int g = 0; clean && g < Font::count; ++g) {
                bool same = true;
                // The cell holds six pixels in bits 7-2, so the glyph's two low bits are masked
                // off before comparing.
                for (int y = 0; y < 8; ++y) same = same && (font.glyphs[g][y] & 0xFC) == cell[y];
                if (same) {
                    found = static_cast<char>(Font::first + g);
                    break;
                }
            }
            line += found;
        }
        rows.push_back(line);
    }
    return rows;
}

double tone_frequency(const Sound& sound, size_t from, size_t count) {
    size_t end = std::min(sound.left.size(), from + count);
    if (end <= from + 1 || sound.rate == 0) return 0.0;
    // Rising crossings of the window's middle, each after the signal was
    // well below it: the band-limited edges ring and the output stage's
    // high-pass still moves the middle while a note starts.
    const auto [low, high] =
        std::minmax_element(sound.left.begin() + static_cast<long>(from), sound.left.begin() + static_cast<long>(end));
    // With samples from 0 to 8000, the signal must drop below 2000 before reaching 4000 counts
    // again. A flat window has no margin and never arms.
    const double middle = (static_cast<double>(*low) + *high) / 2, margin = (static_cast<double>(*high) - *low) / 4;
    long first = -1, last = -1, crossings = 0;
    bool below = false;
    for (size_t i = from; i < end; ++i) {
        const double v = sound.left[i];
        if (v < middle - margin) below = true;
        if (below && v >= middle) {
            below = false;
            if (first < 0) first = static_cast<long>(i);
            last = static_cast<long>(i);
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    // n crossings enclose n - 1 periods: crossings at samples 100, 200 and 300 at 48000 Hz give 2
    // * 48000 / 200 = 480 Hz.
    return (crossings - 1) * static_cast<double>(sound.rate) / static_cast<double>(last - first);
}
