#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ground/device.h"
#include "ground/host_link.h"

namespace {

// Records every signal it receives.
struct SignalSink : DEVICE {
    using DEVICE::DEVICE;
    struct Call {
        int32_t id;
        uint32_t data, mask;
    };
    std::vector<Call> calls;
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override { calls.push_back({id, data, mask}); }
};

// Overrides only the 8-bit memory pair and the 8-bit timed read.
struct ByteMemory : DEVICE {
    using DEVICE::DEVICE;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    void mem_write8(uint32_t a, uint32_t d) override { writes.emplace_back(a, d); }
    uint32_t mem_read8(uint32_t a) override { return a & 0xFF; }
    uint32_t mem_read8_timed(uint32_t a, int32_t* wait) override {
        *wait = 3;
        return mem_read8(a);
    }
};

struct Fixture : ::testing::Test {
    HostLink host;
    DeviceList list;
};

TEST_F(Fixture, ListLinksDevicesInCreationOrder) {
    auto* a = new DEVICE(&host, &list);
    auto* b = new DEVICE(&host, &list);
    auto* c = new DEVICE(&host, &list);
    EXPECT_EQ(list.list_head, a);
    EXPECT_EQ(list.list_tail, c);
    EXPECT_EQ(a->device_id, 0);
    EXPECT_EQ(b->device_id, 1);
    EXPECT_EQ(c->device_id, 2);
    EXPECT_EQ(a->list_prev, nullptr);
    EXPECT_EQ(a->list_next, b);
    EXPECT_EQ(c->list_prev, b);
    EXPECT_EQ(c->list_next, nullptr);
    EXPECT_EQ(list.device_count(), 3);
}

TEST_F(Fixture, SchedulerIsResolvedLazilyToTheSecondDeviceAndKept) {
    new DEVICE(&host, &list);
    auto* second = new DEVICE(&host, &list);
    auto* third = new DEVICE(&host, &list);
    EXPECT_EQ(third->scheduler, nullptr);
    EXPECT_EQ(third->scheduler_id(), second->device_id);
    EXPECT_EQ(third->scheduler, second);
}

TEST_F(Fixture, PlainDeviceComposesWideReadsFromItsByteReads) {
    auto* d = new DEVICE(&host, &list);
    EXPECT_EQ(d->mem_read8(0), 0xFFu);
    EXPECT_EQ(d->mem_read16(0), 0xFFFFu);
    EXPECT_EQ(d->mem_read32(0), 0xFFFFFFFFu);
    EXPECT_EQ(d->port_read16(0), 0xFFFFu);
    int32_t wait = 99;
    EXPECT_EQ(d->mem_read16_timed(0, &wait), 0xFFFFu);
    EXPECT_EQ(wait, 0);
}

TEST_F(Fixture, WideAccessesSplitLittleEndianAndSumWaits) {
    auto* m = new ByteMemory(&host, &list);
    m->mem_write16(0x100, 0x1234);
    m->mem_write32(0x200, 0xAABBCCDD);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0x100, 0x34}, {0x101, 0x12}, {0x200, 0xDD},
                                                                 {0x201, 0xCC}, {0x202, 0xBB}, {0x203, 0xAA}};
    EXPECT_EQ(m->writes, expected);
    EXPECT_EQ(m->mem_read16(0x1234), 0x3534u);
    EXPECT_EQ(m->mem_read32(0x10), 0x13121110u);
    int32_t wait = 0;
    EXPECT_EQ(m->mem_read32_timed(0x20, &wait), 0x23222120u);
    EXPECT_EQ(wait, 12);
    // DMA and memory-mapped families reach the same 8-bit members.
    EXPECT_EQ(m->dma_read16(0x40), 0x4140u);
}

TEST_F(Fixture, EmitOutputsShiftsValueAndMaskPerEntryInOrder) {
    auto* sender = new DEVICE(&host, &list);
    auto* a = new SignalSink(&host, &list);
    auto* b = new SignalSink(&host, &list);
    OutputList out;
    DEVICE::emit_outputs(out, 0xFF);  // empty list delivers nothing
    sender->add_output(out, a, 7, 0x10);
    sender->add_output_shifted(out, b, 3, 0xF0, -4);
    sender->add_output_shifted(out, a, 9, 0x01, 2);
    DEVICE::emit_outputs(out, 0xA5);
    ASSERT_EQ(a->calls.size(), 2u);
    EXPECT_EQ(a->calls[0].id, 7);
    EXPECT_EQ(a->calls[0].data, 0xA5u);
    EXPECT_EQ(a->calls[0].mask, 0x10u);
    EXPECT_EQ(a->calls[1].id, 9);
    EXPECT_EQ(a->calls[1].data, 0xA5u << 2);
    EXPECT_EQ(a->calls[1].mask, 0x04u);
    ASSERT_EQ(b->calls.size(), 1u);
    EXPECT_EQ(b->calls[0].data, 0x0Au);
    EXPECT_EQ(b->calls[0].mask, 0x0Fu);
}

#ifdef NDEBUG
TEST_F(Fixture, SeventeenthReceiverIsDroppedWithoutOverrun) {
    auto* sender = new DEVICE(&host, &list);
    auto* sink = new SignalSink(&host, &list);
    struct Guarded {
        OutputList out;
        uint32_t canary = 0xC0FFEE;
    } g;
    for (int i = 0; i < 17; ++i) sender->add_output(g.out, sink, i, 1);
    EXPECT_EQ(g.out.count, 16);
    EXPECT_EQ(g.canary, 0xC0FFEEu);
    DEVICE::emit_outputs(g.out, 1);
    EXPECT_EQ(sink->calls.size(), 16u);
}
#else
TEST_F(Fixture, SeventeenthReceiverIsAWiringFault) {
    auto* sender = new DEVICE(&host, &list);
    OutputList out;
    for (int i = 0; i < 16; ++i) sender->add_output(out, sender, i, 1);
    EXPECT_DEATH(sender->add_output(out, sender, 16, 1), "OutputList full");
}
#endif

TEST_F(Fixture, DestructionReleasesEveryDeviceInListOrder) {
    std::vector<int32_t> released;
    struct Releasing : DEVICE {
        Releasing(HostLink* h, DeviceList* l, std::vector<int32_t>* log) : DEVICE(h, l), log(log) {}
        std::vector<int32_t>* log;
        void release_device() override { log->push_back(device_id); }
    };
    {
        DeviceList local;
        for (int i = 0; i < 3; ++i) new Releasing(&host, &local, &released);
    }
    EXPECT_EQ(released, (std::vector<int32_t>{0, 1, 2}));
}

TEST(HostLinkTest, StatusIsBoundedAndRestartsTheCountdown) {
    HostLink host;
    host.show_status("CMT: %s", "first");
    host.take_status_caption();
    host.take_status_caption();
    const std::string long_path(5000, 'x');
    host.show_status("Cart%d: %s", 1, long_path.c_str());
    EXPECT_EQ(host.status_caption_updates(), 4);
    EXPECT_EQ(std::string(host.status_text).size(), sizeof host.status_text - 1);
    EXPECT_EQ(std::string(host.status_text).substr(0, 7), "Cart1: ");
}

}  // namespace
