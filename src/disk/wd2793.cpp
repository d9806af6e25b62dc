#include "disk/wd2793.h"

#include <algorithm>

#include "disk/disk_image.h"

namespace {

constexpr int64_t ms(int64_t n) { return WD2793::cpu_clock * n / 1000; }
constexpr int64_t step_rates[4] = {ms(6), ms(12), ms(20), ms(30)};
constexpr int64_t settle_time = ms(30);
constexpr int last_head_track = 83;  // the drive's stop, a little past track 79
constexpr int64_t unload_after = 15 * WD2793::revolution;

// A standard double-density track of nine 512-byte sectors, in bytes from
// the index: gap 4a, sync, index mark, gap 1, then per sector sync, ID mark
// and field with CRC, gap 2, sync, data mark, data, CRC, gap 3.
constexpr int gap4a = 80, sync_bytes = 12, gap1 = 50, gap2 = 22, gap3 = 84;
constexpr int first_id = gap4a + sync_bytes + 4 + gap1 + sync_bytes;  // the ID's first 0xA1
constexpr int sector_span = 4 + 4 + 2 + gap2 + sync_bytes + 4 + DiskImage::sector_size + 2 + gap3 + sync_bytes;
constexpr int id_to_data = 4 + 4 + 2 + gap2 + sync_bytes + 4;  // ID mark to data byte 0
constexpr int id_length = 10;                                  // mark, C H R N, CRC
constexpr int write_gate = id_length + gap2;                   // the first data byte must be there
static_assert(first_id + 9 * sector_span <= WD2793::track_bytes);

int id_position(int i) { return first_id + i * sector_span; }

// CRC-CCITT (x^16 + x^12 + x^5 + 1, preset 0xFFFF) as the chip computes it
// over the marks and fields.
uint16_t crc16(uint16_t crc, uint8_t byte) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    return crc;
}

uint16_t crc16(uint16_t crc, const uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) crc = crc16(crc, bytes[i]);
    return crc;
}

}  // namespace

void WD2793::reset(int64_t now) {
    const Drive kept[2] = {drives[0], drives[1]};
    s = Saved{};
    s.now = now;
    drives[0] = kept[0];
    drives[1] = kept[1];
    // The chip restores to track 0 after a reset: the status is type I.
    s.type1 = 1;
}

bool WD2793::ready() const {
    const Drive& d = drive();
    return d.motor && d.disk && d.disk->inserted();
}

void WD2793::select(int drive_index, int side, bool motor, int64_t now) {
    catch_up(now);
    s.selected = static_cast<uint8_t>(drive_index & 1);
    s.side = static_cast<uint8_t>(side & 1);
    drives[0].motor = drives[1].motor = false;
    drive().motor = motor;
}

void WD2793::catch_up(int64_t now) {
    if (now < s.now) now = s.now;
    if (s.index_interrupt && next_index(s.now - 1) <= now) s.intrq = 1;
    while (s.phase != Phase::idle && s.next <= now) advance();
    s.now = now;
}

bool WD2793::intrq(int64_t now) {
    catch_up(now);
    return s.intrq;
}

bool WD2793::drq(int64_t now) {
    catch_up(now);
    return s.drq;
}

bool WD2793::idle(int64_t now) {
    catch_up(now);
    return s.phase == Phase::idle;
}

uint8_t WD2793::type1_status(int64_t now) const {
    uint8_t v = s.status & (SEEK_ERROR | CRC_ERROR | BUSY);
    const Drive& d = drive();
    if (!ready()) v |= NOT_READY;
    if (d.disk && d.disk->inserted() && d.disk->write_protected()) v |= WRITE_PROTECT;
    if (s.head_loaded && (s.phase != Phase::idle || now < s.head_unload)) v |= HEAD_LOADED;
    if (d.head == 0) v |= TRACK0;
    if (ready() && index_at(now)) v |= INDEX;
    return v;
}

