/*
 * Puts a DEBUGGER in front of a Backend that logs writes and answers reads from the address, so a
 * test sees both whether a breakpoint fired and whether the access went through. Tests fill the
 * tables directly with {address, mask, status}, where status 1 is enabled, -1 disabled and 0
 * empty. A matching access sets hit and hit_address in the table for its kind, and a memory match
 * also requests a hold. Hits outlast later accesses to other tables, so a test that reuses a table
 * clears it first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "debugger/debugger.h"
#include "ground/host_link.h"

namespace {

// Memory and ports that log what reaches them.
struct Backend : DEVICE, MemoryBus, PortBus {
    using DEVICE::DEVICE;
    std::vector<uint32_t> mem_writes, port_writes;

    void mem_write8(uint32_t a, uint32_t) override { mem_writes.push_back(a); }
    uint32_t mem_read8(uint32_t a) override { return a & 0xFF; }
    void port_write8(uint32_t p, uint32_t) override { port_writes.push_back(p); }
    // Returns the high byte of the port, so reading 0x1298 gives 0x12 and shows that the full
    // 16-bit port number was forwarded, not just its low byte.
    uint32_t port_read8(uint32_t p) override { return (p >> 8) & 0xFF; }
};

// Members are initialised in declaration order: host and list must come first because the devices
// take their addresses.
struct DebuggerFixture : ::testing::Test {
    HostLink host;
    DeviceList list;
    DEVICE* null_device = new DEVICE(&host, &list);
    Backend* backend = new Backend(&host, &list);
    DEBUGGER* dbg = new DEBUGGER(&host, &list);
    DebuggerFixture() {
        // One Backend serves as both buses. Both pointers are set before a test body runs, so
        // accesses made through dbg have somewhere to go.
        dbg->forward_memory = backend;
        dbg->forward_io = backend;
    }
};

TEST_F(DebuggerFixture, StartsEmptyWithTheDefaultFileName) {
    EXPECT_STREQ(dbg->file_name, "debug.bin");
    EXPECT_EQ(dbg->console_attached.load(), 0);
    EXPECT_EQ(dbg->free_running.load(), 0);
    EXPECT_EQ(dbg->cpu_held.load(), 0);
    EXPECT_FALSE(dbg->any_hit());
    for (char c : {'B', 'R', 'W', 'I', 'O'})
        for (const BreakpointEntry& e : dbg->table_for(c)->entries) EXPECT_EQ(e.status, 0);
}

TEST_F(DebuggerFixture, TableForCommandLetters) {
    EXPECT_EQ(dbg->table_for('B'), &dbg->bp);
    EXPECT_EQ(dbg->table_for('r'), &dbg->rbp);
    EXPECT_EQ(dbg->table_for('W'), &dbg->wbp);
    EXPECT_EQ(dbg->table_for('i'), &dbg->ibp);
    EXPECT_EQ(dbg->table_for('O'), &dbg->obp);
    EXPECT_EQ(dbg->table_for('X'), nullptr);
    EXPECT_EQ(dbg->table_for(0), nullptr);
}

// A memory entry is compared with the address where the access starts. A 2-byte access at 0x4000
// covers 0x4001 but does not hit an entry there. The mask does not widen the match: {0xFFFFFFFF,
// 0, 1} misses address 0, which a masked comparison would accept.
TEST_F(DebuggerFixture, MemoryMatching) {
    struct {
        const char* name;
        std::vector<BreakpointEntry> entries;
        uint32_t address, width;
        bool hit;
        uint32_t hit_address;
    } cases[] = {
        {"exact", {{0x4000, 0xFFFF, 1}}, 0x4000, 1, true, 0x4000},
        {"other address", {{0x4000, 0xFFFF, 1}}, 0x4001, 1, false, 0},
        {"disabled never matches", {{0x4000, 0xFFFF, -1}}, 0x4000, 1, false, 0},
        {"empty never matches", {{0x0000, 0, 0}}, 0x0000, 1, false, 0},
        {"access starting below the entry", {{0x4001, 0xFFFF, 1}}, 0x4000, 2, false, 0},
        {"entry inside a 4-byte access at it", {{0x4000, 0xFFFF, 1}}, 0x4000, 4, true, 0x4000},
        {"first of two matching entries",
         {{0x5000, 0xFFFF, -1}, {0x4000, 0xFFFF, 1}, {0x4000, 0, 1}},
         0x4000,
         1,
         true,
         0x4000},
        {"top of the range does not wrap", {{0xFFFFFFFF, 0, 1}}, 0x00000000, 4, false, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        dbg->rbp.clear();
        // Lives in the debugger, not in the table, so it is reset separately. Otherwise the hold
        // from "exact" would still be set in "other address" and fail that row.
        dbg->hold_requested = 0;
        for (size_t i = 0; i < c.entries.size(); ++i) dbg->rbp.entries[i] = c.entries[i];
        dbg->check_mem_breakpoints(dbg->rbp, c.address, c.width);
        EXPECT_EQ(dbg->rbp.hit.load() != 0, c.hit);
        // Rows that miss expect 0 here, which also shows that clear() wiped the address left by an
        // earlier hit.
        EXPECT_EQ(dbg->rbp.hit_address.load(), c.hit_address);
        EXPECT_EQ(dbg->hold_requested.load() != 0, c.hit);
    }
}

// Ports are compared under the entry's mask: 0x1298 & 0xFF is 0x98, so entry 1 matches. The
// recorded address is the full port accessed, 0x1298, not the entry's 0x98.
TEST_F(DebuggerFixture, PortMaskMatchRecordsTheAccessedPort) {
    dbg->ibp.entries[0] = {0x77, 0xFF, -1};  // disabled
    dbg->ibp.entries[1] = {0x98, 0xFF, 1};
    dbg->ibp.entries[2] = {0x1298, 0xFFFF, 1};
    EXPECT_EQ(dbg->port_read8(0x1298), 0x12u);
    EXPECT_TRUE(dbg->ibp.hit.load());
    EXPECT_EQ(dbg->ibp.hit_address.load(), 0x1298u);
    EXPECT_FALSE(dbg->obp.hit.load());

    dbg->clear_hits();
    // The low byte equals the disabled entry's 0x77, so a hit here would mean that its status was
    // ignored.
    dbg->port_read8(0x1277);
    EXPECT_FALSE(dbg->ibp.hit.load());
    dbg->port_read8(0x3499);
    EXPECT_FALSE(dbg->ibp.hit.load());

    // A mask keeps only some bits of the entry's port: 98 under F0 matches
    // every port whose bits 4-7 are 9, although 0x1290 itself is not 0x98.
    for (auto& e : dbg->ibp.entries) e.status = -1;
    dbg->ibp.entries[0] = {0x98, 0xF0, 1};
    const std::pair<uint32_t, bool> cases[] = {
        {0x1290, true}, {0x009F, true}, {0x0098, true}, {0x12A0, false}, {0x0088, false}};
    for (const auto& [port, hit] : cases) {
        dbg->clear_hits();
        dbg->port_read8(port);
        EXPECT_EQ(dbg->ibp.hit.load(), hit) << std::hex << port;
        if (hit) {
            EXPECT_EQ(dbg->ibp.hit_address.load(), port);
        }
    }
}

TEST_F(DebuggerFixture, AccessesAreForwardedAlsoWhenTheyHit) {
    dbg->rbp.entries[0] = {0x10, 0xFFFF, 1};
    dbg->wbp.entries[0] = {0x20, 0xFFFF, 1};
    dbg->obp.entries[0] = {0x30, 0xFF, 1};
    // Starts at -1 so that the 0 expected below must have been stored by fetch_opcode.
    int32_t wait = -1;
    EXPECT_EQ(dbg->mem_read8(0x10), 0x10u);
    EXPECT_EQ(dbg->fetch_opcode(0x11, &wait), 0x11u);
    EXPECT_EQ(wait, 0);
    dbg->mem_write8(0x20, 1);
    // Matches the entry for 0x30 by its low byte; the backend must still receive 0x4530 unmasked.
    dbg->port_write8(0x4530, 2);
    EXPECT_EQ(backend->mem_writes, std::vector<uint32_t>{0x20});
    EXPECT_EQ(backend->port_writes, std::vector<uint32_t>{0x4530});
    EXPECT_TRUE(dbg->rbp.hit.load());
    EXPECT_TRUE(dbg->wbp.hit.load());
    EXPECT_TRUE(dbg->obp.hit.load());
    EXPECT_TRUE(dbg->any_hit());
    dbg->clear_hits();
    EXPECT_FALSE(dbg->any_hit());
}

TEST_F(DebuggerFixture, SaveAndRestoreBringBackEveryEntry) {
    dbg->bp.entries[0] = {0x1234, 0xFFFF, 1};
    // A disabled entry in the last slot: its -1 has to survive the round trip, not come back as
    // empty or enabled.
    dbg->bp.entries[7] = {0x0038, 0xFFFF, -1};
    dbg->ibp.entries[3] = {0x98, 0xFF, 1};
    BreakpointEntry before[5][8];
    const char letters[] = "BRWIO";
    // A separate copy of the eight entries, taken before the tables are cleared, since table_for
    // returns a pointer to the live ones.
    for (int t = 0; t < 5; ++t) std::memcpy(before[t], dbg->table_for(letters[t])->entries, sizeof before[t]);

    dbg->save_and_clear_breakpoints();
    for (int t = 0; t < 5; ++t)
        for (const BreakpointEntry& e : dbg->table_for(letters[t])->entries) {
            EXPECT_EQ(e.status, 0);
            EXPECT_EQ(e.address, 0u);
        }
    // Reuses the slot that held 0x1234, so the restore has to overwrite it, not just fill empty
    // slots.
    dbg->bp.entries[0] = {0x2000, 0xFFFF, 1};  // the temporary breakpoint
    dbg->restore_breakpoints();
    for (int t = 0; t < 5; ++t) {
        const BreakpointEntry* now = dbg->table_for(letters[t])->entries;
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(now[i].address, before[t][i].address);
            EXPECT_EQ(now[i].mask, before[t][i].mask);
            EXPECT_EQ(now[i].status, before[t][i].status);
        }
    }
}

}  // namespace
