/*
 * Runs the device list, the bus defaults, the processor's step loop, signal outputs and the status
 * text against small devices that record or script what happens. Devices are made with plain new
 * and join the DeviceList passed to them; the tests never delete them, and the list's end calls
 * their release_device. A signal goes from emit_outputs through the entries of an OutputList to
 * each receiver's set_signal. The processor test needs no list, as it drives run_steps on a local
 * object.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "ground/device.h"
#include "ground/host_link.h"
#include "ground/processor.h"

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

// Answers reads only: the fetch and the writes take the bus defaults.
struct ByteMemory : DEVICE, MemoryBus {
    using DEVICE::DEVICE;
    // Returns the low byte of the address, so the value read tells which address was asked for.
    uint32_t mem_read8(uint32_t a) override { return a & 0xFF; }
};

// Steps of fixed lengths; a step may lower the stop (as a device it calls would).
struct StepCpu : Processor {
    // The lengths repeat in a cycle and must not be empty, since execute takes the index modulo
    // their count. next also serves as the number of steps run.
    std::vector<int32_t> steps;
    size_t next = 0;
    int32_t* stop = nullptr;
    // SIZE_MAX is never reached, so stop is left alone; with any other value stop must be set.
    size_t lower_at = SIZE_MAX;
    int32_t execute(int32_t clocks) override {
        EXPECT_EQ(clocks, -1);
        // The stop drops before the step returns its clocks, so the loop sees the new value only
        // once this step is finished.
        if (next == lower_at) *stop = 0;
        return steps[next++ % steps.size()];
    }
};

// Members are destroyed in reverse order, so the list goes first and the host its devices were
// given still exists while they are released.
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

TEST_F(Fixture, IdleDeviceIsAnOpenBusAndAFetchDefaultsToARead) {
    auto* idle = new IDLE_DEVICE(&host, &list);
    MemoryBus& memory = *idle;
    PortBus& ports = *idle;
    // The writes of 0x00 come before the reads: getting 0xFF back shows that nothing was stored.
    memory.mem_write8(0x1234, 0x00);
    ports.port_write8(0x98, 0x00);
    EXPECT_EQ(memory.mem_read8(0x1234), 0xFFu);
    EXPECT_EQ(ports.port_read8(0x98), 0xFFu);
    EXPECT_EQ(memory.direct_read_bank(0), nullptr);
    EXPECT_EQ(memory.memory_map(), nullptr);

    auto* m = new ByteMemory(&host, &list);
    // Starts at 99 so that the 0 expected below must have been written by the fetch.
    int32_t wait = 99;
    EXPECT_EQ(m->fetch_opcode(0x1234, &wait), 0x34u);
    EXPECT_EQ(wait, 0);
}

TEST(ProcessorTest, DefaultRunTakesWholeStepsUntilTheStop) {
    struct Case {
        std::vector<int32_t> steps;
        int32_t stop;
        size_t lower_at;  // the step that sets the stop to 0
        int32_t used;
        size_t steps_run;
    };
    const Case cases[] = {
        {{4, 7}, 10, SIZE_MAX, 11, 2},  // 4 + 7: the step that passes the stop is finished
        {{4}, 8, SIZE_MAX, 8, 2},       // exactly at the stop
        {{11}, 0, SIZE_MAX, 11, 1},     // at least one step
        {{4}, 100, 2, 12, 3},           // the stop lowered during the third step ends the run after it
    };
    // In the last case the third step sets the stop to 0 and the run ends at 12 clocks. A loop
    // that read the stop only once, at entry, would go on to 100 clocks, 25 steps.
    for (const Case& c : cases) {
        StepCpu cpu;
        cpu.steps = c.steps;
        int32_t stop = c.stop, done = -1;
        cpu.stop = &stop;
        cpu.lower_at = c.lower_at;
        EXPECT_EQ(cpu.run_steps(&stop, &done), c.used);
        EXPECT_EQ(done, c.used);
        EXPECT_EQ(cpu.next, c.steps_run);
    }
}

// A positive shift moves value and mask left, a negative one right: 0xA5 by -4 gives 0x0A, and the
// mask 0xF0 gives 0x0F. The mask is passed along and not applied, so a still receives the whole
// 0xA5 with mask 0x10.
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
        // Stands right behind the list, so an entry written past its end would show here.
        uint32_t canary = 0xC0FFEE;
    } g;
    for (int i = 0; i < 17; ++i) sender->add_output(g.out, sink, i, 1);
    EXPECT_EQ(g.out.count, 16);
    EXPECT_EQ(g.canary, 0xC0FFEEu);
    DEVICE::emit_outputs(g.out, 1);
    EXPECT_EQ(sink->calls.size(), 16u);
}
#else
// Without NDEBUG the extra receiver ends the process with a message. EXPECT_DEATH runs the call in
// a child process, so the other tests go on.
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
        // The list ends with this block, before the log is checked; the log is declared outside
        // and outlives it.
        DeviceList local;
        for (int i = 0; i < 3; ++i) new Releasing(&host, &local, &released);
    }
    EXPECT_EQ(released, (std::vector<int32_t>{0, 1, 2}));
}

TEST(HostLinkTest, StatusIsBoundedAndRestartsTheCountdown) {
    HostLink host;
    host.show_status("CMT: %s", "first");
    // Two seconds pass first, so the 4 expected below shows that the second message started the
    // count anew.
    host.status_second_passed();
    host.status_second_passed();
    const std::string long_path(5000, 'x');
    host.show_status("Cart%d: %s", 1, long_path.c_str());
    EXPECT_EQ(host.status_caption_updates(), 4);
    // The 5000 characters are cut to the buffer's size less one byte for the terminating null; the
    // cut falls at the end, so the "Cart1: " in front remains.
    EXPECT_EQ(std::string(host.status_text).size(), sizeof host.status_text - 1);
    EXPECT_EQ(std::string(host.status_text).substr(0, 7), "Cart1: ");
}

}  // namespace
