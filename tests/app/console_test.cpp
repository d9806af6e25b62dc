// The monitor console against the probe program: scripted sessions through a
// pipe, each command's output compared with the exact text.
#include <regex>

#include "console_fixture.h"

namespace {

// Counts line breaks, so a last line without one is not counted.
int count_lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// With no line break in `s`, `find` gives npos, npos + 1 wraps to 0 and the result is empty, so an
// expected line with its '\n' cannot match.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n') + 1); }

// Expects a text that ends in a line break. The search starts one character before the last, or it
// would find that closing break itself: in "a\nb\n" it starts at index 2, finds the break at 1 and
// returns "b\n".
std::string last_line(const std::string& s) {
    size_t end = s.size() - 1;
    size_t start = s.rfind('\n', end - 1);
    return s.substr(start == std::string::npos ? 0 : start + 1);
}

// A dump line: address, columns (blank before the start, missing after the
// end), two spaces and the character column.
std::string dump_line(uint32_t address, int first, const std::vector<int>& bytes, const std::string& chars) {
    char text[16];
    // Eight digits and a space make nine characters, which is why the tests compare addresses with
    // `substr(0, 9)`.
    std::snprintf(text, sizeof text, "%08X ", address);
    std::string s = text;
    for (int col = 0; col < 16; ++col) {
        // `i` is negative for the columns before the start and reaches `bytes.size()` after the
        // end; both get three blanks, as wide as " %02X".
        int i = col - first;
        if (i < 0 || i >= static_cast<int>(bytes.size())) {
            s += "   ";
        } else {
            std::snprintf(text, sizeof text, " %02X", bytes[static_cast<size_t>(i)]);
            s += text;
        }
    }
    // The characters are shifted right by `first` to stay in step with their columns, but nothing
    // pads them after the last one.
    return s + "  " + std::string(static_cast<size_t>(first), ' ') + chars + "\n";
}

}  // namespace

// Plain digits are hexadecimal and % makes them decimal; reading stops at the first character that
// is not a digit, so "12g4" is 0x12. A colon multiplies the left part by 16 and adds the rest,
// which may hold another colon: "1:2:3" is 0x10 + (0x20 + 3) = 0x33. Too many digits keep the low
// 32 bits here; refusing such values is left to the commands, as the `H 100000000 1` case shows.
TEST(ConsoleValues, ParseValue) {
    struct Case {
        const char* token;
        uint32_t value;
    } cases[] = {
        {"", 0},         {"1F", 0x1F},           {"0x1f", 0x1F},
        {"0X10", 0x10},  {"-10", 0xFFFFFFF0},    {"12g4", 0x12},
        {"zz", 0},       {"%100", 100},          {"%-1", 0xFFFFFFFF},
        {"%12x", 12},    {"'a'", 0x61},          {"' '", 0x20},
        {"'ab", 0},      {"F000:0100", 0xF0100}, {":5", 5},
        {"1:2:3", 0x33}, {"%16:1", 0x101},       {"FFFFFFFF1", 0xFFFFFFF1},
    };
    // Streaming the token names the failing case, since one expectation serves the whole table.
    for (const Case& c : cases) EXPECT_EQ(parse_value(c.token), c.value) << c.token;
}

// The machine is held before its first instruction, so SP is still 0000 although the next
// instruction loads it. BC, DE, HL and SP all point at address 0, where the bytes 31 00 read as
// the little-endian word 0031.
TEST_F(ConsoleFixture, AttachShowsRegistersBreakAndNext) {
    hold_first();
    auto ex = exchanges(run_script("Q\n"));
    // Entry 0 holds what the console printed before the first command; typed commands start at
    // entry 1.
    EXPECT_EQ(ex[0].output,
              "F = [------Z-]  A = 00  BC = 0000  DE = 0000  HL = 0000  IX = FFFF  IY = FFFF\n"
              "F'= [--------]  A'= 00  BC'= 0000  DE'= 0000  HL'= 0000  SP = 0000  PC = 0000\n"
              "        I = 00  R = 00 (BC)= 0031 (DE)= 0031 (HL)= 0031 (SP)= 0031  DI:IFF2=0\n"
              "breaked at 00000000\n"
              "next\t00000000  LD SP, f000\n");
    ASSERT_EQ(ex.size(), 2u);
    EXPECT_EQ(ex[1].command, "Q");
    EXPECT_EQ(ex[1].output, "");
    // Q asks the host for one close, and the three zeros below it show that the debugger has let
    // go of the machine: no console, no held CPU, no run in progress.
    EXPECT_EQ(link.close_posted.load(), 1);
    EXPECT_EQ(dbg->console_attached.load(), 0);
    EXPECT_EQ(dbg->cpu_held.load(), 0);
    EXPECT_EQ(dbg->free_running.load(), 0);
}

