// Tape image formats: how each tape file becomes the recorder's in-memory tape.
//
// A tape in memory is either one byte per sample (sample mode, bit 7 = level;
// loaders write 0xFF and 0x00) or a sequence of RunBytes (bit 7 = level,
// bits 0-6 = number of samples at that level, 0 meaning none).
//
// Files read, chosen by extension:
//   ".wav", ".mti"  WAV: 8, 16, 24 or 32-bit PCM or 32-bit float, also in the
//                   extensible header; first channel, through the waveform
//                   shaper or a hysteresis threshold            (sample mode)
//   ".mtw"          WAV behind a 128-byte header                (sample mode)
//   ".tap"          bit stream, 8 samples per byte, MSB first   (sample mode)
//   ".p6"           bytes as 1200/2400 Hz FSK at 48 kHz         (sample mode)
//   ".cas"          M5 blocks ("SORD" header), FSK (six 0xD3 bytes) or
//                   RunBytes at 48 kHz                          (sample mode)
//   ".mzt", ".m12"  MZ records as long/short pulses at 48 kHz   (run-length)
// Files written by the recorder: 8-bit mono 48 kHz WAV, or raw RunBytes.
//
// Tape files come from anywhere: every loader reads only what the file holds,
// treats sizes it claims as upper bounds, and never produces more than
// max_tape_samples entries.  A load that yields nothing leaves the tape empty.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace tape {

// Bit 7 of a RunByte or a sample byte: the level.
constexpr uint8_t RUN_LEVEL = 0x80;
constexpr uint8_t RUN_COUNT = 0x7F;

// Upper bound on a loaded tape (samples, or RunBytes in run-length mode):
// 2^27 is about 46 minutes at 48 kHz.  Longer tapes are cut here.
constexpr uint64_t max_tape_samples = uint64_t{1} << 27;

// Sample rates a tape may claim; anything else is not a tape.
constexpr uint32_t min_tape_rate = 1000;
constexpr uint32_t max_tape_rate = 384000;
inline bool valid_tape_rate(uint32_t rate) { return rate >= min_tape_rate && rate <= max_tape_rate; }

// Random-access view of a tape file.
class TapeSource {
public:
    virtual ~TapeSource() = default;
    virtual uint64_t size() const = 0;
    // Copies up to n bytes from offset; returns the number copied (short at
    // the end of the file).
    virtual size_t read(uint64_t offset, void* buffer, size_t n) = 0;
};

class FileSource : public TapeSource {
public:
    explicit FileSource(std::FILE* file);
    uint64_t size() const override { return file_size; }
    size_t read(uint64_t offset, void* buffer, size_t n) override;

private:
    std::FILE* file;
    uint64_t file_size = 0;
};

class MemorySource : public TapeSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data(data), data_size(size) {}
    uint64_t size() const override { return data_size; }
    size_t read(uint64_t offset, void* buffer, size_t n) override;

private:
    const uint8_t* data;
    size_t data_size;
};

struct LoadOptions {
    bool wave_shaper = true;                  // the "Waveform Shaper" option
    uint64_t max_samples = max_tape_samples;  // cut longer tapes here
};

// A tape decoded into memory.  length 0 means nothing was loaded.
struct TapeImage {
    std::unique_ptr<uint8_t[]> samples;
    int32_t length = 0;
    int32_t rate = 0;
    bool sample_mode = false;
    bool cut = false;  // the file holds more than max_samples: the rest was dropped
};

// True when path ends in suffix, ignoring ASCII case.  Bytes of multi-byte
// characters never equal an ASCII letter, so UTF-8 paths compare correctly.
bool ends_with(const char* path, const char* suffix);

// Decodes the tape by the extension of path.  Unknown extensions, broken
// files and empty results give an image of length 0.
TapeImage load_tape(TapeSource& source, const char* path, const LoadOptions& options);

// The single formats, for the dispatch above and for tests.
TapeImage load_wav(TapeSource& source, uint64_t offset, const LoadOptions& options);
TapeImage load_mtw(TapeSource& source, const LoadOptions& options);
TapeImage load_bit_stream(TapeSource& source, const LoadOptions& options);
TapeImage load_fsk(TapeSource& source, const LoadOptions& options);
TapeImage load_m5(TapeSource& source, const LoadOptions& options);
TapeImage load_mz(TapeSource& source, const LoadOptions& options);
TapeImage load_run_bytes(TapeSource& source, const LoadOptions& options);
TapeImage load_cas(TapeSource& source, const LoadOptions& options);

// Turns first-channel PCM samples at rate into a clean square wave of sample
// bytes: a centre line removes offset and drift, zero crossings are found at
// 1/16-sample resolution, and cycles whose widths match the two pulse widths
// learned from the tape get exactly those widths.
TapeImage shape_waveform(std::unique_ptr<int32_t[]> frames, uint64_t count, uint32_t rate, uint64_t max_samples);

// The 44-byte header of a recorded 8-bit mono 48 kHz WAV holding data_bytes
// samples.
std::array<uint8_t, 44> recorded_wav_header(uint32_t data_bytes);

}  // namespace tape
