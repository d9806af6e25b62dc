// Save states: the round trip through every device, refusals that leave the
// machine as it was, one chunk per device, and the rewind history.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "app/frontend.h"
#include "app/state_file.h"
#include "frontend_test_util.h"
#include "ground/device.h"
#include "ground/scheduler.h"
#include "ground/state.h"
#include "sound/wave5.h"
#include "tape/datarec.h"
#include "video/v99x8.h"
#include "vor2/machine.h"
#include "vor2/ram_mapper.h"
#include "vor2/rp5c01.h"
#include "vor2/slot_cart.h"
#include "vor2/slot_disk.h"

namespace {

constexpr uint8_t key_a = 0x41;

// The clock chip is given a constant time, because bytes saved from machines built at different
// moments are compared directly and the host's real time could make them differ.
ClockTime fixed_time() {
    ClockTime t;
    t.year = 2024;
    t.month = 5;
    t.day = 17;
    t.day_of_week = 5;
    t.hour = 23;
    t.minute = 59;
    t.second = 58;
    return t;
}

// A data directory whose main ROM keeps every device busy (or another
// program), and a tape of pseudo-random bits at 4800 Hz (about 20 s).
class StateDir {
public:
    explicit StateDir(const char* program = "st_busy.bin") {
        std::error_code ec;
        std::filesystem::copy_file(std::string(KAVTRO_Z80_DIR "/") + program, dir.file("BASIC.ROM"), ec);
        // The speed comes first, low byte first: 0x12C0 is 4800. The two zero bytes survive
        // because the string is built from a list of characters, not from a literal that would end
        // at the first zero.
        std::string tap = {char(0xC0), char(0x12), 0, 0};  // 4800 Hz
        uint32_t x = 12345;
        for (int i = 0; i < 12000; ++i) {
            x = x * 1103515245 + 12345;
            // The top byte is taken because the low bits of this kind of generator repeat after
            // short periods. 12000 bytes are 96000 bits, which at 4800 per second last 20 seconds.
            tap += static_cast<char>(x >> 24);
        }
        write_text(tape(), tap);
    }
    std::string path() const { return dir.path(); }
    std::string file(const std::string& name) const { return dir.file(name); }
    std::string tape() const { return dir.file("bits.tap"); }

