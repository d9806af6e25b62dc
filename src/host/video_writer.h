// VideoWriter: AVI video files through FFmpeg.
//
// One video stream at a fixed frame rate; every frame is the whole host
// picture (0x00RRGGBB pixels, top-down rows) converted to the encoder's pixel
// format and written as a key frame.  The encoders offered are those of this
// FFmpeg that the AVI muxer accepts and that take a format the picture
// converts to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct VideoEncoderInfo {
    std::string name;         // FFmpeg encoder name, e.g. "ffv1"
    std::string description;  // its long name
    bool lossless;
};

class VideoWriter {
public:
    VideoWriter();
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // The encoders a recording can use, uncompressed and lossless ones first:
    // those whose AVI of a 542 x 454 test picture decodes back.  Tested at
    // the first call; the list holds for the run.
    static std::vector<VideoEncoderInfo> available_encoders();
    // Whether available_encoders() would offer this one (tests it alone).
    static bool offers(const std::string& encoder);

    // Starts the file beside path; it takes the place of path with the first
    // second of video (or at close).  False with a message in *error when it
    // cannot be created (a FIFO or a directory is refused).
    bool open(const std::string& path, int width, int height, int fps, const std::string& encoder, std::string* error);
    // Writes one frame; pitch is in bytes.  Adds the bytes of encoded data to
    // bytes_written().  After every second of video the file on the disk holds
    // every frame so far, with headers that count them.  False on a write or
    // encoder error.
    bool write_frame(const uint32_t* pixels, int pitch);
    // Flushes the encoder and completes the file headers.
    bool close();

    bool is_open() const;
    uint64_t bytes_written() const { return bytes_written_; }
    int64_t frames_written() const { return frames_written_; }

private:
    struct Impl;
    static std::vector<VideoEncoderInfo> list_encoders();
    static bool offerable(const void* avi_format, const void* encoder);
    static bool encodes_and_decodes(const std::string& encoder);
    bool drain(bool flushing);
    // close(), handing the file over when it was written to memory.
    bool finish(std::vector<uint8_t>* memory);
    bool in_memory_ = false;
    std::unique_ptr<Impl> impl_;
    uint64_t bytes_written_ = 0;
    int64_t frames_written_ = 0;
};
