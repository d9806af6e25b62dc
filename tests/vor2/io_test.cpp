/*
 * Checks how the I/O bus routes port accesses to devices and how an inverter passes on its input.
 * Reads and writes have separate tables, so a port can reach a device in one direction and the
 * null device in the other. Recorders stand in for the devices and keep the addresses and data
 * that arrive.
 */
#include <gtest/gtest.h>

#include "vor2/io.h"
#include "vor2/not_gate.h"
#include "vor2_fixture.h"

using namespace vor2_test;

namespace {

struct IoFixture : DeviceFixture {
    IO* io = new IO(&host, &list, *null_dev);
    Recorder* vdp = new Recorder(&host, &list);
    Recorder* psg = new Recorder(&host, &list);
    IoFixture() {
        // Ports mapped this way pass their address on unchanged, while the entries below put
        // port_value in its low byte.
        io->map_ports(vdp, 0x98, 0x9B);
        io->write_ports[0xA0].device = psg;
        io->write_ports[0xA0].port_value = 0;
        io->write_ports[0xA1].device = psg;
        io->write_ports[0xA1].port_value = 1;
        io->read_ports[0xA2].device = psg;
        io->read_ports[0xA2].port_value = 1;
    }
};

TEST_F(IoFixture, ForwardingKeepsTheUpperByteAndReplacesTheLowByte) {
    vdp->read_value = 0x1C3;  // more than 8 bits: the bus keeps the low byte
    EXPECT_EQ(io->port_read8(0x3F98), 0xC3u);
    ASSERT_EQ(vdp->reads.size(), 1u);
    EXPECT_EQ(vdp->reads[0], 0x3F98u);

    io->port_write8(0x12A0, 0x07);
    io->port_write8(0x00A1, 0x1FF);
    ASSERT_EQ(psg->writes.size(), 2u);
    // 0x12A0 keeps its upper byte 0x12 and takes port_value 0, giving 0x1200. In the next write
    // the data 0x1FF is cut to 0xFF.
    EXPECT_EQ(psg->writes[0], std::make_pair(0x1200u, 0x07u));
    EXPECT_EQ(psg->writes[1], std::make_pair(0x0001u, 0xFFu));

    EXPECT_EQ(io->port_read8(0x77A2), 0x5Au);
    EXPECT_EQ(psg->reads.back(), 0x7701u);
}

TEST_F(IoFixture, OneDirectionMappingsLeaveTheOtherOnTheNullDevice) {
    // 0xA0 and 0xA1 are mapped for writing alone, so reading them gives the null device's 0xFF.
    EXPECT_EQ(io->port_read8(0xA0), 0xFFu);
    EXPECT_EQ(io->port_read8(0xA1), 0xFFu);
    io->port_write8(0xA2, 0x33);
    EXPECT_TRUE(psg->reads.empty());
    EXPECT_TRUE(psg->writes.empty());
    EXPECT_EQ(io->port_read8(0x7F), 0xFFu);
    EXPECT_EQ(io->read_ports[0x7F].device, null_dev);
}

TEST_F(IoFixture, NotGateSendsOnItsFirstInputThenOnlyOnChanges) {
    auto* gate = new NOT(&host, &list);
    auto* sink = new Recorder(&host, &list);
    gate->add_output(gate->outputs, sink, 1, 0x01);
    gate->set_signal(0, 0x00, 0x10);  // first input, bit clear: sends ones although level starts true
    gate->set_signal(0, 0xEF, 0x10);  // other bits change, the bit stays clear: nothing
    gate->set_signal(0, 0x10, 0x10);
    gate->set_signal(0, 0x10, 0x10);
    gate->set_signal(0, 0x00, 0x10);
    // Of five inputs the first, third and fifth send: the first because nothing was sent before,
    // the others because bit 4 changed. 0xEF leaves that bit clear.
    ASSERT_EQ(sink->own.size(), 3u);
    EXPECT_EQ(sink->own[0].data, 0xFFFFFFFFu);
    EXPECT_EQ(sink->own[0].mask, 0x01u);
    EXPECT_EQ(sink->own[0].id, 1);
    EXPECT_EQ(sink->own[1].data, 0u);
    EXPECT_EQ(sink->own[2].data, 0xFFFFFFFFu);
}

}  // namespace
