// The console on a pseudo-terminal, typed key by key: line editing, Enter
// repeating the last line, keys after Enter dropped, arrow keys ignored, Esc
// ending G, colours and title, and the terminal mode restored at the end.
#include <termios.h>

#include <algorithm>

#include "console_fixture.h"

namespace {

// What the terminal received, with the CR of each line end removed.
struct Screen {
    int master;
    std::string text;
    size_t cursor = 0;

    // Waits until `expected` follows the cursor and moves past it.
    bool expect(const std::string& expected) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            size_t at = text.find(expected, cursor);
            if (at != std::string::npos) {
                cursor = at + expected.size();
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buffer[4096];
                ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0) {
                    std::string chunk(buffer, static_cast<size_t>(n));
                    chunk.erase(std::remove(chunk.begin(), chunk.end(), '\r'), chunk.end());
                    text += chunk;
                }
            }
        }
    }
    void type(const std::string& keys) {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
};

}  // namespace

TEST_F(ConsoleFixture, TerminalSessionTypedKeyByKey) {
    hold_first();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    tcgetattr(slave, &before);
    link.channel = std::make_unique<ConsoleChannel>(ConsoleChannel::Kind::terminal, slave, slave, false);
    Screen screen{master, {}};
    const std::string prompt = "\033[97;40m- ";
    run_console([&] {
        EXPECT_TRUE(screen.expect("\033]0;Debugger - RUVEV UDI2 vizo VOVAD Uvevad Iva\007\033[97;40mF = ["));
        EXPECT_TRUE(screen.expect("\033[91;40mbreaked at 00000000\n\033[96;40mnext\t00000000  LD SP, f000\n" + prompt));

        // Leading spaces are not taken; Backspace erases on the screen too.
        screen.type("  H 1X\x7f 2\r");
        EXPECT_TRUE(screen.expect("H 1X\b \b 2\n00000003  FFFFFFFF\n- "));
        screen.type("\r");  // Enter repeats the last line
        EXPECT_TRUE(screen.expect("H 1 2\n00000003  FFFFFFFF\n- "));

        // Keys after Enter in the same read are dropped.
        screen.type("H 1 1\rH 2 2\r");
        EXPECT_TRUE(screen.expect("H 1 1\n00000002  00000000\n- "));
        // An arrow key's sequence leaves nothing in the line.
        screen.type("\033[AD 0 0\r");
        EXPECT_TRUE(screen.expect("D 0 0\n00000000  31"));
        EXPECT_TRUE(screen.expect("  1\n- "));

        // Esc ends a free run.
        screen.type("G\r");
        EXPECT_TRUE(screen.expect("G\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        screen.type("\033");
        EXPECT_TRUE(screen.expect(": esc key was pressed\n\033[96;40mnext\t"));
        EXPECT_TRUE(screen.expect(prompt));

        // Also when other keys come in the same read, before it and after.
        screen.type("G\r");
        EXPECT_TRUE(screen.expect("G\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        screen.type("xy\033[Az\033q");
        EXPECT_TRUE(screen.expect(": esc key was pressed\n\033[96;40mnext\t"));
        EXPECT_TRUE(screen.expect(prompt));

        screen.type("Q\r");
        EXPECT_TRUE(screen.expect("Q\n\033[0m"));  // the terminal's own colours back
    });
    EXPECT_EQ(screen.text.find("00000004"), std::string::npos) << "the dropped line ran";
    EXPECT_EQ(link.close_posted.load(), 1);
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
    close(slave);
    close(master);
}
