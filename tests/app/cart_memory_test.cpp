// carts.txt: the types remembered for cartridge images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cart_memory.h"

namespace {

const std::string a(40, 'a');
// Mixed case on purpose, for the lookups that spell the hash differently.
const std::string b = "0123456789ABCDEF0123456789abcdef01234567";

TEST(CartMemory, ReadsLinesAndReportsTheBrokenOnesByNumber) {
    CartMemory m;
    std::vector<std::string> problems;
    m.parse(
        "# kept by hand\n"
        "\n" +
            a + " bank8  # one.rom\n" + b + "\tbank8-fixed\r\n" + "12345 bank16\n" + a.substr(1) + "g bank16\n" + a +
            "\n" + a + " bank32\n" + a + " auto\n" + a + " bank16 extra\n",
        &problems);
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "carts.txt line 5: not a SHA-1 of 40 hex digits",
                            "carts.txt line 6: not a SHA-1 of 40 hex digits",
                            "carts.txt line 7: no cartridge type",
                            "carts.txt line 8: unknown cartridge type",
                            "carts.txt line 9: unknown cartridge type",
                            "carts.txt line 10: more than a hash and a type",
                        }));
    EXPECT_EQ(m.find(a), CartType::bank8);
    // Hashes match in either case.
    EXPECT_EQ(m.find(b), CartType::bank8_fixed);
    EXPECT_EQ(m.find("0123456789abcdef0123456789abcdef01234567"), CartType::bank8_fixed);
    EXPECT_EQ(m.find(std::string(40, 'c')), CartType::auto_detect);
}

TEST(CartMemory, RememberingRewritesOnlyTheImagesLine) {
    CartMemory m;
    const std::string text = "# mine\n" + a + " bank8  # one.rom\nnot a line\n" + b + " bank16\n";
    m.parse(text, nullptr);
    // The type decides: a new file name alone does not touch the line, and its old note stays.
    EXPECT_FALSE(m.remember(a, CartType::bank8, "other.rom"));  // unchanged: nothing to write
    EXPECT_EQ(m.text(), text);
    // The line break in the name must become a space, or the note would spill into a line of its
    // own.
    EXPECT_TRUE(m.remember(a, CartType::bank8_wave, "one\nline.rom"));
    // The replaced entry moves to the end, while the comment and the unreadable line keep their
    // places.
    EXPECT_EQ(m.text(), "# mine\nnot a line\n" + b + " bank16\n" + a + " bank8-wave  # one line.rom\n");
    EXPECT_EQ(m.find(a), CartType::bank8_wave);
    EXPECT_TRUE(m.forget(b.substr(0, 16) + "0123456789abcdef01234567"));
    EXPECT_FALSE(m.forget(b));
    EXPECT_EQ(m.text(), "# mine\nnot a line\n" + a + " bank8-wave  # one line.rom\n");
    // Remembering auto forgets.
    EXPECT_TRUE(m.remember(a, CartType::auto_detect, "x"));
    EXPECT_EQ(m.text(), "# mine\nnot a line\n");
}

}  // namespace
