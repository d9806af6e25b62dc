// "carts.txt" in the data directory: the mapping scheme the user chose for
// each cartridge image, found again by the SHA-1 of the image's bytes.
//
// One line per image: the 40 hex digits of the hash, the scheme's name and,
// after '#', the image's file name (a comment, for a reader of the file):
//   3f786850e387550fdab836ed7e6dc881de23001b bank16  # game.rom
// Blank lines and lines that start with '#' are comments.  A user may edit
// the file; a line that is neither is reported with its number and skipped,
// and kept as it is when the file is written again.
#pragma once

#include <string>
#include <vector>

#include "ground/cart_type.h"

class CartMemory {
public:
    static constexpr const char* file_name = "carts.txt";

    // Parses the text of a file; each broken line adds "carts.txt line N:
    // reason" to *problems.
    void parse(const std::string& text, std::vector<std::string>* problems);
    // Reads path (a missing file is an empty memory).
    void load(const std::string& path, std::vector<std::string>* problems);
    // The scheme remembered for an image, auto_detect when none is.
    CartType find(const std::string& sha1) const;
    // Remembers (replaces) or forgets an image's scheme; true when that
    // changed what the memory holds.
    bool remember(const std::string& sha1, CartType type, const std::string& image_name);
    bool forget(const std::string& sha1);
    // The file's text: every line as read, changed lines rewritten.
    std::string text() const;

private:
    struct Line {
        std::string text;
        std::string sha1;  // empty: a comment or a broken line
        CartType type = CartType::auto_detect;
    };
    std::vector<Line> lines;
};

// The SHA-1 of a cartridge file's bytes; empty when it cannot be read or is
// larger than a slot takes.
std::string cartridge_sha1(const std::string& path);
