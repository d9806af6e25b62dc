// The console's symbols, conditional breakpoints, step over, run to return
// and trace file, scripted through a pipe against the debug probe program
// and its label file.
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/console_z80.h"
#include "console_fixture.h"
#include "file_limit.h"

namespace {

int count_lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

std::string last_line(const std::string& s) {
    size_t start = s.rfind('\n', s.size() - 2);
    return s.substr(start == std::string::npos ? 0 : start + 1);
}

std::vector<std::string> file_lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
}

// The outputs of every command echoed as `command`, in order.
std::vector<std::string> outputs_of(const std::vector<Exchange>& ex, const std::string& command) {
    std::vector<std::string> out;
    for (const Exchange& e : ex)
        if (e.command == command) out.push_back(e.output);
    return out;
}

// The label file is written next to the program, under the build directory
// that is the console's data directory.
const char* const load_labels = "SYM z80/debug_probe.lbl\n";

struct DebugProbe : ConsoleFixture {
    DebugProbe() {
        EXPECT_GT(load_program("debug_probe"), 0x40u) << "debug_probe.bin missing";
        hold_first();
    }
    std::vector<Exchange> session(const std::string& script) { return exchanges(run_script(load_labels + script)); }
    std::string path(const std::string& name) const { return host.program_dir + name; }
};

}  // namespace

TEST_F(DebugProbe, SymbolFileIsReportedAndCounted) {
    {
        std::ofstream f(path("console_forms.sym"));
        f << "alpha: equ $0010\n; a comment\nnot a symbol\nBeta equ 20h\ngamma = 0x30\n\ndelta: 40\n";
    }
    auto ex = exchanges(run_script(
        "SYM console_forms.sym\nSYM\nH ALPHA beta\nH gamma+2 delta-1\nH alphax 0\nSYM -\nSYM\nSYM console_none.sym\n"
        "SYM a b\nSYM /dev/zero\n"));
    EXPECT_EQ(output_of(ex, "SYM console_forms.sym"), "console_forms.sym: line 3 is not a symbol\n4 symbols loaded\n");
    EXPECT_EQ(output_of(ex, "SYM"), "4 symbols\n");
    EXPECT_EQ(output_of(ex, "H ALPHA beta"), "00000030  FFFFFFF0\n");  // names without regard to case
    EXPECT_EQ(output_of(ex, "H gamma+2 delta-1"), "00000071  FFFFFFF3\n");
    EXPECT_EQ(output_of(ex, "H alphax 0"), "0000000A  0000000A\n");  // no such symbol: the value syntax reads "a"
    EXPECT_EQ(outputs_of(ex, "SYM").back(), "0 symbols\n");
    EXPECT_EQ(output_of(ex, "SYM console_none.sym"), "can't open console_none.sym\n");
    EXPECT_EQ(output_of(ex, "SYM a b"), "invalid parameter number\n");
    // A device is no symbol file (and would never end).
    EXPECT_EQ(output_of(ex, "SYM /dev/zero"), "can't open /dev/zero (not a regular file)\n");
    std::remove(path("console_forms.sym").c_str());
}

TEST_F(DebugProbe, SymbolsNameAddressesAndListings) {
    auto ex = session("U start 3\nU outer inner+2\nBP inner\nBL\nG\nD counter counter\nE counter 7\nG after\n");
    EXPECT_EQ(output_of(ex, "SYM z80/debug_probe.lbl"), "11 symbols loaded\n");
    // Attach printed the plain lines; the listings name labels and operands.
    EXPECT_EQ(output_of(ex, "U start 3"), "start:\n00000000  LD SP, stack\n00000003  JP main\n");
    EXPECT_EQ(output_of(ex, "U outer inner+2"),
              "outer:\n00000031  CALL inner\n00000034  RET\ninner:\n00000035  LD A, 42\n00000037  RET\n");
    EXPECT_EQ(output_of(ex, "BL"), "1 e 00000035\n");
    std::string g = output_of(ex, "G");
    EXPECT_EQ(g.substr(0, g.find('\n') + 1), "done\t00000031  outer: CALL inner\n");
    EXPECT_EQ(g.substr(g.find("breaked")), "breaked at 00000035\nnext\t00000035  inner: LD A, 42\n");
    EXPECT_EQ(output_of(ex, "D counter counter").substr(0, 12), "00000040  00");
    EXPECT_EQ(ram->bytes[0x40], 8);  // 7, and one more round
    EXPECT_NE(output_of(ex, "G after").find("breaked at 0000002F\nnext\t0000002F  after: JR main\n"),
              std::string::npos);
}

