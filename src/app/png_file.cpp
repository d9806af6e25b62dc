/*
 * Writes a 32-bit pixel buffer as an RGB PNG through libpng. write_png checks the arguments and
 * owns the output file and the row buffer, encode drives libpng one row at a time, and write_bytes
 * passes the compressed data to the file. The file is committed only after encode succeeds.
 */
#include "app/png_file.h"

#include <png.h>

#include <cctype>
#include <csetjmp>
#include <vector>

#include "ground/data_file.h"

bool is_png_name(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

namespace {

void write_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto* file = static_cast<FileReplacement*>(png_get_io_ptr(png));
    // png_error does not return: it jumps to the setjmp in encode, which frees the libpng
    // structures and reports false.
    if (!file->write(data, size)) png_error(png, "write error");
}

// Passed explicitly because libpng would otherwise use its default flush, which treats the io
// pointer as a FILE*.
void flush_nothing(png_structp) {}

// libpng reports errors by longjmp; nothing with a destructor lives between
// the setjmp and the calls that may jump.
bool encode(FileReplacement* f, const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch, uint8_t* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Must be armed before the first call below that can fail. png and info are not changed
    // afterwards, so their values still hold after a jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, f, write_bytes, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; y++) {
        const uint32_t* src = pixels + static_cast<size_t>(y) * pitch;
        for (int32_t x = 0; x < width; x++) {
            // PNG wants red first: 0x00123456 becomes the bytes 0x12, 0x34, 0x56.
            row[3 * x] = static_cast<uint8_t>(src[x] >> 16);
            row[3 * x + 1] = static_cast<uint8_t>(src[x] >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(src[x]);
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch) {
    if (!pixels || width <= 0 || height <= 0 || pitch < width) return false;
    // Written beside the target and renamed over it once complete, so a
    // full disk leaves an older file of that name whole.
    FileReplacement file;
    if (!file.create(path)) return false;
    // Lives here and not in encode, so a jump out of libpng cannot skip its destructor.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    return encode(&file, pixels, width, height, pitch, row.data()) && file.commit();
}
