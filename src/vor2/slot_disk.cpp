/*
 * Puts a 16 KiB ROM, a WD2793 controller and two in-memory disk images behind one memory-mapped
 * slot. Accesses to the register addresses pass to the controller together with the current event
 * time, so it can catch up without being ticked. Sector writes collect in the disk images and
 * reach the host files through flush, which frame events, disk changes and the release of the unit
 * call. init_device has to run first, since it links the drives to the disks and loads the ROM
 * that the other methods test for. A saved state holds written sectors instead of whole disks, and
 * load_state parses and checks it in locals before changing the unit.
 */
#include "vor2/slot_disk.h"

#include <cstring>

#include "ground/data_file.h"
#include "ground/host_link.h"
#include "ground/scheduler.h"
#include "ground/sha1.h"
#include "ground/state.h"
#include "vor2/rom_banks.h"

namespace {

// First register address: reads below it come from the ROM image, writes below it are dropped.
constexpr uint32_t registers = 0x7FF8;

const char* drive_name(int drive) { return drive ? "DiskB" : "DiskA"; }

}  // namespace

void SLOT_DISK::init_device() {
    // The fill comes before the load, so bytes the load leaves untouched read 0xFF.
    std::memset(image, 0xFF, sizeof image);
    std::memset(empty_bank, 0xFF, sizeof empty_bank);
    file_loaded = load_rom_file(frontend, file_name, image, image_size);
    // The controller holds pointers to the array elements. insert_disk therefore moves a new image
    // into the same element, and the links survive a disk change.
    fdc.drives[0].disk = &disks[0];
    fdc.drives[1].disk = &disks[1];
    fdc.reset(now());
    scheduler.want_frame_events(this);  // the delayed write-back
}

void SLOT_DISK::release_device() { flush_disks(); }

void SLOT_DISK::reset_device() {
    // Clearing the two registers does not reach the controller by itself; the select call below
    // passes on drive A, side 0 and motor off.
    side_reg = drive_reg = 0;
    fdc.reset(now());
    fdc.select(0, 0, false, now());
}

// Event time in main-CPU clocks: a faster CPU setting does not speed the drive.
int64_t SLOT_DISK::now() { return static_cast<int64_t>(scheduler.time_now()); }

uint32_t SLOT_DISK::mem_read8(uint32_t address) {
    address &= 0xFFFF;
    if (!file_loaded || address < 0x4000 || address >= 0x8000) return 0xFF;
    if (address < registers) return image[address - 0x4000];
    // One timestamp serves the whole access, so INTRQ and DRQ in 0x7FFF are sampled at the same
    // instant.
    const int64_t t = now();
    switch (address) {
    case 0x7FF8: return fdc.read(0, t);
    case 0x7FF9: return fdc.read(1, t);
    case 0x7FFA: return fdc.read(2, t);
    case 0x7FFB: return fdc.read(3, t);
    case 0x7FFC: return 0xFE | side_reg;
    // Unused bits read 1. drive_reg holds nothing but bits 0 and 7, so drive A with its motor on
    // reads 0x7E | 0x80 = 0xFE.
    case 0x7FFD: return 0x7E | drive_reg;
    // Both lines are active low: with INTRQ raised and DRQ not, the result is 0x3F | 0 | 0x80 =
    // 0xBF.
    case 0x7FFF: return 0x3F | (fdc.intrq(t) ? 0 : 0x40) | (fdc.drq(t) ? 0 : 0x80);
    // Reached by 0x7FFE alone.
    default: return 0xFF;
    }
}

void SLOT_DISK::mem_write8(uint32_t address, uint32_t data) {
    address &= 0xFFFF;
    if (!file_loaded || address < registers || address >= 0x8000) return;
    const int64_t t = now();
    const auto value = static_cast<uint8_t>(data);
    switch (address) {
    case 0x7FF8: fdc.write(0, value, t); break;
    case 0x7FF9: fdc.write(1, value, t); break;
    case 0x7FFA: fdc.write(2, value, t); break;
    case 0x7FFB: fdc.write(3, value, t); break;
    case 0x7FFC:
        side_reg = value & 1;
        // select takes drive, side and motor together, so a write to either register sends the
        // other one's stored value again.
        fdc.select(drive_reg & 1, side_reg, drive_reg & 0x80, t);
        break;
    case 0x7FFD:
        drive_reg = value & 0x81;
        fdc.select(drive_reg & 1, side_reg, drive_reg & 0x80, t);
        break;
    default: break;
    }
}

// The ROM's first 8 KiB are plain memory; the second holds the registers.
const uint8_t* SLOT_DISK::direct_read_bank(uint32_t bank) {
    // Banks are 8 KiB, so bank 2 is 0x4000 and bank 3 is 0x6000. The nullptr for bank 3 sends its
    // reads through mem_read8, because a plain pointer would show ROM bytes where the registers
    // lie.
    bank &= 7;
    if (!file_loaded || bank < 2 || bank > 3) return empty_bank;
    return bank == 2 ? image : nullptr;
}

