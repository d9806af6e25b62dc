// WD2793: the floppy disk controller of the disk drive unit.
//
// Four registers (0 status / command, 1 track, 2 sector, 3 data) and two
// outputs the interface lets the program poll, INTRQ (a command ended) and
// DRQ (the data register wants reading or writing).  The controller works in
// the machine's CPU clocks: every access passes the time it happens at, and
// the controller first catches up with everything due until then (steps,
// index pulses, bytes passing the head), so a program that polls sees the
// chip's timing without any scheduled event.
//
// Emulated: type I commands (restore, seek, step, step in, step out; head
// load, verify, step rates 6/12/20/30 ms and 30 ms head settle, the rates of
// the chip's 1 MHz double-density set-up); type II (read sector, write
// sector, single and multiple, side compare, the 30 ms delay flag); type III
// (read address with the ID's real CRC, read track giving a standard IBM
// layout built from the image, write track taking the raw track the program
// writes and storing the sectors its ID and data fields describe); type IV
// (force interrupt: immediate, at every index pulse, terminate without
// interrupt).  Status bits per command type: busy, index, track 0, head
// loaded, seek error, record not found, CRC error (never: images have no bad
// sectors), lost data, DRQ, write protect, not ready.  300 rpm, so an index
// pulse every 200 ms; a byte every 32 us (250 kbit/s MFM); the record search
// gives up after five index pulses; DRQ not served within a byte's time
// loses the byte (read: lost data; write: a zero byte is written and lost
// data set).
//
// Not emulated: single density (FM), deleted data marks (written as normal
// data; read back as normal), sectors other than 1-9 of 512 bytes at the
// positions of a standard format (write track stores only those), the
// ready-transition interrupt conditions (I0, I1), write precompensation and
// the head's load time beyond the head-loaded flag.
#pragma once

#include <cstdint>
#include <vector>

class DiskImage;

class WD2793 {
public:
    static constexpr int64_t cpu_clock = 3579545;
    static constexpr int64_t revolution = cpu_clock / 5;  // 300 rpm
    static constexpr int64_t index_pulse = cpu_clock * 4 / 1000;
    static constexpr int track_bytes = 6250;  // 250 kbit/s over 200 ms
    // Clocks until byte n of a stream passes the head (32 us a byte).
    static constexpr int64_t byte_time(int64_t n) { return n * cpu_clock * 32 / 1000000; }

    // Status bits.
    static constexpr uint8_t BUSY = 0x01, INDEX = 0x02, DRQ_BIT = 0x02, TRACK0 = 0x04, LOST_DATA = 0x04,
                             CRC_ERROR = 0x08, SEEK_ERROR = 0x10, NOT_FOUND = 0x10, HEAD_LOADED = 0x20,
                             WRITE_PROTECT = 0x40, NOT_READY = 0x80;

    struct Drive {
        DiskImage* disk = nullptr;
        int head = 0;  // the track the head stands on
        bool motor = false;
    };

    void reset(int64_t now);
    void write(int reg, uint8_t value, int64_t now);
    uint8_t read(int reg, int64_t now);
    // The side and drive the interface selects.
    void select(int drive, int side, bool motor, int64_t now);
    bool intrq(int64_t now);
    bool drq(int64_t now);
    // Nothing runs: the interface may take a disk out.
    bool idle(int64_t now);

    Drive drives[2];

    // Saved state: the registers, the command under way and its byte stream.
    enum class Phase : uint8_t {
        idle,
        stepping,
        settle,
        verify,
        search,
        read_bytes,
        write_wait,
        write_bytes,
        index_wait
    };
    struct Saved {
        uint8_t status = 0, command = 0, track = 0, sector = 0, data = 0;
        uint8_t direction_in = 1;  // the last step went towards the centre
        uint8_t selected = 0, side = 0;
        uint8_t intrq = 0, drq = 0, index_interrupt = 0, immediate_interrupt = 0, type1 = 1, head_loaded = 0;
        Phase phase = Phase::idle;
        int64_t next = 0;        // when the phase's next step is due
        int64_t stream_at = 0;   // when byte 0 of the stream passes the head
        int32_t stream_pos = 0;  // the next byte of the stream
        int32_t steps_left = 0;
        int64_t give_up = 0;          // the search ends with record not found
        int64_t end_at = 0;           // the stream's command ends
        int64_t now = 0;              // the time caught up to
        int64_t head_unload = 0;      // the head unloads when idle until then
        std::vector<uint8_t> stream;  // bytes to deliver, or collected from the program
    } s;

private:
    void catch_up(int64_t now);
    void advance();
    void start(uint8_t command, int64_t now);
    void finish(uint8_t status_bits);
    bool ready() const;
    Drive& drive() { return drives[s.selected & 1]; }
    const Drive& drive() const { return drives[s.selected & 1]; }
    bool index_at(int64_t t) const { return t % revolution < index_pulse; }
    int64_t next_index(int64_t after) const { return (after / revolution + 1) * revolution; }
    void begin_search(int64_t from);
    void found_id(int i, int64_t id_at);
    void begin_stream(Phase phase, int64_t first_byte_at, int64_t end_at);
    void track_image(std::vector<uint8_t>& raw) const;
    void store_written_track();
    uint8_t type1_status(int64_t now) const;
};