uint8_t WD2793::read(int reg, int64_t now) {
    catch_up(now);
    switch (reg & 3) {
    case 0: {
        const uint8_t v = s.type1 ? type1_status(now)
                                  : static_cast<uint8_t>((s.status & ~(BUSY | DRQ_BIT | NOT_READY)) |
                                                         (s.phase != Phase::idle ? BUSY : 0) | (s.drq ? DRQ_BIT : 0) |
                                                         (ready() ? 0 : NOT_READY));
        if (!s.immediate_interrupt) s.intrq = 0;
        return v;
    }
    case 1: return s.track;
    case 2: return s.sector;
    default: s.drq = 0; return s.data;
    }
}

void WD2793::write(int reg, uint8_t value, int64_t now) {
    catch_up(now);
    switch (reg & 3) {
    case 0: start(value, now); break;
    case 1: s.track = value; break;
    case 2: s.sector = value; break;
    default:
        s.data = value;
        s.drq = 0;
        break;
    }
}

void WD2793::finish(uint8_t status_bits) {
    s.status = static_cast<uint8_t>((s.status & ~BUSY) | status_bits);
    s.phase = Phase::idle;
    s.drq = 0;
    s.intrq = 1;
    s.head_unload = s.next + unload_after;
    s.stream.clear();
    s.stream.shrink_to_fit();
    s.stream_pos = 0;
}

void WD2793::start(uint8_t command, int64_t now) {
    if ((command & 0xF0) == 0xD0) {  // force interrupt
        if (s.phase != Phase::idle) {
            s.phase = Phase::idle;
            s.drq = 0;
            s.status &= static_cast<uint8_t>(~BUSY);
            s.head_unload = now + unload_after;
        } else {
            s.type1 = 1;
            s.status &= static_cast<uint8_t>(~(SEEK_ERROR | CRC_ERROR));
        }
        s.stream.clear();
        s.stream_pos = 0;
        s.immediate_interrupt = command & 0x08 ? 1 : 0;
        s.index_interrupt = command & 0x04 ? 1 : 0;
        s.intrq = s.immediate_interrupt;
        return;
    }
    if (s.phase != Phase::idle) return;  // the chip takes no command while busy
    s.command = command;
    s.intrq = 0;
    s.immediate_interrupt = s.index_interrupt = 0;
    s.next = now;
    if (!(command & 0x80)) {  // type I
        s.type1 = 1;
        s.status = BUSY;
        if (command & 0x0C) s.head_loaded = 1;  // h or V
        else s.head_loaded = 0;
        if ((command & 0xE0) == 0x20) s.steps_left = 1;                           // step
        else if ((command & 0xE0) == 0x40) s.direction_in = 1, s.steps_left = 1;  // step in
        else if ((command & 0xE0) == 0x60) s.direction_in = 0, s.steps_left = 1;  // step out
        else if ((command & 0xF0) == 0x00) s.steps_left = 255, s.track = 0xFF;    // restore
        else s.steps_left = 256;                                                  // seek: until TR = DR
        s.phase = Phase::stepping;
        return;
    }
    s.type1 = 0;
    s.status = BUSY;
    s.head_loaded = 1;
    const bool writes = (command & 0xE0) == 0xA0 || (command & 0xF0) == 0xF0;
    if (!ready() || (writes && drive().disk->write_protected())) {
        finish(ready() ? WRITE_PROTECT : NOT_READY);
        return;
    }
    const int64_t begin = command & 0x04 ? now + settle_time : now;  // E: head settle
    if ((command & 0xE0) == 0xE0) {  // read track / write track, from the next index pulse
        const int64_t index = next_index(begin - 1);
        if ((command & 0xF0) == 0xE0) {
            track_image(s.stream);
            begin_stream(Phase::read_bytes, index, index + revolution);
        } else {
            s.stream.assign(track_bytes, 0);
            s.drq = 1;  // the first byte is wanted before the index pulse
            s.phase = Phase::index_wait;
            s.next = index;
        }
        return;
    }
    s.phase = Phase::settle;
    s.next = begin;
}