uint8_t* SLOT_DISK::direct_write_bank(uint32_t bank) {
    bank &= 7;
    // Bank 3 has to go through mem_write8 to reach the registers. Other writes land in a scratch
    // buffer, not in empty_bank, whose 0xFF contents the reads depend on.
    return bank == 3 && file_loaded ? nullptr : discard_bank;
}

bool SLOT_DISK::insert_disk(int drive, const std::string& path, std::string* error) {
    drive &= 1;
    if (!file_loaded) {
        if (error) *error = std::string("no ") + file_name + " in the data directory";
        return false;
    }
    if (!fdc.idle(now())) fdc.write(0, 0xD0, now());  // a command on the old disk ends
    // Opened into a temporary, so a file that fails to open leaves disks[drive] untouched.
    DiskImage next;
    if (!next.open(path, error)) return false;
    flush(drive);
    disks[drive] = std::move(next);
    frames_since_write[drive] = -1;
    return true;
}

void SLOT_DISK::eject_disk(int drive) {
    drive &= 1;
    if (!disks[drive].inserted()) return;
    if (!fdc.idle(now())) fdc.write(0, 0xD0, now());
    flush(drive);
    disks[drive].close();
}

bool SLOT_DISK::flush(int drive) {
    std::string error;
    if (disks[drive].flush(&error)) return true;
    // "write error: No space left on device": the caption gives the reason.
    const std::size_t colon = error.find(": ");
    // In the example the colon is at index 11, so 13 characters go and "No space left on device"
    // remains. A message without ": " is shown whole.
    if (colon != std::string::npos) error.erase(0, colon + 2);
    if (frontend)
        frontend->show_status("%s: cannot write %s: %s", drive_name(drive), file_name_of(disks[drive].path()).c_str(),
                              error.c_str());
    return false;
}

bool SLOT_DISK::flush_disks() {
    bool ok = true;
    // flush stands on the left of && so that drive B is still tried after drive A has failed.
    for (int d = 0; d < 2; ++d) ok = flush(d) && ok;
    return ok;
}

void SLOT_DISK::on_frame() {
    for (int d = 0; d < 2; ++d) {
        DiskImage& disk = disks[d];
        if (!disk.dirty()) {
            frames_since_write[d] = -1;
            continue;
        }
        // A changed write count restarts the delay, so a run of writes goes out once, 120 frames
        // after the last change was noticed.
        if (disk.writes() != last_writes[d]) {
            last_writes[d] = disk.writes();
            frames_since_write[d] = 0;
        } else if (++frames_since_write[d] >= flush_delay_frames) {
            flush(d);
            // If the flush failed and the disk is still dirty, counting restarts from -1: the next
            // try comes 121 frames later, not on the next frame.
            frames_since_write[d] = -1;
        }
    }
}

// The unit's chunk: its two registers, the controller with
// the command under way, and per drive the head, the motor, the disk (path
// and SHA-1 at insertion) and the sectors written since it went in.
bool SLOT_DISK::save_state(StateWriter& w) {
    w.begin("DISK");
    w.put(side_reg);
    w.put(drive_reg);
    // load_state reads these fields back in the same order, so a change here needs the same change
    // there.
    const WD2793::Saved& s = fdc.s;
    for (uint8_t v : {s.status, s.command, s.track, s.sector, s.data, s.direction_in, s.selected, s.side, s.intrq,
                      s.drq, s.index_interrupt, s.immediate_interrupt, s.type1, s.head_loaded})
        w.put(v);
    w.put(static_cast<uint8_t>(s.phase));
    for (int64_t v : {s.next, s.stream_at, s.give_up, s.end_at, s.head_unload, s.now}) w.put(v);
    w.put(s.stream_pos);
    w.put(s.steps_left);
    w.put(static_cast<uint32_t>(s.stream.size()));
    w.put_bytes(s.stream.data(), s.stream.size());
    for (int d = 0; d < 2; ++d) {
        w.put(static_cast<uint8_t>(fdc.drives[d].head));
        w.put_bool(fdc.drives[d].motor);
        const DiskImage& disk = disks[d];
        w.put_bool(disk.inserted());
        // An empty drive stores just head, motor and this flag; load_state skips at the same
        // point.
        if (!disk.inserted()) continue;
        w.put_string(disk.path());
        w.put_string(disk.sha1());
        const std::vector<uint32_t> written = disk.written_sectors();
        w.put(static_cast<uint32_t>(written.size()));
        for (uint32_t i : written) {
            w.put(i);
            w.put_bytes(disk.sector_at(i), DiskImage::sector_size);
        }
    }
    return true;
}

