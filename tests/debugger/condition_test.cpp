// Breakpoint conditions and symbol files, without a processor.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "debugger/condition.h"
#include "debugger/symbols.h"

namespace {

// Registers A (0), B (1), HL (2) and flag ZF (3); symbol "buffer".
struct Names : ConditionNames {
    bool register_id(std::string_view name, uint32_t* id) const override {
        // Spellings are looked up exactly: A and HL are listed in both cases, B and ZF in capitals
        // alone. The map is keyed by std::string, so the string_view has to be copied into one for
        // find().
        static const std::map<std::string, uint32_t> ids = {{"A", 0},  {"a", 0},  {"B", 1},
                                                            {"HL", 2}, {"hl", 2}, {"ZF", 3}};
        auto it = ids.find(std::string(name));
        if (it == ids.end()) return false;
        *id = it->second;
        return true;
    }
    bool symbol(std::string_view name, uint32_t* value) const override {
        if (name != "buffer") return false;
        *value = 0x4000;
        return true;
    }
};

// Register values are indexed by the ids that Names hands out, so the two must stay in step. HL
// holds 0x4001, the middle of the three bytes the first test stores: (HL) reads 22 and (hl-1)
// reads 11.
struct Machine : ConditionMachine {
    uint32_t regs[4] = {0x3E, 0x02, 0x4001, 1};
    uint8_t memory[0x10000] = {};
    uint32_t read_register(uint32_t id) override { return regs[id]; }
    // The mask keeps the index inside the 64 KiB array, so 0x10000 reads address 0.
    uint32_t read_memory(uint32_t a) override { return memory[a & 0xFFFF]; }
};

}  // namespace

TEST(Condition, ParsesAndEvaluates) {
    Machine m;
    m.memory[0x4000] = 0x11;
    m.memory[0x4001] = 0x22;
    m.memory[0x4002] = 0x33;
    // Numbers are hexadecimal unless marked with %. w() reads a little-endian word: 11 at 0x4000
    // and 22 at 0x4001 give 2211. A segment counts 16 bytes, so 400:1 is 0x4000 + 1 = 0x4001, the
    // value of HL.
    struct Case {
        const char* text;
        bool holds;
    } cases[] = {
        {"A==3E", true},
        {"a == 3e", true},
        {"A!=3E", false},
        {"B<3", true},
        {"B<=2", true},
        {"B>2", false},
        {"B>=%2", true},
        {"ZF==1", true},
        {"(HL)==22", true},
        {"(hl-1)==11", true},
        {"(buffer+2)==33", true},
        {"w(buffer)==2211", true},
        {"w(HL) == 3322", true},
        {"HL==buffer+1", true},
        {"A=='>'", true},           // 0x3E
        {"HL==400:1", true},        // seg:off
        {"A==00000000003E", true},  // leading zeros are no digits too many
        // && binds tighter than ||; a group in parentheses changes that.
        {"B==0 && A==0 || ZF==1", true},
        {"B==0 && (A==0 || ZF==1)", false},
        {"((HL)==22)", true},
        {"(A==3E) && ((HL)==22 || B==9)", true},
        {"VAL==7", true},
        {"VAL+1==8 && VAL<8", true},
    };
    Names names;
    for (const Case& c : cases) {
        Condition cond;
        ASSERT_TRUE(parse_condition(c.text, names, true, &cond)) << c.text;
        // The 7 is what VAL stands for in the last two rows; the true passed to parse_condition is
        // what lets VAL parse.
        EXPECT_EQ(condition_holds(cond, m, 7), c.holds) << c.text;
        EXPECT_STREQ(cond.text, c.text);
    }
}

TEST(Condition, MalformedTextIsRefused) {
    Names names;
    // The first two oversized values are both 2^32, one above the largest that fits; the third has
    // a nine-digit offset.
    for (const char* text : {"", "A", "A=1", "A==", "==1", "A==1 &&", "(A==1", "A==1)", "A==1 & B==2", "Q==1", "w(A==1",
                             "A==(1", "A==1 B==2", "12zz==1", "A===1", "VAL==1",
                             // Values that do not fit in 32 bits are refused, not wrapped.
                             "A==100000000", "A==%4294967296", "HL==1:FFFFFFFFF"}) {
        Condition cond;
        // VAL only where the breakpoint sees an access.
        EXPECT_FALSE(parse_condition(text, names, false, &cond)) << text;
        EXPECT_TRUE(cond.empty()) << text;
    }
    Condition empty;
    Machine m;
    // A default-constructed condition is empty and holds, so a refused text, which also leaves its
    // condition empty, must be told apart by the result of parse_condition.
    EXPECT_TRUE(condition_holds(empty, m, 0));
}

TEST(Symbols, LineForms) {
    // A bare number is hexadecimal, as with $, #, 0x or a trailing h, while % marks decimal: %100
    // is 100, not 0x100. Blank and comment lines are accepted with an empty name.
    struct Case {
        const char* line;
        bool ok;
        const char* name;
        uint32_t value;
    } cases[] = {
        {"loop:\tequ $0006", true, "loop", 0x0006},
        {"Work equ 1234h", true, "Work", 0x1234},
        {"counter = 0x1234", true, "counter", 0x1234},
        {"after: 1234", true, "after", 0x1234},
        {"  spaced:   EQU   #BEEF   ; comment", true, "spaced", 0xBEEF},
        {"dec = %100\r", true, "dec", 100},
        {"_x.y?@: equ $ffffffff", true, "_x.y?@", 0xFFFFFFFF},
        {"", true, "", 0},
        {"   ; only a comment", true, "", 0},
        {"name 1234", false, "", 0},
        {"name: equ", false, "", 0},
        {"name: equ $", false, "", 0},
        {"1abc: 12", false, "", 0},
        {"big: equ $123456789", false, "", 0},
        {"bad: equ 12g", false, "", 0},
        {"two: equ 1 2", false, "", 0},
    };
    for (const Case& c : cases) {
        // Starts as "?" so that the blank-line rows pass only if parse_line itself empties the
        // name.
        std::string name = "?";
        uint32_t value = 0;
        EXPECT_EQ(SymbolTable::parse_line(c.line, &name, &value), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(name, c.name) << c.line;
        // A line without a name defines nothing, so its value is not compared.
        if (*c.name) {
            EXPECT_EQ(value, c.value) << c.line;
        }
    }
}

TEST(Symbols, NamesIgnoreCaseAndARedefinitionMoves) {
    SymbolTable t;
    t.add("Loop", 6);
    t.add("start", 0);
    t.add("entry", 0);
    uint32_t v = 0;
    EXPECT_TRUE(t.find("LOOP", &v));
    EXPECT_EQ(v, 6u);
    EXPECT_EQ(t.name_at(0), "start");  // the first name defined for an address
    EXPECT_EQ(t.names_at(0), (std::vector<std::string>{"start", "entry"}));
    // Matches "Loop" despite the case, so the entry moves from 6 to 8 and takes the new spelling.
    // The size stays 3 and address 6 is left without a name.
    t.add("loop", 8);
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(t.name_at(6), "");
    EXPECT_EQ(t.name_at(8), "loop");
    t.clear();
    EXPECT_FALSE(t.find("start", &v));
}