void WD2793::begin_stream(Phase phase, int64_t first_byte_at, int64_t end_at) {
    s.phase = phase;
    s.stream_at = first_byte_at;
    s.stream_pos = 0;
    s.end_at = end_at;
    s.next = first_byte_at;
}

// The first ID field from `from` on that the command accepts; record not
// found at the fifth index pulse when none comes.
void WD2793::begin_search(int64_t from) {
    s.give_up = next_index(from - 1) + 4 * revolution;
    const Drive& d = drive();
    const bool type1 = !(s.command & 0x80);
    const bool read_address = (s.command & 0xF0) == 0xC0;
    const bool side_compare = !type1 && (s.command & 0x02);
    int64_t best = -1;
    int best_i = 0;
    if (ready() && d.head < DiskImage::tracks && s.side < d.disk->sides()) {
        for (int i = 0; i < DiskImage::sectors; ++i) {
            const int number = i + 1;
            if (!type1 && !read_address && number != s.sector) continue;
            if (!read_address && d.head != s.track) continue;  // the ID names the physical track
            if (side_compare && ((s.command >> 3) & 1) != s.side) continue;
            // Read address takes the ID as it passes; the others once its CRC has.
            const int64_t at = byte_time(id_position(i) + (read_address ? 4 : id_length));
            int64_t t = (from / revolution) * revolution + at;
            if (t < from) t += revolution;
            if (best < 0 || t < best) best = t, best_i = i;
        }
    }
    if (best < 0 || best > s.give_up) {
        s.phase = Phase::search;
        s.next = s.give_up;
        s.steps_left = -1;  // nothing will be found
        return;
    }
    s.phase = Phase::search;
    s.next = best;
    s.steps_left = best_i;
}