// Opened while the machine runs, the CPU stops after its next instruction.
TEST_F(ConsoleFixture, AttachWhileRunningStopsTheCpu) {
    // There is no `hold_first()` here, so the machine is already running when the console
    // attaches.
    std::string t = run_script("R\n");
    std::smatch m;
    // Where the CPU stops depends on timing, so the test captures the address instead of fixing
    // it, and checks that the stop report, the next instruction and the PC register agree.
    ASSERT_TRUE(std::regex_search(t, m, std::regex("breaked at 0000([0-9A-F]{4})\nnext\t0000([0-9A-F]{4})  ")));
    EXPECT_EQ(m[1], m[2]);
    EXPECT_NE(t.find("PC = " + m[1].str() + "\n"), std::string::npos);
    // The script ended without Q: nobody can type any more, so the console
    // asks the host to close it.
    EXPECT_EQ(link.close_posted.load(), 1);
}

// A bare D shows 0x80 bytes, 8 lines of 16, and goes on where the last dump ended. An end below
// the start, typed or reached by wrapping, means the dump runs up to 0xFFFF.
TEST_F(ConsoleFixture, DumpContinuesOnEnterAndWrapsToTheTop) {
    hold_first();
    auto ex = exchanges(run_script("D\n\nD 10 5\nD FFF8\n"));
    // Both dumps carry the same command text "D", so this takes the first by name and the repeated
    // one is read by its index below.
    std::string first = output_of(ex, "D");
    EXPECT_EQ(count_lines(first), 8);
    EXPECT_EQ(first_line(first), dump_line(0, 0,
                                           {0x31, 0x00, 0xF0, 0x21, 0x00, 0x40, 0x7E, 0x3C, 0x32, 0x01, 0x40, 0xD3,
                                            0x98, 0xDB, 0x99, 0xCD},
                                           "1..!.@~<2.@....."));
    EXPECT_EQ(last_line(first).substr(0, 9), "00000070 ");

    // Enter on the empty line repeated the bare D.
    ASSERT_GE(ex.size(), 3u);
    EXPECT_EQ(ex[2].command, "D");
    EXPECT_EQ(count_lines(ex[2].output), 8);
    EXPECT_EQ(first_line(ex[2].output).substr(0, 9), "00000080 ");
    EXPECT_EQ(last_line(ex[2].output).substr(0, 9), "000000F0 ");

    // End below start: up to the last address.
    std::string wrap = output_of(ex, "D 10 5");
    // From 0x0010 to 0xFFFF there are 65520 bytes, which is 4095 lines.
    EXPECT_EQ(count_lines(wrap), (0x10000 - 0x10) / 16);
    // The line starts inside the probe program: 34 12 is the operand of the CALL at 0x000F, and 18
    // F2 is the JR back to 0x0006.
    EXPECT_EQ(first_line(wrap),
              dump_line(0x10, 0, {0x34, 0x12, 0x18, 0xF2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "4..............."));
    EXPECT_EQ(last_line(wrap).substr(0, 9), "0000FFF0 ");

    // Start + 0x7F wraps below start, so the dump ends at the top.
    EXPECT_EQ(output_of(ex, "D FFF8"), dump_line(0xFFF0, 8, {0, 0, 0, 0, 0, 0, 0, 0}, "........"));
}

// The order of the script matters: `D F000:0100` reads back what the first E wrote, and `D 0 0`
// must follow `E FFFF 1 2`. That edit overwrites the program's first opcode, which does no harm
// because this script runs no instruction.
TEST_F(ConsoleFixture, EditCommandsAndHexArithmetic) {
    hold_first();
    auto ex =
        exchanges(run_script("E 100 41 42 'C' %68\n"
                             "D 102 104\n"
                             "EW 300 12345 %2\n"
                             "ED 310 11223344\n"
                             "EA 320 \"hi  there\" x\n"
                             "EA 330 noquote\n"
                             "E 100\n"
                             "E FFFF 1 2\n"
                             "D 0 0\n"
                             "H 10 20\n"
                             "H 1\n"
                             "D F000:0100 F000:0101\n"));
    // Each value keeps its own notation: 41 and 42 are hexadecimal, 'C' is 0x43 and %68 is 0x44.
    EXPECT_EQ(std::vector<uint8_t>(ram->bytes + 0x100, ram->bytes + 0x104),
              (std::vector<uint8_t>{0x41, 0x42, 0x43, 0x44}));
    EXPECT_EQ(output_of(ex, "D 102 104"), dump_line(0x100, 2, {0x43, 0x44, 0x00}, "CD."));
    // EW stores little-endian words and drops what is above 16 bits: 12345 becomes 0x2345, stored
    // as 45 23, and %2 becomes 02 00.
    EXPECT_EQ(std::vector<uint8_t>(ram->bytes + 0x300, ram->bytes + 0x304),
              (std::vector<uint8_t>{0x45, 0x23, 0x02, 0x00}));
    EXPECT_EQ(std::vector<uint8_t>(ram->bytes + 0x310, ram->bytes + 0x314),
              (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    // The two spaces inside the quotes must survive the splitting of the line. The explicit length
    // 10 takes in a zero byte after the nine characters; without it the expected string would end
    // before that byte.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ram->bytes + 0x320), 10), std::string("hi  there\0", 10));
    EXPECT_EQ(output_of(ex, "EA 330 noquote"), "invalid parameter\n");
    EXPECT_EQ(output_of(ex, "E 100"), "invalid parameter number\n");
    // The first value goes to 0xFFFF and the second to 0x0000, where the dump in the next line
    // finds it.
    EXPECT_EQ(ram->bytes[0xFFFF], 1);
    EXPECT_EQ(output_of(ex, "D 0 0"), dump_line(0, 0, {2}, "."));  // the address wraps at the data mask
    // H prints the sum and then the difference, both in 32 bits: 0x10 - 0x20 is FFFFFFF0.
    EXPECT_EQ(output_of(ex, "H 10 20"), "00000030  FFFFFFF0\n");
    EXPECT_EQ(output_of(ex, "H 1"), "invalid parameter number\n");
    // 0xF0100 as a memory address is 0x0100.
    EXPECT_EQ(output_of(ex, "D F000:0100 F000:0101"), dump_line(0x100, 0, {0x41, 0x42}, "AB"));
}

// A table has eight entries, numbered from 1. Removing one leaves a hole that keeps its number,
// and the next new breakpoint takes the first hole. The expected lists depend on every command
// before them, so adding or moving a script line changes them.
TEST_F(ConsoleFixture, BreakpointTables) {
    hold_first();
    auto ex =
        exchanges(run_script("BP 10\nBP 20\nBP 30\nBP 40\nBP 50\nBP 60\nBP 70\nBP 80\n"
                             "BP 90\n"  // a ninth
                             "BP 30\n"  // already there: reuses entry 3
                             "BC 2\n"
                             "BP 90\n"  // the empty entry 2 comes first
                             "BE 9\n"
                             "BC 4\n"
                             "BD 4\n"
                             "BD 3 6 0\n"
                             "BL\n"
                             "IBP 98\nIBP 98 F0\nIBP 98\nOBP 1298 FFFF\n"
                             "IBL\n"
                             "OBL\n"
                             "WBP 4001\nWBD all\nWBL\n"
                             "WBE all\nWBL\n"
                             "BC all\nBL\n"
                             "BP\nBL 1\nIBP 1 2 3\nBD\nBX 1\n"));
    // `BP 90` is typed twice; this is the first one, refused while all eight entries are taken.
    // The second succeeds after `BC 2` and shows up as entry 2 in the list.
    EXPECT_EQ(output_of(ex, "BP 90"), "too many break points\n");
    EXPECT_EQ(output_of(ex, "BP 30"), "");
    EXPECT_EQ(output_of(ex, "BE 9"), "invalid index 9\n");
    EXPECT_EQ(output_of(ex, "BD 4"), "break point 4 is null\n");
    // The indexes are handled one by one: 3 and 6 are already disabled when 0 is refused, and the
    // list below shows both as d.
    EXPECT_EQ(output_of(ex, "BD 3 6 0"), "invalid index 0\n");
    EXPECT_EQ(output_of(ex, "BL"),
              "1 e 00000010\n"
              "2 e 00000090\n"
              "3 d 00000030\n"
              "5 e 00000050\n"
              "6 d 00000060\n"
              "7 e 00000070\n"
              "8 e 00000080\n");
    // Without a mask a port breakpoint gets FF. The same port with mask F0 is a separate entry,
    // while the third command equals the first and adds nothing.
    EXPECT_EQ(output_of(ex, "IBL"), "1 e 00000098 000000FF\n2 e 00000098 000000F0\n");
    EXPECT_EQ(output_of(ex, "OBL"), "1 e 00001298 0000FFFF\n");
    EXPECT_EQ(output_of(ex, "WBL"), "1 d 00004001\n");
    // WBL is typed twice with different results, so the second is looked up from the index of `WBE
    // all` onwards.
    size_t after = 0;
    for (size_t i = 0; i < ex.size(); ++i)
        if (ex[i].command == "WBE all") after = i;
    EXPECT_EQ(output_of(ex, "WBL", after), "1 e 00004001\n");
    // The same for BL: its first output still lists seven entries, so the search has to start at
    // `BC all`.
    size_t cleared = 0;
    for (size_t i = 0; i < ex.size(); ++i)
        if (ex[i].command == "BC all") cleared = i;
    EXPECT_EQ(output_of(ex, "BL", cleared), "");
    // BP and BD lack their argument, BL takes none, and IBP takes a port and at most one mask
    // here.
    for (const char* bad : {"BP", "BL 1", "IBP 1 2 3", "BD"})
        EXPECT_EQ(output_of(ex, bad), "invalid parameter number\n") << bad;
    EXPECT_EQ(output_of(ex, "BX 1"), "unknown command BX\n");
}

// Each table's hit report names what happened; the run stops after the
// access (or before the instruction, for an execution breakpoint).
TEST_F(ConsoleFixture, GoStopsAndReportsEachKindOfBreakpoint) {
    // Each run starts where the one before stopped, and each script line clears the previous table
    // first, so one breakpoint is armed at a time. The addresses expected below therefore form a
    // chain round the probe's loop.
    hold_first();
    auto ex =
        exchanges(run_script("WBP 4001\nG\n"
                             "WBC all\nOBP 98\nG\n"
                             "OBC all\nIBP 99\nG\n"
                             "IBC all\nRBP 4000\nG\n"
                             "RBC all\nBP 2345\nG\n"));
    std::vector<std::string> reports;
    for (const Exchange& e : ex)
        if (e.command == "G") reports.push_back(e.output);
    ASSERT_EQ(reports.size(), 5u);
    // For a memory or port access, `done` is the instruction that made it and `next` the one
    // after. For the execution breakpoint at 0x2345, `done` is the jump that led there and the RET
    // at 0x2345 has not run. The ports read 0198 and 0199 because the Z80 puts A, here 01, on the
    // upper address lines; the default mask FF lets the breakpoints on 98 and 99 match all the
    // same.
    struct Expected {
        const char* done;
        const char* report;
        const char* next;
    } expected[] = {
        {"done\t00000008  LD (4001), A\n", "breaked at 0000000B: memory 00004001 was written at 00000008\n",
         "next\t0000000B  OUT (98), A\n"},
        {"done\t0000000B  OUT (98), A\n", "breaked at 0000000D: port 00000198 was written at 0000000B\n",
         "next\t0000000D  IN A, (99)\n"},
        {"done\t0000000D  IN A, (99)\n", "breaked at 0000000F: port 00000199 was read at 0000000D\n",
         "next\t0000000F  CALL 1234\n"},
        // The opcode fetch at 0x0006 reads 0x0006; the operand read is 0x4000.
        {"done\t00000006  LD A, (HL)\n", "breaked at 00000007: memory 00004000 was read at 00000006\n",
         "next\t00000007  INC A\n"},
        {"done\t00001234  JP 2345\n", "breaked at 00002345\n", "next\t00002345  RET\n"},
    };
    for (size_t i = 0; i < reports.size(); ++i) {
        const std::string& r = reports[i];
        EXPECT_EQ(first_line(r), expected[i].done) << i;
        // done line, three register lines, report, next line
        ASSERT_EQ(count_lines(r), 6) << r;
        // The comparison starts at "breaked" and so passes over the register lines, which are
        // counted but not compared.
        EXPECT_EQ(r.substr(r.find("breaked")), std::string(expected[i].report) + expected[i].next) << i;
    }
    // Reporting a hit must also clear it, or the next run would find an old one.
    EXPECT_FALSE(dbg->any_hit());
}

// From 0x0000 to 0x1234 the program passes the enabled breakpoint at 0x0008 and writes 0x4001, yet
// G 1234 stops at neither. Afterwards each entry has its earlier state back: the one at 0x0006,
// disabled by `BD 1`, stays disabled.
TEST_F(ConsoleFixture, GoToAddressUsesOnlyItsBreakpointAndRestoresTheOthers) {
    hold_first();
    auto ex = exchanges(run_script("BP 6\nWBP 4001\nBD 1\nBP 8\nG 1234\nBL\nWBL\nG\n"));
    std::string g = output_of(ex, "G 1234");
    EXPECT_EQ(first_line(g), "done\t0000000F  CALL 1234\n");
    EXPECT_NE(g.find("breaked at 00001234\nnext\t00001234  JP 2345\n"), std::string::npos) << g;
    // 0x1234 is not in the list, so the address given to G leaves no entry behind.
    EXPECT_EQ(output_of(ex, "BL"), "1 d 00000006\n2 e 00000008\n");
    EXPECT_EQ(output_of(ex, "WBL"), "1 e 00004001\n");
    // The next run meets the restored ones again.
    EXPECT_NE(output_of(ex, "G").find("breaked at 00000008\n"), std::string::npos);
}

// An address above 16 bits is kept as typed by BP and does not match a 16-bit PC, while G cuts its
// address to 16 bits before use.
TEST_F(ConsoleFixture, ExecutionAddressesAreCompared16BitWide) {
    hold_first();
    auto ex = exchanges(run_script("BP 12345\nBP 6\nBL\nG\nG\nBC 2\nG 12345\n"));
    EXPECT_EQ(output_of(ex, "BL"), "1 e 00012345\n2 e 00000006\n");
    std::vector<std::string> runs;
    // The exact comparison leaves out `G 12345`, which is checked by its full text further down.
    for (const Exchange& e : ex)
        if (e.command == "G") runs.push_back(e.output);
    ASSERT_EQ(runs.size(), 2u);
    // The second run passes 0x2345 on its way back to 0x0006 without stopping.
    EXPECT_NE(runs[0].find("breaked at 00000006\n"), std::string::npos);
    // The first run went from 0x0000 straight to 0x0006. This one starts there and goes once round
    // the loop, through CALL 1234 and JP 2345.
    EXPECT_NE(runs[1].find("breaked at 00000006\n"), std::string::npos);
    // G masks its address: 0x12345 is 0x2345.
    EXPECT_NE(output_of(ex, "G 12345").find("breaked at 00002345\n"), std::string::npos);
    // Stored as typed, with the program mask.
    EXPECT_EQ(dbg->bp.entries[0].address, 0x12345u);
    // The mask is 16 bits wide although the stored address has 17.
    EXPECT_EQ(dbg->bp.entries[0].mask, 0xFFFFu);
}

TEST_F(ConsoleFixture, TraceCountsStepsAndStopsEarlyAtAHit) {
    hold_first();
    auto ex = exchanges(run_script("T 0\nT %-3\nRBP 4000\nT 5\nT\nT 1 2\n"));
    // With a count of zero or less nothing is executed, and the next instruction is still shown.
    EXPECT_EQ(output_of(ex, "T 0"), "next\t00000000  LD SP, f000\n");
    EXPECT_EQ(output_of(ex, "T %-3"), "next\t00000000  LD SP, f000\n");
    // A step prints its `done` line and three register lines, and the stop adds the report and the
    // next instruction: 3 * 4 + 2 = 14 lines.
    std::string t5 = output_of(ex, "T 5");
    // Three steps: the third read 0x4000.
    EXPECT_EQ(count_lines(t5), 3 * 4 + 2);
    EXPECT_EQ(first_line(t5), "done\t00000000  LD SP, f000\n");
    EXPECT_NE(t5.find("done\t00000003  LD HL, 4000\n"), std::string::npos);
    EXPECT_NE(t5.find("done\t00000006  LD A, (HL)\n"), std::string::npos);
    EXPECT_EQ(t5.substr(t5.find("breaked")),
              "breaked at 00000007: memory 00004000 was read at 00000006\nnext\t00000007  INC A\n");
    std::string t1 = output_of(ex, "T");
    // The trace goes on after the hit. T without a count makes one step, and INC A does not touch
    // 0x4000, so the breakpoint that is still set stays quiet.
    EXPECT_EQ(first_line(t1), "done\t00000007  INC A\n");
    EXPECT_EQ(t1.find("breaked"), std::string::npos);
    EXPECT_EQ(last_line(t1), "next\t00000008  LD (4001), A\n");
    EXPECT_EQ(output_of(ex, "T 1 2"), "invalid parameter number\n");
}

TEST_F(ConsoleFixture, EscapeFromTheWindowStopsGo) {
    hold_first();
    link.escape_pressed = 1;  // pressed before G: does not count
    // The press has to come from another thread because `run_script` does not return before the
    // session has ended.
    std::thread window([this] {
        // Pressed once G runs the machine freely (G drops earlier presses).
        while (!dbg->free_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the loop runs a while
        link.escape_pressed = 1;
    });
    auto ex = exchanges(run_script("G\nR\n"));
    // A `std::thread` that is still joinable when destroyed ends the whole program, so the join
    // comes before the fixture's members are used for the checks.
    window.join();
    std::string g = output_of(ex, "G");
    // The stopping address depends on timing, so the pattern accepts any 16-bit address but
    // insists on the reason and the next line.
    EXPECT_TRUE(std::regex_search(g, std::regex("\nbreaked at 0000[0-9A-F]{4}: esc key was pressed\nnext\t"))) << g;
    // The earlier press was dropped, so the machine ran into the loop's write.
    EXPECT_GT(ram->bytes[0x4001], 0);
}

TEST_F(ConsoleFixture, RegistersShowAndSet) {
    hold_first();
    // Register names are accepted in lower case, and a 16-bit register keeps the low 16 bits of
    // the value: 12345 becomes 2345. R takes either no argument or both a name and a value, so `R
    // PC` is refused.
    auto ex = exchanges(run_script("R PC 100\nR hl 12345\nR\nR QQ 1\nR PC\n"));
    std::string r = output_of(ex, "R");
    EXPECT_EQ(count_lines(r), 3);
    EXPECT_NE(r.find("HL = 2345"), std::string::npos);
    EXPECT_NE(r.find("PC = 0100\n"), std::string::npos);
    EXPECT_EQ(output_of(ex, "R QQ 1"), "unknown register QQ\n");
    EXPECT_EQ(output_of(ex, "R PC"), "invalid parameter number\n");
}

TEST_F(ConsoleFixture, ResetAndKeyCommands) {
    hold_first();
    // Taken before the script, since the count may not be zero by now; the check below looks at
    // the difference.
    int resets = ports->resets;
    auto ex =
        exchanges(run_script("T 2\n! reset cpu\nR\n! reset all\n! RESET\n! reset bus\n! reset cpu now\n"
                             "! key 41\n! key 42 1\n! key 43 %3000\n! key 44 %-5\n! key 1FF 8\n! key\n! jump\n!\n"));
    EXPECT_EQ(output_of(ex, "! reset cpu"), "");
    // `T 2` had moved PC to 0x0006, so the 0000 here comes from the reset.
    EXPECT_NE(output_of(ex, "R").find("PC = 0000\n"), std::string::npos);
    EXPECT_EQ(output_of(ex, "! reset all"), "");
    EXPECT_EQ(output_of(ex, "! RESET"), "");
    EXPECT_EQ(ports->resets, resets + 2);  // the machine resets, not the CPU-only one
    EXPECT_EQ(output_of(ex, "! reset bus"), "unknown device bus\n");
    EXPECT_EQ(output_of(ex, "! reset cpu now"), "invalid parameter number\n");
    // The value is a number of frames at 60 per second, msec * 60 / 1000: without a time, 100 ms
    // gives 6, and %3000 gives 180, which is cut to 0x7F.
    EXPECT_EQ(input.key_value(0x41), 6);     // 100 ms
    EXPECT_EQ(input.key_value(0x42), 1);     // 1 ms rounds to 0, at least 1
    EXPECT_EQ(input.key_value(0x43), 0x7F);  // 180 frames do not fit below the held bit
    EXPECT_EQ(input.key_value(0x44), 1);
    EXPECT_EQ(input.key_value(0xFF), 1);  // code AND 0xFF; 8 ms is half a frame
    EXPECT_EQ(output_of(ex, "! key"), "invalid parameter number\n");
    EXPECT_EQ(output_of(ex, "! jump"), "unknown command ! jump\n");
    EXPECT_EQ(output_of(ex, "!"), "invalid parameter number\n");
}

TEST_F(ConsoleFixture, NameLoadAndWriteFiles) {
    hold_first();
    const std::string dir = host.program_dir;
    // Files left by an earlier run would spoil the test: one would let the "can't open" case
    // succeed, the other could hide a W that writes nothing.
    std::remove((dir + "console_missing.bin").c_str());
    std::remove((dir + "console test image.bin").c_str());
    auto ex =
        exchanges(run_script("E 100 DE AD BE EF\n"
                             "N \"console test image.bin\"\n"
                             "W 100 103\n"
                             "L 200 2FF\n"
                             "L 210 211\n"
                             "D 200 213\n"
                             "N z80\n"  // a folder of the build
                             "L 2 3\n"
                             "N console_missing.bin\n"
                             "L 0 1\n"
                             "N\nN a b\nN \"open\n"));
    std::ifstream f(dir + "console test image.bin", std::ios::binary);
    // The extra parentheses round the first argument are needed; without them C++ reads this line
    // as the declaration of a function.
    std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The end address of W is included: 100 to 103 writes four bytes.
    EXPECT_EQ(content, "\xDE\xAD\xBE\xEF");
    // The file ends before 0x2FF; the second load stops at its end address.
    EXPECT_EQ(output_of(ex, "D 200 213"),
              dump_line(0x200, 0, {0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "................") +
                  dump_line(0x210, 0, {0xDE, 0xAD, 0, 0}, "...."));
    EXPECT_EQ(output_of(ex, "L 0 1"), "can't open console_missing.bin\n");
    EXPECT_EQ(output_of(ex, "L 2 3"), "can't open z80\n");
    EXPECT_EQ(output_of(ex, "N"), "invalid parameter number\n");
    EXPECT_EQ(output_of(ex, "N a b"), "invalid parameter number\n");
    EXPECT_EQ(output_of(ex, "N \"open"), "invalid parameter\n");
    // The three refused N commands at the end of the script leave the last accepted name in place.
    EXPECT_STREQ(dbg->file_name, "console_missing.bin");
    std::remove((dir + "console test image.bin").c_str());
}

TEST_F(ConsoleFixture, UnassembleAndSearch) {
    hold_first();
    auto ex = exchanges(run_script("U 0 7\n\nU 0 FFFF\nU 5 4\nS 0 FF 32 01 40\nS 0 20 FF\nS 10 5 0\nS 0 1\n"));
    // The end address is included and applies to where an instruction starts: the one at 0x0007 is
    // still listed.
    EXPECT_EQ(output_of(ex, "U 0 7"),
              "00000000  LD SP, f000\n"
              "00000003  LD HL, 4000\n"
              "00000006  LD A, (HL)\n"
              "00000007  INC A\n");
    ASSERT_GE(ex.size(), 3u);
    // Enter repeats U without its range, so the listing goes on at 0x0008 instead of showing 0 to
    // 7 again.
    EXPECT_EQ(ex[2].command, "U");  // Enter continues with 16 lines
    EXPECT_EQ(count_lines(ex[2].output), 16);
    EXPECT_EQ(first_line(ex[2].output), "00000008  LD (4001), A\n");
    // To the last address and no further: the listing stops where it wraps.
    std::string all = output_of(ex, "U 0 FFFF");
    EXPECT_EQ(last_line(all), "0000FFFF  NOP\n");
    // The operands are two bytes each for LD SP, LD HL, LD (4001), CALL and JP, and one each for
    // OUT, IN and JR: 10 + 3 = 13. A change to the probe program changes this number.
    EXPECT_EQ(count_lines(all), 0x10000 - 13);  // 13 bytes are operands
    // Unlike D, an end below the start gives an empty listing; S behaves the same way with `S 10 5
    // 0`.
    EXPECT_EQ(output_of(ex, "U 5 4"), "");
    EXPECT_EQ(output_of(ex, "S 0 FF 32 01 40"), "00000008\n");
    EXPECT_EQ(output_of(ex, "S 0 20 FF"), "");
    EXPECT_EQ(output_of(ex, "S 10 5 0"), "");
    EXPECT_EQ(output_of(ex, "S 0 1"), "invalid parameter number\n");
}

TEST_F(ConsoleFixture, PortCommands) {
    hold_first();
    auto ex = exchanges(run_script("I 99\nIW 99\nID 10\nO 98 141\nOW 98 1234\nOD 50 11223344\nOB 1298 5\nI\nO 1\n"));
    // The test ports answer with the port number plus one. Wider reads take the ports that follow,
    // lowest byte first: 99 and 9A give 9A and 9B, printed as 9B9A.
    EXPECT_EQ(output_of(ex, "I 99"), "9A\n");
    EXPECT_EQ(output_of(ex, "IW 99"), "9B9A\n");
    EXPECT_EQ(output_of(ex, "ID 10"), "14131211\n");
    using W = std::pair<uint32_t, uint32_t>;
    // The comparison covers the order as well as the values. `O 98 141` sends the low byte 41, and
    // the wider forms send one byte per port, the lowest byte to the lowest port.
    EXPECT_EQ(ports->writes, (std::vector<W>{{0x98, 0x41},
                                             {0x98, 0x34},
                                             {0x99, 0x12},
                                             {0x50, 0x44},
                                             {0x51, 0x33},
                                             {0x52, 0x22},
                                             {0x53, 0x11},
                                             {0x1298, 5}}));  // ports go to the bus unmasked
    EXPECT_EQ(output_of(ex, "I"), "invalid parameter number\n");
    EXPECT_EQ(output_of(ex, "O 1"), "invalid parameter number\n");
}

TEST_F(ConsoleFixture, HelpUnknownCommandsAndLineLimits) {
    hold_first();
    // 256 characters are a line; one more refuses it whole, never cut.
    const std::string longest = "H 1 " + std::string(251, ' ') + "5", too_long = "H 2 " + std::string(252, ' ') + "5";
    // 4 + 251 + 1 characters make 256 and 4 + 252 + 1 make 257, so the two lines sit on either
    // side of the limit. The spaces between the values also show that a long gap still separates
    // just two arguments.
    auto ex = exchanges(run_script("?\nxyz 1\nD 1 2 3\n" + longest + "\n" + too_long +
                                   "\n   H 2 1\nH 3 1\r\nh 4 1\nH 100000000 1\nH 0000000001 %4294967296\n"
                                   "H 000000001 %4294967295\nBP 1 A==100000000\nBL\n"));
    // The help is compared character for character, so a change to any command's text has to be
    // made here too.
    EXPECT_EQ(output_of(ex, "?"),
              "D [<range>] - dump memory\n"
              "E[{B,W,D}] <address> <list> - edit memory (byte,word,dword)\n"
              "EA <address> \"<value>\" - edit memory (ascii)\n"
              "I[{B,W,D}] <port> - input port (byte,word,dword)\n"
              "O[{B,W,D}] <port> <value> - output port (byte,word,dword)\n"
              "R - show register(s)\n"
              "R <reg> <value> - edit register\n"
              "S <range> <list> - search\n"
              "U [<range>] - unassemble\n"
              "H <value> <value> - hexadd\n"
              "N <filename> - name\n"
              "L <range> - load file\n"
              "W <range> - write file\n"
              "BP <address> - set breakpoint\n"
              "{R,W}BP <address> - set breakpoint (break at memory access)\n"
              "{I,O}BP <port> [<mask>] - set breakpoint (break at i/o access)\n"
              "[{R,W,I,O}]B{C,D,E} {all,<list>} - clear/disable/enable breakpoint(s)\n"
              "[{R,W,I,O}]BL - list breakpoint(s)\n"
              "G - go (press esc key to break)\n"
              "G <address> - go and break at address\n"
              "T [<count>] - trace\n"
              "Q - quit\n"
              "! reset [cpu] - reset\n"
              "! key <code> [<msec>] - press key\n"
              "[{R,W,I,O}]BP <address> [<mask>] <condition> - break only when the condition holds\n"
              "P [<count>] - step over call, rst, djnz back, repeating block instruction\n"
              "UP - run until the current routine returns\n"
              "TRACE <filename> - write every executed instruction to the file\n"
              "TRACE OFF - stop writing the trace\n"
              "SYM <filename> - load symbols\n"
              "SYM [-] - count / forget the symbols\n"
              "<value> - hexa, decimal(%d), ascii('a')\n"
              "<value> - <symbol>, <symbol>+<value>, <symbol>-<value>\n"
              "<condition> - <operand> {==,!=,<,<=,>,>=} <operand>, joined with && || ( )\n"
              "<operand> - register, flag ZF CF SF PF HF NF, <value>, (<operand>) byte, w(<operand>) word,\n"
              "            VAL (the value accessed), operands joined with + -\n");
    EXPECT_EQ(output_of(ex, "xyz 1"), "unknown command xyz\n");
    EXPECT_EQ(output_of(ex, "D 1 2 3"), "invalid parameter number\n");
    EXPECT_EQ(output_of(ex, longest), "00000006  FFFFFFFC\n");
    // The session shows the first 256 characters of the refused line, so the lookup uses the same
    // cut.
    EXPECT_EQ(output_of(ex, too_long.substr(0, 256)), "line too long (at most 256 characters)\n");
    // Values that do not fit in 32 bits are refused, never wrapped; leading
    // zeros do not count.
    EXPECT_EQ(output_of(ex, "H 100000000 1"), "value 100000000 does not fit in 32 bits\n");
    EXPECT_EQ(output_of(ex, "H 0000000001 %4294967296"), "value %4294967296 does not fit in 32 bits\n");
    // %4294967295 is FFFFFFFF, the largest value that fits: 1 + FFFFFFFF wraps to 0 and 1 -
    // FFFFFFFF to 2. The limit applies to the typed values, not to the results.
    EXPECT_EQ(output_of(ex, "H 000000001 %4294967295"), "00000000  00000002\n");
    EXPECT_EQ(output_of(ex, "BP 1 A==100000000"), "invalid condition\n");
    // The refused condition must not leave a breakpoint without one behind.
    EXPECT_EQ(output_of(ex, "BL"), "");
    EXPECT_EQ(output_of(ex, "H 2 1"), "00000003  00000001\n");  // leading spaces are not taken
    EXPECT_EQ(output_of(ex, "H 3 1"), "00000004  00000002\n");
    // CR LF is one line end, not a line and an Enter.
    size_t i = 0;
    while (i < ex.size() && ex[i].command != "H 3 1") ++i;
    // Covers the case where the loop found nothing, and keeps the index in the next line inside
    // the vector.
    ASSERT_LT(i + 1, ex.size());
    EXPECT_EQ(ex[i + 1].command, "h 4 1");
}

// The host's quit request ends the console wherever it waits.
TEST_F(ConsoleFixture, ALastLineWithoutALineBreakRunsBeforeTheEnd) {
    hold_first();
    // The D has no line break after it, so the end of the input is what completes the line.
    auto ex = exchanges(run_script("E 300 5A\nD 300 300"));
    EXPECT_EQ(output_of(ex, "D 300 300"), dump_line(0x300, 0, {0x5A}, "Z"));
    EXPECT_TRUE(link.close_posted.load()) << "the end of the input still counts as Q";
}

TEST_F(ConsoleFixture, QuitRequestEndsTheSession) {
    // The empty script leaves the console waiting for a line; "G\n" has it running the machine
    // when the request arrives.
    for (const char* script : {"", "G\n"}) {
        SCOPED_TRACE(script);
        hold_first();
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        // Both passes share one fixture, and the first leaves `quit_request` at 1, which would end
        // the second before it began.
        link.quit_request = 0;
        link.close_posted = 0;
        // The console reads `in[0]` and writes `out[1]`. The test keeps `in[1]` open until the
        // end, because the end of the input would count as Q and post a close of its own.
        link.channel = std::make_unique<ConsoleChannel>(ConsoleChannel::Kind::lines, in[0], out[1], false);
        run_console([&] {
            // Writing an empty script would return 0 and fail the assertion.
            if (*script) {
                ASSERT_GT(write(in[1], script, std::strlen(script)), 0);
            }
            // Gives the console time to reach the wait or the free run that the request is meant
            // to interrupt.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            link.quit_request = 1;
        });
        EXPECT_EQ(link.close_posted.load(), 0);  // the host closes it; nothing to post
        EXPECT_EQ(dbg->console_attached.load(), 0);
        EXPECT_EQ(dbg->cpu_held.load(), 0);
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    }
}