// Each kind of breakpoint with a condition stops only once it holds.
TEST_F(DebugProbe, ConditionalBreakpointsOfEachKind) {
    struct Case {
        const char* set;
        const char* report;
        uint8_t counter;  // the counter when it stopped
    } cases[] = {
        {"BP after (counter)==3", "breaked at 0000002F\n", 3},
        {"BP after w(counter-1)==0504", "breaked at 0000002F\n", 5},  // the last byte copied, then the counter
        {"WBP counter VAL==2", "breaked at 0000002B: memory 00000040 was written at 00000028\n", 2},
        {"RBP counter VAL==1 && A!=0", "breaked at 00000027: memory 00000040 was read at 00000024\n", 1},
        {"OBP 98 VAL==5", "breaked at 0000002D: port 00000598 was written at 0000002B\n", 5},
        // A before the IN is the counter, and on the high half of the port.
        {"IBP 99 FF A==4", "breaked at 0000002F: port 00000499 was read at 0000002D\n", 4},
        {"IBP 99 A == 6", "breaked at 0000002F: port 00000699 was read at 0000002D\n", 6},
        {"BP count (B==1 || B==9) && E>40", "breaked at 0000001E\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        load_program("debug_probe");
        cpu->reset_device();
        for (char t : std::string("BRWIO")) dbg->table_for(t)->clear();
        hold_first();
        auto ex = session(std::string(c.set) + "\nG\nR\n");
        EXPECT_EQ(output_of(ex, c.set), "");
        std::string g = output_of(ex, "G");
        ASSERT_NE(g.find("breaked"), std::string::npos) << g;
        EXPECT_EQ(g.substr(g.find("breaked"), g.find("next") - g.find("breaked")), c.report);
        EXPECT_EQ(ram->bytes[0x40], c.counter);
        if (c.counter == 0) {
            EXPECT_NE(output_of(ex, "R").find("BC = 0101"), std::string::npos);
        }
    }
}

TEST_F(DebugProbe, ConditionsAreListedAndBadOnesSetNothing) {
    auto ex = session(
        "BP after (counter)==3\nBP 10 A==\nBP 10 VAL==1\nWBP 10 (A==1\nRBP 10 Q==1\nBP 10 A=1\nBP 10 20\n"
        "IBP 99 FF A==4\nOBP 98 VAL == 'a'\nBL\nIBL\nOBL\nRBL\nBC 1\nBP 12 B==0\nBL\nBP after\nBL\n");
    for (const char* bad : {"BP 10 A==", "BP 10 VAL==1", "WBP 10 (A==1", "RBP 10 Q==1", "BP 10 A=1"})
        EXPECT_EQ(output_of(ex, bad), "invalid condition\n") << bad;
    EXPECT_EQ(output_of(ex, "BP 10 20"), "invalid parameter number\n");
    EXPECT_EQ(output_of(ex, "BL"), "1 e 0000002F (counter)==3\n");
    EXPECT_EQ(output_of(ex, "IBL"), "1 e 00000099 000000FF A==4\n");
    EXPECT_EQ(output_of(ex, "OBL"), "1 e 00000098 000000FF VAL == 'a'\n");
    EXPECT_EQ(output_of(ex, "RBL"), "");
    // A cleared entry forgets its condition; setting an address again sets
    // its condition anew.
    auto lists = outputs_of(ex, "BL");
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[1], "1 e 00000012 B==0\n");
    EXPECT_EQ(lists[2], "1 e 00000012 B==0\n2 e 0000002F\n");
}