    ScratchDir dir;
};

// The cast is dereferenced unchecked, so the frontend must have been built with a factory that
// makes a MACHINE, as make_frontend does. The machine belongs to the frontend, so the reference
// must not be used after the frontend is reset.
MACHINE& machine_of(FRONTEND& fe) { return *dynamic_cast<MACHINE*>(&fe.devices()); }

std::unique_ptr<FRONTEND> make_frontend(const StateDir& d) {
    HostParts parts;
    parts.machine = [](FRONTEND& f) { return make_vor2_machine(&f); };
    auto fe = std::make_unique<FRONTEND>(d.path(), parts);
    machine_of(*fe).rtc->time_source = fixed_time;
    return fe;
}

// These are the bare chunks, without the file's header, compression or checksum. Comparing two
// such vectors is how the tests decide that two machines are in the same state.
std::vector<uint8_t> state_bytes(FRONTEND& fe) {
    StateWriter w;
    std::string why;
    EXPECT_TRUE(fe.save_state(w, &why)) << why;
    return w.data;
}

// The pixels are copied out, so the result can still be compared after the frontend has run on or
// been destroyed.
std::vector<uint32_t> picture(FRONTEND& fe) {
    const Picture p = fe.picture();
    return {p.pixels, p.pixels + size_t{picture_width} * picture_height};
}

// Runs `frames` frames recording the sound; returns the WAV's sample data.
std::vector<uint8_t> run_recorded(FRONTEND& fe, const std::string& wav, int frames) {
    EXPECT_TRUE(fe.start_sound_recording(wav));
    for (int i = 0; i < frames; ++i) fe.run_frame();
    fe.drain_mixed_sound();
    fe.stop_sound_recording();
    std::vector<uint8_t> b = read_bytes(wav);
    // The samples are taken to start after a 44-byte WAV header. A file with nothing beyond it
    // gives an empty vector, so callers also check the size or the number of levels before they
    // trust that two recordings match.
    return b.size() > 44 ? std::vector<uint8_t>(b.begin() + 44, b.end()) : std::vector<uint8_t>{};
}

TEST(SaveState, RoundTripThroughEveryDeviceIsExact) {
    StateDir d;
    constexpr int later = 150;  // M: frames run after the save
    bool saw_mid_command = false, saw_mid_tape = false, saw_mid_paste = false;
    for (int n : {1, 45, 121, 263}) {
        SCOPED_TRACE("N = " + std::to_string(n));
        auto a = make_frontend(d);
        ASSERT_TRUE(a->insert_tape_play(d.tape()));
        a->input().key(key_a) = 0x80;
        a->input().start_paste_text("kavtro 2");  // 8 keys, 10 frames each
        for (int i = 0; i < n; ++i) a->run_frame();
        saw_mid_paste |= a->input().paste_running() && n > 1;
        MACHINE& ma = machine_of(*a);
        saw_mid_command |= (ma.vdp->status[2] & 1) != 0;
        saw_mid_tape |= ma.datarec->motor && ma.datarec->position > 0 && ma.datarec->position < ma.datarec->length;
        ASSERT_TRUE(a->save_state_file(d.file("s.kst")));
        EXPECT_STREQ(a->status_text, "State: saved s.kst");
        const std::vector<uint8_t> sound_a = run_recorded(*a, d.file("a.wav"), later);
        const std::vector<uint32_t> picture_a = picture(*a);
        const std::vector<uint8_t> after_a = state_bytes(*a);
        a.reset();

        // A fresh machine with nothing inserted and no key held.
        auto b = make_frontend(d);
        for (int i = 0; i < 3; ++i) b->run_frame();
        ASSERT_TRUE(b->load_state_file(d.file("s.kst")));
        EXPECT_STREQ(b->status_text, "State: loaded s.kst");
        const std::vector<uint8_t> sound_b = run_recorded(*b, d.file("b.wav"), later);

        ASSERT_GT(sound_a.size(), 4u * 790 * later);
        EXPECT_TRUE(sound_a == sound_b) << "the sound differs";
        EXPECT_TRUE(picture_a == picture(*b)) << "the picture differs";
        EXPECT_TRUE(after_a == state_bytes(*b)) << "the machines differ after the same frames";
        // The run is not trivially still: the picture has many colours and
        // the sound many levels.
        EXPECT_GT(std::set<uint32_t>(picture_a.begin(), picture_a.end()).size(), 4u);
        std::set<int16_t> levels;
        for (size_t i = 0; i + 1 < sound_a.size(); i += 2)
            levels.insert(static_cast<int16_t>(sound_a[i] | sound_a[i + 1] << 8));
        EXPECT_GT(levels.size(), 8u);
    }
    EXPECT_TRUE(saw_mid_command);
    EXPECT_TRUE(saw_mid_tape);
    EXPECT_TRUE(saw_mid_paste);
}

// A program switches the banks of a bank8-wave cartridge a few lines apart,
// then plays a tone on the cartridge's wave chip: saved while it switches and
// while the tone plays, the machine goes on from the file as it did.
TEST(SaveState, RoundTripThroughABankedCartridgeAndItsWaveChip) {
    StateDir d("cart_banks.bin");
    std::string image(16 * 0x2000, '\0');
    for (int b = 0; b < 16; ++b) image[b * 0x2000 + 0x100] = static_cast<char>(0xB0 + b);
    write_text(d.file("game.rom"), image);
    constexpr int later = 60;
    bool saw_switching = false, saw_tone = false;
    for (int n : {1, 2, 30}) {
        SCOPED_TRACE("N = " + std::to_string(n));
        auto a = make_frontend(d);
        a->set_cartridge_type(0, CartType::bank8_wave);
        ASSERT_TRUE(a->insert_cartridge(0, d.file("game.rom")));
        for (int i = 0; i < n; ++i) a->run_frame();
        MACHINE& ma = machine_of(*a);
        const bool done = ma.ram_slot->at(0xC0FF) == 0xA5;
        saw_switching |= !done && ma.carts[0]->bank_regs[2] > 0;
        saw_tone |= done && ma.waves[0]->enable == 1;
        ASSERT_TRUE(a->save_state_file(d.file("w.kst")));
        const std::vector<uint8_t> sound_a = run_recorded(*a, d.file("a.wav"), later);
        const std::vector<uint8_t> after_a = state_bytes(*a);
        a.reset();

        auto b = make_frontend(d);
        ASSERT_TRUE(b->load_state_file(d.file("w.kst")));
        const std::vector<uint8_t> sound_b = run_recorded(*b, d.file("b.wav"), later);
        EXPECT_TRUE(sound_a == sound_b) << "the sound differs";
        EXPECT_TRUE(after_a == state_bytes(*b)) << "the machines differ after the same frames";
        MACHINE& mb = machine_of(*b);
        EXPECT_EQ(mb.carts[0]->scheme, CartType::bank8_wave);
        EXPECT_EQ(mb.ram_slot->at(0xC0FF), 0xA5) << "the program did not finish";
        EXPECT_EQ(mb.ram_slot->at(0xC00F), 0xBF) << "the last bank read back";
        std::set<int16_t> levels;
        for (size_t i = 0; i + 1 < sound_b.size(); i += 2)
            levels.insert(static_cast<int16_t>(sound_b[i] | sound_b[i + 1] << 8));
        EXPECT_GT(levels.size(), 2u) << "no tone";
    }
    EXPECT_TRUE(saw_switching);
    EXPECT_TRUE(saw_tone);
}

TEST(SaveState, StateFileWithoutCartridgeIsSmall) {
    StateDir d;
    auto fe = make_frontend(d);
    for (int i = 0; i < 120; ++i) fe->run_frame();
    ASSERT_TRUE(fe->save_state_file(d.file("s.kst")));
    EXPECT_LT(read_bytes(d.file("s.kst")).size(), 200u * 1024);
    // The name with .new added must not remain beside the finished file.
    EXPECT_FALSE(std::filesystem::exists(d.file("s.kst.new")));
}

TEST(SaveState, CartridgeImageTravelsInTheFile) {
    StateDir d;
    std::string rom(0x4000, '\0');
    // The pattern is the offset times 7, cut to a byte, so offset 1 holds 7. That is the value
    // expected at address 0x4001 below, the image being mapped from 0x4000.
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<char>(i * 7);
    write_text(d.file("game.rom"), rom);
    auto a = make_frontend(d);
    ASSERT_TRUE(a->insert_cartridge(1, d.file("game.rom")));
    a->run_frame();
    ASSERT_TRUE(a->save_state_file(d.file("c.kst")));
    // With the image gone from the disk, the second machine can get its contents only from the
    // state file.
    std::filesystem::remove(d.file("game.rom"));

    auto b = make_frontend(d);
    ASSERT_TRUE(b->load_state_file(d.file("c.kst")));
    EXPECT_TRUE(b->machine().cartridge_inserted(1));
    EXPECT_FALSE(b->machine().cartridge_inserted(0));
    EXPECT_EQ(machine_of(*b).carts[1]->mem_read8(0x4001), 7u);
    // Neither machine has run a frame since the save, so their states must match without any
    // further stepping.
    EXPECT_TRUE(state_bytes(*a) == state_bytes(*b));
}

// A banked image is written from the cartridge as stored blocks: the file is
// still one plain zlib stream of the chunks, and the image lies in it as it is.
TEST(SaveState, BankedImageIsStoredInAPlainZlibStream) {
    StateDir d;
    // 0x40000 is 262144 = 4 * 65535 + 4, so the last stored block holds just four bytes. That is
    // why the end of the test looks for the final four bytes separately.
    std::string rom(0x40000, '\0');  // 256 KiB: stored blocks of 65535 bytes and a short one
    uint32_t x = 5;
    for (char& c : rom) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    write_text(d.file("game.rom"), rom);
    auto fe = make_frontend(d);
    fe->set_cartridge_type(1, CartType::bank16);
    ASSERT_TRUE(fe->insert_cartridge(1, d.file("game.rom")));
    fe->run_frame();
    ASSERT_TRUE(fe->save_state_file(d.file("b.kst")));
    const std::vector<uint8_t> file = read_bytes(d.file("b.kst"));
    ASSERT_GT(file.size(), rom.size());
    // The layout relied on here is a 40-byte header with the unpacked length at 32 and the packed
    // length n at 36, then n bytes of zlib stream, then a CRC-32 over everything before it: 44 + n
    // bytes in all.
    const uint32_t n = le32(file, 36);
    ASSERT_EQ(file.size(), size_t{44} + n);
    EXPECT_EQ(le32(file, 40 + n), crc32(0, file.data(), 40 + n));
    std::vector<uint8_t> payload(le32(file, 32));
    // uncompress reads this as the room in the buffer and overwrites it with the length produced,
    // so it must be set before the call and is compared again afterwards.
    uLongf got = payload.size();
    ASSERT_EQ(uncompress(payload.data(), &got, file.data() + 40, n), Z_OK);
    EXPECT_EQ(got, payload.size());
    EXPECT_TRUE(payload == state_bytes(*fe)) << "the stream is not the machine's chunks";
    const std::string in_file(file.begin(), file.end());
    EXPECT_NE(in_file.find(rom.substr(0, 65535)), std::string::npos);
    EXPECT_NE(in_file.find(rom.substr(rom.size() - 4)), std::string::npos);
}

// The offset of the data of the chunk tagged `tag` in a state's chunks.
size_t chunk_data(const std::vector<uint8_t>& payload, const char* tag) {
    size_t at = 0;
    while (at + 8 <= payload.size() && std::memcmp(payload.data() + at, tag, 4) != 0) at += 8 + le32(payload, at + 4);
    EXPECT_LT(at + 8, payload.size()) << "no chunk " << tag;
    return at + 8;
}

// The chunks with a value written over the field at `offset` of a chunk.
template <typename T>
std::vector<uint8_t> with_field(std::vector<uint8_t> payload, const char* tag, size_t offset, T value) {
    std::memcpy(payload.data() + chunk_data(payload, tag) + offset, &value, sizeof value);
    return payload;
}

// Flips the interrupt mode of the Z80's chunk: the device list then refuses
// a chunk after a dozen it has already checked.
std::vector<uint8_t> with_bad_z80_chunk(const std::vector<uint8_t>& payload) {
    return with_field<uint8_t>(payload, "Z80 ", 13 * 2 + 3, 5);  // IM after 13 pairs, I, R and R's bit 7
}

TEST(SaveState, RefusalsLeaveTheMachineAsItWas) {
    StateDir d;
    auto fe = make_frontend(d);
    ASSERT_TRUE(fe->insert_tape_play(d.tape()));
    for (int i = 0; i < 30; ++i) fe->run_frame();
    ASSERT_TRUE(fe->save_state_file(d.file("good.kst")));
    const std::vector<uint8_t> good = read_bytes(d.file("good.kst"));
    for (int i = 0; i < 30; ++i) fe->run_frame();  // the machine moves on from the saved state

    StateWriter payload;
    std::string why;
    ASSERT_TRUE(fe->save_state(payload, &why));
    MACHINE& m = machine_of(*fe);
    // The information must describe the running machine, so that the repacked bad chunk gets past
    // the header check and is refused for its contents. The last case changes only the name.
    const StateMachineInfo info{"VOR2", static_cast<uint32_t>(m.device_count()), MACHINE::cpu_clock};

    std::vector<uint8_t> flipped = good;
    flipped[flipped.size() / 2] ^= 0x10;
    std::vector<uint8_t> version = good;
    // Byte 8 is the low byte of the format version. The checksum is left stale, yet the reason
    // expected is the version, so the version has to be checked before the checksum.
    version[8] = 2;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 100), "truncated"},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 20), "truncated"},
        {"one bit flipped", flipped, "damaged (checksum mismatch)"},
        {"another version", version, "format version 2, this program reads version 1"},
        {"empty", {}, "empty file"},
        {"not a state", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, "not a state file"},
        {"bad chunk", pack_state(with_bad_z80_chunk(payload.data), info),
         "chunk \"Z80 \": interrupt mode out of range"},
        {"wrong machine", pack_state(payload.data, {"VOR3", info.device_count, info.cpu_clock}),
         "made by another machine configuration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = d.file(std::string(c.name) + ".kst");
        write_text(path, std::string(c.bytes.begin(), c.bytes.end()));
        // The state is taken anew for each case, so a refusal that altered the machine is reported
        // under the case that caused it.
        const std::vector<uint8_t> before = state_bytes(*fe);
        EXPECT_FALSE(fe->load_state_file(path));
        EXPECT_EQ(std::string(fe->status_text), "State: Cannot load " + path + " (" + c.reason + ")");
        EXPECT_TRUE(before == state_bytes(*fe)) << "the machine changed";
    }
    EXPECT_FALSE(fe->load_state_file(d.file("missing.kst")));
    EXPECT_EQ(std::string(fe->status_text), "State: Cannot load " + d.file("missing.kst") + " (cannot open the file)");
    // The good state still loads after all that.
    EXPECT_TRUE(fe->load_state_file(d.file("good.kst")));
}