// The ID field of sector i is under the head: its C H R N begin at t for
// read address, it has passed with its CRC for the other commands.
void WD2793::found_id(int i, int64_t t) {
    const uint8_t command_kind = s.command & 0xF0;
    const int64_t id_start = t - byte_time(command_kind == 0xC0 ? 4 : id_length);
    const int64_t id_end = id_start + byte_time(id_length);
    Drive& d = drive();
    if (!(s.command & 0x80)) {  // verified
        finish(0);
        return;
    }
    if (command_kind == 0xC0) {  // read address: C H R N and the CRC
        const uint8_t id[8] = {
            0xA1, 0xA1, 0xA1, 0xFE, static_cast<uint8_t>(d.head), s.side, static_cast<uint8_t>(i + 1), 2};
        const uint16_t crc = crc16(0xFFFF, id, sizeof id);
        s.stream = {id[4], id[5], id[6], id[7], static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
        begin_stream(Phase::read_bytes, id_start + byte_time(4), id_end);
        return;
    }
    if ((s.command & 0xE0) == 0x80) {  // read sector
        // The selection may have changed since the search began.
        const uint8_t* bytes = d.disk ? d.disk->sector(d.head, s.side, i + 1) : nullptr;
        if (!bytes) {
            finish(NOT_FOUND);
            return;
        }
        s.stream.assign(bytes, bytes + DiskImage::sector_size);
        begin_stream(Phase::read_bytes, id_start + byte_time(id_to_data),
                     id_start + byte_time(id_to_data + DiskImage::sector_size + 2));
        return;
    }
    // Write sector: DRQ now; the first byte must be in by the write gate.
    s.stream.assign(DiskImage::sector_size, 0);
    s.drq = 1;
    s.phase = Phase::write_wait;
    s.stream_at = id_start + byte_time(id_to_data);
    s.end_at = id_start + byte_time(id_to_data + DiskImage::sector_size + 2);
    s.next = id_start + byte_time(write_gate);
}

void WD2793::advance() {
    const int64_t t = s.next;
    Drive& d = drive();
    switch (s.phase) {
    case Phase::idle: return;
    case Phase::stepping: {
        const uint8_t kind = s.command & 0xE0;
        const bool restore = (s.command & 0xF0) == 0x00, seek = (s.command & 0xF0) == 0x10;
        if (restore && d.head == 0) {
            s.track = 0;
            s.steps_left = 0;
        } else if (seek && s.track == s.data) {
            s.steps_left = 0;
        } else if (s.steps_left > 0) {
            if (restore) s.direction_in = 0;
            if (seek) s.direction_in = s.data > s.track;
            if (restore || seek || (s.command & 0x10))
                s.track = static_cast<uint8_t>(s.track + (s.direction_in ? 1 : -1));
            d.head = std::clamp(d.head + (s.direction_in ? 1 : -1), 0, last_head_track);
            --s.steps_left;
            if (kind == 0x20 || kind == 0x40 || kind == 0x60) s.steps_left = 0;  // one step
            s.next = t + step_rates[s.command & 3];  // each step's delay runs before the next or the end
            return;
        }
        if (restore && d.head != 0) return finish(SEEK_ERROR);  // 255 steps and no track 0
        if (!(s.command & 0x04)) return finish(0);
        s.phase = Phase::verify;
        s.next = t + settle_time;
        return;
    }
    case Phase::verify: begin_search(t); return;
    case Phase::settle: begin_search(t); return;
    case Phase::search:
        if (s.steps_left < 0) return finish(s.command & 0x80 ? NOT_FOUND : SEEK_ERROR);
        found_id(s.steps_left, t);
        return;
    case Phase::read_bytes:
        if (s.stream_pos < static_cast<int32_t>(s.stream.size())) {
            if (s.drq) s.status |= LOST_DATA;
            s.data = s.stream[static_cast<std::size_t>(s.stream_pos)];
            s.drq = 1;
            ++s.stream_pos;
            s.next =
                s.stream_pos < static_cast<int32_t>(s.stream.size()) ? s.stream_at + byte_time(s.stream_pos) : s.end_at;
            return;
        }
        if ((s.command & 0xF0) == 0xC0) s.sector = s.stream[0];  // read address: the track into the sector register
        if ((s.command & 0xF0) == 0x90) {                        // multiple: on to the next sector
            const uint8_t status = s.status & LOST_DATA;
            ++s.sector;
            s.drq = 0;
            s.status = BUSY | status;
            begin_search(t);  // past the last sector: record not found after five index pulses
            return;
        }
        return finish(0);
    case Phase::write_wait:
        if (s.drq) return finish(LOST_DATA);  // nothing came: the sector is not written
        begin_stream(Phase::write_bytes, s.stream_at, s.end_at);
        s.stream[0] = s.data;
        s.stream_pos = 1;
        s.drq = 1;
        s.next = s.stream_at + byte_time(1);
        return;
    case Phase::index_wait:  // write track's first byte is due at the index
        if (s.drq) return finish(LOST_DATA);
        begin_stream(Phase::write_bytes, t, t + revolution);
        s.stream[0] = s.data;
        s.stream_pos = 1;
        s.drq = 1;
        s.next = t + byte_time(1);
        return;
    case Phase::write_bytes:
        if (s.stream_pos < static_cast<int32_t>(s.stream.size())) {
            uint8_t byte = s.data;
            if (s.drq) s.status |= LOST_DATA, byte = 0;
            s.stream[static_cast<std::size_t>(s.stream_pos)] = byte;
            ++s.stream_pos;
            s.drq = s.stream_pos < static_cast<int32_t>(s.stream.size());
            s.next =
                s.stream_pos < static_cast<int32_t>(s.stream.size()) ? s.stream_at + byte_time(s.stream_pos) : s.end_at;
            return;
        }
        if ((s.command & 0xF0) == 0xF0) {
            store_written_track();
            return finish(0);
        }
        if (d.disk) d.disk->write_sector(d.head, s.side, s.sector, s.stream.data());
        if ((s.command & 0xF0) == 0xB0) {  // multiple
            const uint8_t status = s.status & LOST_DATA;
            ++s.sector;
            s.drq = 0;
            s.status = BUSY | status;
            begin_search(t);
            return;
        }
        return finish(0);
    }
}

void WD2793::track_image(std::vector<uint8_t>& raw) const {
    const Drive& d = drive();
    raw.assign(track_bytes, 0x4E);
    auto fill = [&raw](int at, int n, uint8_t v) { std::fill(raw.begin() + at, raw.begin() + at + n, v); };
    const int index_mark = gap4a + sync_bytes;
    fill(gap4a, sync_bytes, 0x00);
    fill(index_mark, 3, 0xC2);
    raw[index_mark + 3] = 0xFC;
    const bool formatted = d.disk && d.disk->inserted() && d.head < DiskImage::tracks && s.side < d.disk->sides();
    if (!formatted) {
        std::fill(raw.begin(), raw.end(), 0x4E);  // an unformatted side reads as noise
        return;
    }
    for (int i = 0; i < DiskImage::sectors; ++i) {
        const int id = id_position(i);
        fill(id - sync_bytes, sync_bytes, 0x00);
        const uint8_t id_field[8] = {
            0xA1, 0xA1, 0xA1, 0xFE, static_cast<uint8_t>(d.head), s.side, static_cast<uint8_t>(i + 1), 2};
        std::copy(id_field, id_field + 8, raw.begin() + id);
        uint16_t crc = crc16(0xFFFF, id_field, 8);
        raw[id + 8] = static_cast<uint8_t>(crc >> 8);
        raw[id + 9] = static_cast<uint8_t>(crc);
        const int mark = id + id_to_data - 4;
        fill(mark - sync_bytes, sync_bytes, 0x00);
        const uint8_t data_mark[4] = {0xA1, 0xA1, 0xA1, 0xFB};
        std::copy(data_mark, data_mark + 4, raw.begin() + mark);
        const uint8_t* bytes = d.disk->sector(d.head, s.side, i + 1);
        std::copy(bytes, bytes + DiskImage::sector_size, raw.begin() + mark + 4);
        crc = crc16(crc16(0xFFFF, data_mark, 4), bytes, DiskImage::sector_size);
        raw[mark + 4 + DiskImage::sector_size] = static_cast<uint8_t>(crc >> 8);
        raw[mark + 5 + DiskImage::sector_size] = static_cast<uint8_t>(crc);
    }
}

// Write track: in the bytes the program wrote, 0xF5 is a 0xA1 mark, 0xF6 a
// 0xC2 mark and 0xF7 the two CRC bytes.  Each ID field (three marks, 0xFE,
// C H R N) followed by a data field (three marks, 0xFB or 0xF8, the data)
// describes a sector; those of this track and side, numbered 1-9 with 512
// bytes, are stored, the others cannot be kept in a sector image.
void WD2793::store_written_track() {
    Drive& d = drive();
    if (!d.disk) return;
    const std::vector<uint8_t>& w = s.stream;
    const std::size_t n = w.size();
    auto marks_at = [&](std::size_t i) { return i + 3 < n && w[i] == 0xF5 && w[i + 1] == 0xF5 && w[i + 2] == 0xF5; };
    for (std::size_t i = 0; i + 8 < n; ++i) {
        if (!marks_at(i) || w[i + 3] != 0xFE) continue;
        const int c = w[i + 4], h = w[i + 5], r = w[i + 6], size_code = w[i + 7];
        std::size_t j = i + 8;
        while (j < n && !(marks_at(j) && (w[j + 3] == 0xFB || w[j + 3] == 0xF8))) {
            if (marks_at(j) && w[j + 3] == 0xFE) break;  // another ID first: no data for this one
            ++j;
        }
        if (j >= n || w[j + 3] == 0xFE) continue;
        const std::size_t data = j + 4;
        const std::size_t size = std::size_t{128} << (size_code & 3);
        if (data + size > n) continue;
        if (c == d.head && h == s.side && size == DiskImage::sector_size) d.disk->write_sector(c, h, r, &w[data]);
        i = data + size - 1;
    }
}