TEST_F(DebugProbe, StepOverCallRstDjnzAndBlockInstructions) {
    auto ex = session("G 19\nP\nP\nP 2\nP\nP\nBP inner\nG count\nP\nP\nP 4\n");
    auto steps = outputs_of(ex, "P");
    ASSERT_EQ(steps.size(), 6u);
    // The stepped-over instruction is the one done; the next line follows it.
    struct Expected {
        const char* done;
        const char* next;
    } expected[] = {
        {"done\t00000019  LDIR\n", "next\t0000001B  RST 1\n"},
        {"done\t0000001B  RST 1\n", "next\t0000001C  LD B,  3\n"},
        {"done\t0000001F  DJNZ count\n", "next\t00000021  CALL outer\n"},
        {"done\t00000021  CALL outer\n", "next\t00000024  LD A, (counter)\n"},
        {"done\t0000001E  count: INC E\n", "next\t0000001F  DJNZ count\n"},  // a plain step
        {"done\t0000001F  DJNZ count\n", "next\t00000021  CALL outer\n"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].substr(0, steps[i].find('\n') + 1), expected[i].done) << i;
        EXPECT_EQ(count_lines(steps[i]), 5) << steps[i];  // done, registers, next
        EXPECT_EQ(last_line(steps[i]), expected[i].next) << i;
    }
    // The four bytes were copied, the RST routine counted in C.
    EXPECT_EQ(std::vector<uint8_t>(ram->bytes + 0x3C, ram->bytes + 0x40), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_NE(steps[1].find("BC = 0001"), std::string::npos);
    // P 2 from LD B,3: two plain steps.
    std::string two = output_of(ex, "P 2");
    EXPECT_EQ(count_lines(two), 2 * 4 + 1);
    EXPECT_EQ(last_line(two), "next\t0000001F  DJNZ count\n");
    // Over a call that meets a breakpoint: it stops there, and the count ends.
    std::string four = output_of(ex, "P 4");
    EXPECT_EQ(four.substr(0, four.find('\n') + 1), "done\t00000021  CALL outer\n");
    ASSERT_NE(four.find("breaked"), std::string::npos) << four;
    EXPECT_EQ(four.substr(four.find("breaked")), "breaked at 00000035\nnext\t00000035  inner: LD A, 42\n");
    EXPECT_EQ(count_lines(four), 6);
}

TEST_F(DebugProbe, UpRunsUntilTheRoutineReturns) {
    auto ex = session("BP inner\nG\nBC all\nUP\nUP\nUP 1\n");
    auto ups = outputs_of(ex, "UP");
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].substr(0, ups[0].find('\n') + 1), "done\t00000037  RET\n");
    EXPECT_EQ(last_line(ups[0]), "next\t00000034  RET\n");  // back in outer
    EXPECT_EQ(ups[0].find("breaked"), std::string::npos);
    EXPECT_EQ(ups[0].substr(ups[0].find("SP = "), 9), "SP = EFFE");
    EXPECT_EQ(ups[1].substr(0, ups[1].find('\n') + 1), "done\t00000034  RET\n");
    EXPECT_EQ(last_line(ups[1]), "next\t00000024  LD A, (counter)\n");  // back in main
    EXPECT_EQ(output_of(ex, "UP 1"), "invalid parameter number\n");
}

TEST_F(DebugProbe, TraceWritesALinePerInstruction) {
    const std::string file = path("console_trace.txt");
    std::remove(file.c_str());
    auto ex = session("TRACE console_trace.txt\nTRACE\nT 5\nG inner\nTRACE off\nTRACE\nT\n");
    EXPECT_EQ(output_of(ex, "TRACE console_trace.txt"), "");
    EXPECT_EQ(output_of(ex, "TRACE"), "trace to " + file + "\n");
    EXPECT_EQ(outputs_of(ex, "TRACE").back(), "trace off\n");
    auto lines = file_lines(file);
    // T 5; then LDIR four times, RST, INC C, RET, LD B, three rounds of INC E
    // and DJNZ, two calls: the step after TRACE OFF is not in it.
    ASSERT_EQ(lines.size(), 5u + 16u);
    EXPECT_EQ(lines[0],
              "0000  start         31 00 F0     LD SP, stack          "
              "AF=0040 BC=0000 DE=0000 HL=0000 IX=FFFF IY=FFFF SP=F000");
    EXPECT_EQ(lines[5],
              "0019                ED B0        LDIR                  "
              "AF=0044 BC=0003 DE=003D HL=0039 IX=FFFF IY=FFFF SP=F000");
    EXPECT_EQ(lines.back().substr(0, 44), "0031  outer         CD 35 00     CALL inner ");
    std::regex shape(
        "[0-9A-F]{4}  .{12}  .{11}  .{20}  AF=[0-9A-F]{4} BC=[0-9A-F]{4} DE=[0-9A-F]{4} "
        "HL=[0-9A-F]{4} IX=[0-9A-F]{4} IY=[0-9A-F]{4} SP=[0-9A-F]{4}");
    for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, shape)) << l;
    std::remove(file.c_str());
}