// States whose values no program can make (the field edited, length and CRC
// made right again) are refused with their reason and change nothing: each
// of them crashed, hung or slowed the machine when it was loaded as it came.
TEST(SaveState, HostileValuesAreRefusedWithTheirReason) {
    StateDir d;
    auto fe = make_frontend(d);
    for (int i = 0; i < 20; ++i) fe->run_frame();
    StateWriter live;
    std::string why;
    ASSERT_TRUE(fe->save_state(live, &why));
    const std::vector<uint8_t>& p = live.data;
    MACHINE& m = machine_of(*fe);
    const StateMachineInfo info{"VOR2", static_cast<uint32_t>(m.device_count()), MACHINE::cpu_clock};

    // Offsets from docs/save-states.md.  VDP: 48 registers, 10 status, then
    // 5 i32, a bool, 2 u8, i32, bool, 2 i32, bool, i32, u8, u64, 17 palette
    // slots of 8 bytes, bool, i32, u32, i32, 5 i32 of the engine's shape and
    // operation: transfer X at 277.  EVNT with one CPU: the rate at 36, the
    // first event's due clock at 84.  Z80: cycles left at 47, waits at 51.
    constexpr size_t vdp_transfer_x = 277, vdp_transfer_start_y = 289, evnt_rate = 36, evnt_first_due = 84;
    constexpr size_t z80_cycles_left = 47, z80_pending_wait = 51;
    const size_t evnt = chunk_data(p, "EVNT");
    ASSERT_GT(p[evnt + 71], 0) << "no event booked";
    uint64_t first_due = 0;
    std::memcpy(&first_due, p.data() + evnt + evnt_first_due, 8);
    double rate_now = 0;
    std::memcpy(&rate_now, p.data() + evnt + evnt_rate, 8);
    ASSERT_EQ(rate_now, 60.0) << "offsets do not match the chunk";

    const struct {
        const char* name;
        std::vector<uint8_t> chunks;
        const char* reason;
    } cases[] = {
        {"HMMC before VRAM", with_field<int32_t>(p, "VDP ", vdp_transfer_x, -100000),
         "chunk \"VDP \": transfer X out of range"},
        {"transfer start past every mask", with_field<int32_t>(p, "VDP ", vdp_transfer_start_y, 5000),
         "chunk \"VDP \": transfer Y out of range"},
        {"R#6 unmasked", with_field<uint8_t>(p, "VDP ", 6, 0xFF), "chunk \"VDP \": register out of range"},
        {"R#11 unmasked", with_field<uint8_t>(p, "VDP ", 11, 0x04), "chunk \"VDP \": register out of range"},
        {"clock far past the events", with_field<uint64_t>(p, "EVNT", 0, first_due + 100 * MACHINE::cpu_clock),
         "chunk \"EVNT\": event clock past its events"},
        {"frame rate 0", with_field<double>(p, "EVNT", evnt_rate, 0.0), "chunk \"EVNT\": line count out of range"},
        {"frame rate 5e-324", with_field<double>(p, "EVNT", evnt_rate, 5e-324),
         "chunk \"EVNT\": frame rate out of range"},
        {"frame rate 1e-4", with_field<double>(p, "EVNT", evnt_rate, 1e-4), "chunk \"EVNT\": frame rate out of range"},
        {"requested rate NaN", with_field<double>(p, "EVNT", evnt_rate + 8, std::nan("")),
         "chunk \"EVNT\": frame rate out of range"},
        {"pending waits INT32_MIN", with_field<int32_t>(p, "Z80 ", z80_pending_wait, INT32_MIN),
         "chunk \"Z80 \": pending waits out of range"},
        {"cycles left -2e9", with_field<int32_t>(p, "Z80 ", z80_cycles_left, -2000000000),
         "chunk \"Z80 \": cycles left out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = d.file("hostile.kst");
        const std::vector<uint8_t> file = pack_state(c.chunks, info);
        write_text(path, std::string(file.begin(), file.end()));
        const std::vector<uint8_t> before = state_bytes(*fe);
        EXPECT_FALSE(fe->load_state_file(path));
        EXPECT_EQ(std::string(fe->status_text), "State: Cannot load " + path + " (" + c.reason + ")");
        EXPECT_TRUE(before == state_bytes(*fe)) << "the machine changed";
    }
    // The state as it was still loads.
    const std::vector<uint8_t> file = pack_state(p, info);
    write_text(d.file("live.kst"), std::string(file.begin(), file.end()));
    EXPECT_TRUE(fe->load_state_file(d.file("live.kst"))) << fe->status_text;
}

TEST(SaveState, EveryDeviceOfTheMachineSavesAndLoadsItsOwnChunk) {
    StateDir d;
    auto fe = make_frontend(d);
    fe->run_frame();
    DeviceList& list = fe->devices();
    std::set<std::string> tags_seen;
    int32_t devices = 0;
    for (DEVICE* dev = list.list_head; dev; dev = dev->list_next, ++devices) {
        SCOPED_TRACE("device " + std::to_string(dev->device_id));
        StateWriter w;
        w.put<uint64_t>(0);  // tag and length, as the device list reserves them
        ASSERT_TRUE(dev->save_state(w)) << "no save chunk";
        const std::string tag(w.data.begin(), w.data.begin() + 4);
        EXPECT_NE(tag, std::string(4, '\0')) << "no tag";
        tags_seen.insert(tag);
        // The same body is read once by a checking reader and once by a loading one. Both must
        // accept it and use it up to the last byte, so a field saved but not read back shows here.
        for (bool checking : {true, false}) {
            StateReader r(w.data.data() + 8, w.size() - 8, checking);
            std::memcpy(r.chunk_tag, w.data.data(), 4);
            EXPECT_TRUE(dev->load_state(r)) << r.reason;
            EXPECT_TRUE(r.at_end());
        }
        // Another device's chunk is refused.
        StateReader wrong(w.data.data() + 8, w.size() - 8, true);
        std::memcpy(wrong.chunk_tag, "????", 4);
        EXPECT_FALSE(dev->load_state(wrong));
    }
    EXPECT_EQ(devices, list.device_count());
    // The set counts a tag shared by several devices once, so it is held to a lower bound and not
    // to the number of devices.
    EXPECT_GE(tags_seen.size(), 18u);

    // A device added without the pair is named when the state is saved.
    new DEVICE(fe.get(), &list);
    StateWriter w;
    std::string why;
    EXPECT_FALSE(fe->save_state(w, &why));
    EXPECT_EQ(why, "device " + std::to_string(devices) + " keeps no state");
}

TEST(Rewind, PicturesComeBackExactly) {
    const int32_t w = 6, h = 5;
    std::vector<uint32_t> vdp(w * h), other;
    uint32_t x = 7;
    for (uint32_t& p : vdp) {
        x = x * 1103515245 + 12345;
        p = (x >> 8) & 0x00F8F8F8;  // 5-bit channels shifted by 3
    }
    std::fill_n(vdp.begin() + w, w, 0x00080808);           // row 1 one colour: runs
    std::copy_n(vdp.begin() + w, w, vdp.begin() + 2 * w);  // row 2 = row 1: a repeat
    other = vdp;
    // One low bit in red no longer fits a 5-bit channel, so this picture must take the other way
    // through the coder.
    other[4] |= 0x00010000;  // a channel with low bits: kept whole
    for (const std::vector<uint32_t>* picture : {&vdp, &other}) {
        std::vector<uint16_t> coded;
        encode_picture(picture->data(), w, h, &coded);
        std::vector<uint32_t> back(w * h);
        ASSERT_TRUE(decode_picture(coded, back.data(), w, h));
        EXPECT_TRUE(back == *picture);
        // Data one word short must be refused, not accepted as a partly filled picture.
        coded.pop_back();
        EXPECT_FALSE(decode_picture(coded, back.data(), w, h));
    }
}

TEST(Rewind, ThreePressesAfterTenSecondsBringBackSecondSeven) {
    StateDir d;
    auto fe = make_frontend(d);
    fe->input().key(key_a) = 0x80;
    std::vector<uint32_t> at_seven, after_seven;
    for (int i = 0; i < 600; ++i) {
        fe->run_frame();
        if (fe->frames_run() == 420) at_seven = picture(*fe);
        if (fe->frames_run() == 421) after_seven = picture(*fe);
    }
    EXPECT_EQ(fe->rewind_history().count(), 11u);  // seconds 0 to 10
    ASSERT_FALSE(at_seven == picture(*fe));

    EXPECT_TRUE(fe->rewind_step());
    EXPECT_STREQ(fe->status_text, "Rewind: -1 s");
    EXPECT_TRUE(fe->rewind_step());
    EXPECT_TRUE(fe->rewind_step());
    EXPECT_STREQ(fe->status_text, "Rewind: -3 s");
    EXPECT_EQ(fe->frames_run(), 420u);
    EXPECT_TRUE(at_seven == picture(*fe)) << "not the picture of second 7";
    // And the machine goes on from there as it did the first time.
    fe->run_frame();
    EXPECT_TRUE(after_seven == picture(*fe));

    fe->reset_frontend();
    EXPECT_EQ(fe->rewind_history().count(), 0u);
    EXPECT_FALSE(fe->rewind_step());
}

// Held rewinding walks to the newest snapshot at or before a frame, never
// forward, and the machine runs on from the moment shown.
TEST(Rewind, WalksBackToTheNewestSnapshotAtOrBeforeAFrame) {
    StateDir d;
    auto fe = make_frontend(d);
    std::vector<uint32_t> at_seven;
    for (int i = 0; i < 600; ++i) {
        fe->run_frame();
        if (fe->frames_run() == 420) at_seven = picture(*fe);
    }
    const std::string before = fe->status_text;
    EXPECT_TRUE(fe->rewind_to(7 * 60 + 59));
    EXPECT_EQ(fe->frames_run(), 420u);
    EXPECT_TRUE(at_seven == picture(*fe));
    EXPECT_EQ(fe->status_text, before);  // no message of its own
    EXPECT_FALSE(fe->rewind_to(420));    // there already
    EXPECT_FALSE(fe->rewind_to(500));    // never forward
    EXPECT_TRUE(fe->rewind_to(61));
    EXPECT_EQ(fe->frames_run(), 60u);
    EXPECT_TRUE(fe->rewind_to(59));  // the first snapshot, after the first frame
    EXPECT_EQ(fe->frames_run(), 1u);
    EXPECT_FALSE(fe->rewind_to(0));  // nothing older
    fe->run_frame();
    EXPECT_EQ(fe->frames_run(), 2u);
}

TEST(Rewind, KeepsSixtySecondsWithinItsMemory) {
    StateDir d;
    std::string rom(0x8000, '\x5A');
    write_text(d.file("game.rom"), rom);
    auto fe = make_frontend(d);
    fe->insert_cartridge(0, d.file("game.rom"));
    for (int i = 0; i < 70 * 60; ++i) fe->run_frame();
    EXPECT_EQ(fe->rewind_history().count(), 61u);
    EXPECT_LE(fe->rewind_history().total_bytes(), Rewind::max_bytes);
    EXPECT_EQ(fe->rewind_history().all().front().frame, 10u * 60);
    // Rewinding past a cartridge in the slot keeps the cartridge.
    EXPECT_TRUE(fe->rewind_step());
    EXPECT_TRUE(fe->machine().cartridge_inserted(0));
    EXPECT_EQ(machine_of(*fe).carts[0]->mem_read8(0x4000), 0x5Au);
    fe->remove_cartridge(0);
    EXPECT_EQ(fe->rewind_history().count(), 0u);
}

}  // namespace