bool SLOT_DISK::load_state(StateReader& r) {
    if (!r.begin("DISK")) return false;
    uint8_t side = 0, drive = 0;
    r.get(side);
    r.get(drive);
    WD2793::Saved s;
    for (uint8_t* v : {&s.status, &s.command, &s.track, &s.sector, &s.data, &s.direction_in, &s.selected, &s.side,
                       &s.intrq, &s.drq, &s.index_interrupt, &s.immediate_interrupt, &s.type1, &s.head_loaded})
        r.get(*v);
    const auto phase = r.get<uint8_t>();
    for (int64_t* v : {&s.next, &s.stream_at, &s.give_up, &s.end_at, &s.head_unload, &s.now}) r.get(*v);
    r.get(s.stream_pos);
    r.get(s.steps_left);
    const auto stream_size = r.get<uint32_t>();
    if (!r.ok()) return false;
    // The mask lets bits 0 and 7 through for both registers, and side > 1 then refuses a side of
    // 0x80. The phase is bounded before it is cast to the enum.
    if ((side | drive) & ~0x81 || side > 1 || s.selected > 1 || s.side > 1 ||
        phase > uint8_t(WD2793::Phase::index_wait))
        return r.fail("disk controller register out of range");
    // Checked before the resize, so a damaged size cannot demand more than one track of memory. A
    // position equal to the size is valid: the stream is used up.
    if (stream_size > WD2793::track_bytes || s.stream_pos < 0 || static_cast<uint32_t>(s.stream_pos) > stream_size ||
        s.steps_left < -1 || s.steps_left > 256 || s.now < 0)
        return r.fail("disk controller command out of range");
    // A transfer, and the wait for its first byte, streams the bytes of a
    // sector or a track: never none.
    using Phase = WD2793::Phase;
    const bool streaming = phase == uint8_t(Phase::read_bytes) || phase == uint8_t(Phase::write_wait) ||
                           phase == uint8_t(Phase::index_wait) || phase == uint8_t(Phase::write_bytes);
    if (streaming && stream_size == 0) return r.fail("disk controller command out of range");
    s.phase = static_cast<WD2793::Phase>(phase);
    s.stream.resize(stream_size);
    r.read_bytes(s.stream.data(), stream_size);
    int heads[2] = {};
    bool motors[2] = {};
    std::vector<uint32_t> written[2];
    std::vector<uint8_t> sectors[2];
    for (int d = 0; d < 2; ++d) {
        heads[d] = r.get<uint8_t>();
        motors[d] = r.get_bool();
        const bool inserted = r.get_bool();
        if (heads[d] > 83) return r.fail("disk drive head out of range");
        if (!r.ok()) return false;
        if (inserted != disks[d].inserted()) {
            const std::string why =
                std::string(drive_name(d)) +
                (inserted ? ": the state needs a disk in the drive" : ": the state was saved with the drive empty");
            return r.fail(why.c_str());
        }
        if (!inserted) continue;
        const std::string path = r.get_string(), sha = r.get_string(64);
        // The written sectors make sense only on top of the same disk contents, hence the hash
        // comparison. The path serves the message alone, so a moved file still matches.
        if (r.ok() && sha != disks[d].sha1()) {
            const std::string why =
                std::string(drive_name(d)) + ": the state was saved with another disk (" + file_name_of(path) + ")";
            return r.fail(why.c_str());
        }
        const auto count = r.get<uint32_t>();
        if (!r.ok()) return false;
        if (count > disks[d].sector_count()) return r.fail("disk: more written sectors than the disk has");
        written[d].resize(count);
        sectors[d].resize(std::size_t{count} * DiskImage::sector_size);
        for (uint32_t i = 0; i < count; ++i) {
            written[d][i] = r.get<uint32_t>();
            // Indices must rise strictly, which rules out duplicates: 5, 9 passes, 5, 5 does not.
            if (written[d][i] >= disks[d].sector_count() || (i > 0 && written[d][i] <= written[d][i - 1]))
                return r.fail("disk: written sector out of range");
            r.read_bytes(sectors[d].data() + std::size_t{i} * DiskImage::sector_size, DiskImage::sector_size);
        }
    }
    // A checking pass ends here with the whole chunk validated and the unit unchanged. Nothing
    // after this point can refuse the state.
    if (!r.ok() || r.checking()) return r.ok();
    side_reg = side;
    drive_reg = drive;
    fdc.s = std::move(s);
    for (int d = 0; d < 2; ++d) {
        fdc.drives[d].head = heads[d];
        fdc.drives[d].motor = motors[d];
        if (disks[d].inserted()) disks[d].restore_written(written[d], sectors[d]);
        // Whatever write count the disk reports, the first frame brings the delay to 0, so a disk
        // left dirty by the restore gets its full wait.
        frames_since_write[d] = -1;
        last_writes[d] = 0;
    }
    return true;
}