TEST_F(DebugProbe, TraceWriteErrorsAreReportedOnce) {
    // A file that cannot grow stands for a full disk; a FIFO (no reader) and
    // a device take no trace, and never hold the console.
    const std::string file = path("console_trace_full.txt"), fifo = path("console_trace.fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::vector<Exchange> ex;
    {
        FileSizeLimit full(0);
        ex = exchanges(run_script("TRACE " + file + "\nT 3\nT\nTRACE\nTRACE /no/such/dir/trace.txt\nTRACE " + fifo +
                                  "\nTRACE /dev/null\n"));
    }
    std::remove(file.c_str());
    std::remove(fifo.c_str());
    std::string t3 = output_of(ex, "T 3");
    EXPECT_EQ(last_line(t3), "trace: can't write " + file + ": File too large\n");
    EXPECT_EQ(output_of(ex, "T").find("trace:"), std::string::npos);
    EXPECT_EQ(output_of(ex, "TRACE"), "trace off\n");
    EXPECT_EQ(output_of(ex, "TRACE /no/such/dir/trace.txt"), "can't open /no/such/dir/trace.txt\n");
    EXPECT_EQ(output_of(ex, "TRACE " + fifo), "can't open " + fifo + " (not a regular file)\n");
    EXPECT_EQ(output_of(ex, "TRACE /dev/null"), "can't open /dev/null (not a regular file)\n");
}

// Conditions read the registers by the names R sets.
TEST(ConsoleZ80, RegisterNamesReadWhatRSets) {
    HostLink host{"/tmp/"};
    DeviceList list;
    Z80& cpu = *new Z80(&host, &list);  // the list owns its devices
    const std::pair<const char*, uint32_t> names[] = {
        {"PC", 0xFFFF}, {"sp", 0xFFFF}, {"AF", 0xFFFF},  {"bc", 0xFFFF},  {"DE", 0xFFFF},  {"hl", 0xFFFF},
        {"IX", 0xFFFF}, {"IY", 0xFFFF}, {"AF'", 0xFFFF}, {"bc'", 0xFFFF}, {"DE'", 0xFFFF}, {"HL'", 0xFFFF},
        {"A", 0xFF},    {"f", 0xFF},    {"B", 0xFF},     {"C", 0xFF},     {"d", 0xFF},     {"E", 0xFF},
        {"H", 0xFF},    {"L", 0xFF},    {"A'", 0xFF},    {"F'", 0xFF},    {"B'", 0xFF},    {"C'", 0xFF},
        {"D'", 0xFF},   {"E'", 0xFF},   {"H'", 0xFF},    {"L'", 0xFF},    {"IXH", 0xFF},   {"XL", 0xFF},
        {"hy", 0xFF},   {"IYL", 0xFF},  {"I", 0xFF},     {"R", 0xFF},
    };
    uint32_t value = 0x1357;
    for (auto [name, width] : names) {
        value = value * 7 + 0x1111;
        ASSERT_TRUE(cpu.dbg_set_reg(name, value)) << name;
        uint32_t id = 0;
        ASSERT_TRUE(z80_register_id(name, &id)) << name;
        EXPECT_EQ(z80_register_value(cpu, id), value & width) << name;
    }
    cpu.AF.b.l = Z80::ZF | Z80::CF | Z80::NF;
    for (auto [flag, set] : {std::pair{"ZF", 1u}, {"cf", 1u}, {"NF", 1u}, {"SF", 0u}, {"PF", 0u}, {"HF", 0u}}) {
        uint32_t id = 0;
        ASSERT_TRUE(z80_register_id(flag, &id)) << flag;
        EXPECT_EQ(z80_register_value(cpu, id), set) << flag;
    }
    uint32_t id = 0;
    EXPECT_FALSE(z80_register_id("QQ", &id));
}