namespace {

// Rewinding across a disk write puts the disk back as it was at the moment
// rewound to, the program's own writes before it kept.
TEST(Rewind, PutsTheDiskBackAsItWas) {
    StateDir d("disk_probe.bin");
    write_text(d.file("DISK.ROM"), std::string(0x4000, '\xC9'));
    write_text(d.file("game.dsk"), std::string(737280, '\x11'));
    auto fe = make_frontend(d);
    ASSERT_TRUE(fe->insert_disk(0, d.file("game.dsk")));
    MACHINE& m = machine_of(*fe);
    ASSERT_NE(m.disk, nullptr);
    DiskImage& disk = m.disk->disks[0];
    for (int f = 0; f < 3 * 60 + 30; ++f) fe->run_frame();
    ASSERT_EQ(m.ram_slot->at(0xC0FF), 0xA5) << "the probe did not finish";
    const std::vector<uint32_t> written = disk.written_sectors();
    const size_t track6 = 6 * 2 * 9;  // sector index of track 6, side 0, sector 1
    ASSERT_EQ(disk.sector_at(track6)[0], 0x61);
    // A write after the last snapshot, to a sector the program left alone.
    const std::vector<uint8_t> late(512, 0x99);
    ASSERT_TRUE(disk.write_sector(70, 1, 9, late.data()));
    ASSERT_TRUE(fe->rewind_step());
    EXPECT_EQ(disk.sector(70, 1, 9)[0], 0x11);
    EXPECT_EQ(disk.written_sectors(), written);
    EXPECT_EQ(disk.sector_at(track6)[0], 0x61);
    // The disk is written back as the rewound machine has it.
    EXPECT_TRUE(disk.dirty());
    ASSERT_TRUE(m.disk->flush_disks());
    EXPECT_EQ(read_bytes(d.file("game.dsk"))[(70 * 2 + 1) * 9 * 512 + 8 * 512], 0x11);
    EXPECT_EQ(read_bytes(d.file("game.dsk"))[track6 * 512], 0x61);
}

}  // namespace
