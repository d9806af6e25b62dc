#include "host/video_writer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "ground/data_file.h"
#include "ground/picture.h"

namespace {

// The host picture's memory layout: bytes blue, green, red, 0.
constexpr AVPixelFormat source_format = AV_PIX_FMT_BGR0;

// Pixel formats we convert to, best first.  Raw video goes as 24-bit RGB,
// which every AVI reader takes.
constexpr AVPixelFormat preferred_formats[] = {
    AV_PIX_FMT_BGR0,     AV_PIX_FMT_BGRA,     AV_PIX_FMT_RGB32,    AV_PIX_FMT_BGR24,    AV_PIX_FMT_RGB24,
    AV_PIX_FMT_0RGB32,   AV_PIX_FMT_YUV444P,  AV_PIX_FMT_GBRP,     AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV420P,
    AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_RGB555LE, AV_PIX_FMT_RGB565LE,
};

AVPixelFormat choose_format(const AVCodec* codec) {
    if (codec->id == AV_CODEC_ID_RAWVIDEO) return AV_PIX_FMT_BGR24;
    if (!codec->pix_fmts) return AV_PIX_FMT_NONE;
    for (AVPixelFormat want : preferred_formats)
        for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
            if (*f == want && sws_isSupportedOutput(want)) return want;
    return AV_PIX_FMT_NONE;
}

// Hardware encoders need a device; the long-GOP codecs of the AV1, HEVC and VP
// families are slow to open and poor at key-frame-only recording.
bool unsuitable(const AVCodec* codec) {
    if (codec->capabilities & (AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_EXPERIMENTAL)) return true;
    for (AVCodecID id : {AV_CODEC_ID_AV1, AV_CODEC_ID_HEVC, AV_CODEC_ID_VP8, AV_CODEC_ID_VP9})
        if (codec->id == id) return true;
    for (const char* tag : {"_vaapi", "_nvenc", "_qsv", "_v4l2m2m", "_amf", "_vulkan", "_mf"})
        if (std::strstr(codec->name, tag)) return true;
    return false;
}

AVCodecContext* make_context(const AVCodec* codec, int width, int height, int fps, AVPixelFormat format) {
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return nullptr;
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = format;
    ctx->time_base = AVRational{1, fps};
    ctx->framerate = AVRational{fps, 1};
    ctx->gop_size = 1;  // every frame a key frame
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    // A fixed, high quantiser quality for the quantiser-driven encoders.
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 2;
    if (codec->id == AV_CODEC_ID_MJPEG) ctx->color_range = AVCOL_RANGE_JPEG;
    return ctx;
}

// The AVI muxer writes its frame counts and chunk sizes only when the file
// is completed.  Until then these header fields are brought up to date once
// a second of video, so a file cut off by a kill reads back up to there.
// The muxer keeps them itself once the first RIFF part (1 GiB) is full.
constexpr uint64_t first_riff_bytes = uint64_t{1} << 30;
constexpr size_t header_copy_bytes = 65536;

struct AviFields {
    int64_t total_frames = -1;  // avih dwTotalFrames
    int64_t length = -1;        // strh dwLength of the video stream
    int64_t movi = -1;          // the "LIST" of the movi list
};

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Finds the fields in the first bytes of a new AVI file; false when the
// layout is not the expected one (the fields are then left to the muxer).
bool find_avi_fields(const std::vector<uint8_t>& head, AviFields& out) {
    const size_t n = head.size();
    if (n < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "AVI ", 4) != 0)
        return false;
    auto walk = [&](auto&& self, size_t at, size_t stop) -> void {
        while (at + 8 <= stop && at + 8 <= n) {
            const uint32_t size = le32(head.data() + at + 4);
            const uint8_t* id = head.data() + at;
            if (std::memcmp(id, "LIST", 4) == 0 && at + 12 <= n) {
                const uint8_t* kind = head.data() + at + 8;
                if (std::memcmp(kind, "movi", 4) == 0) {
                    out.movi = static_cast<int64_t>(at);
                    return;
                }
                if (std::memcmp(kind, "hdrl", 4) == 0 || std::memcmp(kind, "strl", 4) == 0)
                    self(self, at + 12, std::min<size_t>(stop, at + 8 + size));
            } else if (std::memcmp(id, "avih", 4) == 0 && size >= 56) {
                out.total_frames = static_cast<int64_t>(at + 8 + 16);
            } else if (std::memcmp(id, "strh", 4) == 0 && size >= 56 && at + 12 <= n &&
                       std::memcmp(head.data() + at + 8, "vids", 4) == 0 && out.length < 0) {
                out.length = static_cast<int64_t>(at + 8 + 32);
            }
            at += 8 + size + (size & 1);
        }
    };
    walk(walk, 12, n);
    return out.total_frames > 0 && out.length > 0 && out.movi > 0;
}

}  // namespace

// The muxer writes through callbacks: into a file that takes the place of
// its target with the first second of video (an older file of that name
// stays until then), or into memory for the encoder test.
struct VideoWriter::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AVIOContext* io = nullptr;
    int width = 0, height = 0, fps = 1;
    bool header_written = false;

    bool in_memory = false;
    FileReplacement file;
    std::vector<uint8_t> memory;  // the whole file when in_memory
    std::vector<uint8_t> head;    // its first bytes otherwise
    uint64_t position = 0, end = 0;
    int64_t packets = 0;
    AviFields fields;
    bool fields_found = false;

    ~Impl() {
        if (format) {
            format->pb = nullptr;
            avformat_free_context(format);
        }
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        avcodec_free_context(&codec);
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

#if LIBAVFORMAT_VERSION_MAJOR >= 61
    static int write_packet(void* opaque, const uint8_t* data, int size){
#else
    static int write_packet(void* opaque, uint8_t* data, int size) {
#endif
        Impl& m = *static_cast<Impl*>(opaque);
    const auto n = static_cast<size_t>(size);
    if (m.in_memory) {
        if (m.memory.size() < m.position + n) m.memory.resize(m.position + n);
        std::memcpy(m.memory.data() + m.position, data, n);
    } else {
        if (!m.file.write_at(m.position, data, n)) return AVERROR(EIO);
        if (m.position < header_copy_bytes) {
            const size_t keep = std::min<size_t>(n, header_copy_bytes - m.position);
            if (m.head.size() < m.position + keep) m.head.resize(m.position + keep);
            std::memcpy(m.head.data() + m.position, data, keep);
        }
    }
    m.position += n;
    m.end = std::max(m.end, m.position);
    return size;
}

static int64_t
seek(void* opaque, int64_t offset, int whence) {
    Impl& m = *static_cast<Impl*>(opaque);
    if (whence & AVSEEK_SIZE) return static_cast<int64_t>(m.end);
    int64_t to = offset;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: break;
    case SEEK_CUR: to += static_cast<int64_t>(m.position); break;
    case SEEK_END: to += static_cast<int64_t>(m.end); break;
    default: return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    m.position = static_cast<uint64_t>(to);
    return to;
}

bool open_output(const std::string& path, std::string& why) {
    if (!in_memory && !file.create(path)) {
        why = "cannot create " + path + ": " + file.error();
        return false;
    }
    constexpr int buffer_size = 65536;
    auto* buffer = static_cast<uint8_t*>(av_malloc(buffer_size));
    if (!buffer) {
        why = "out of memory";
        return false;
    }
    io = avio_alloc_context(buffer, buffer_size, 1, this, nullptr, write_packet, seek);
    if (!io) {
        av_free(buffer);
        why = "out of memory";
        return false;
    }
    io->seekable = AVIO_SEEKABLE_NORMAL;
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

// The header fields for what is in the file now, then the file in its place.
bool bring_up_to_date() {
    if (in_memory) return true;
    if (fields_found && end < first_riff_bytes) {
        uint8_t v[4];
        auto put = [&](int64_t at, uint64_t value) {
            for (int i = 0; i < 4; ++i) v[i] = static_cast<uint8_t>(value >> (8 * i));
            return file.write_at(static_cast<uint64_t>(at), v, 4);
        };
        const auto frames = static_cast<uint64_t>(packets);
        if (!put(4, end - 8) || !put(fields.total_frames, frames) || !put(fields.length, frames) ||
            !put(fields.movi + 4, end - static_cast<uint64_t>(fields.movi) - 8))
            return false;
    }
    return file.publish();
}
}
;

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() { close(); }

bool VideoWriter::is_open() const { return impl_ != nullptr; }

namespace {

// A test picture: bands of colour and a gradient, so that an encoder that
// drops or mangles the frame shows it in the decoded size.
std::vector<uint32_t> test_picture() {
    std::vector<uint32_t> pixels(size_t{picture_width} * picture_height);
    for (int y = 0; y < picture_height; ++y)
        for (int x = 0; x < picture_width; ++x)
            pixels[size_t(y) * picture_width + x] = static_cast<uint32_t>(
                (x * 255 / picture_width) << 16 | (y * 255 / picture_height) << 8 | ((x ^ y) & 0xFF));
    return pixels;
}

// Reads an AVI held in memory back and decodes its first frame; true when it
// comes out as a picture of width x height.
bool decodes_back(const std::vector<uint8_t>& file, int width, int height) {
    struct Reader {
        const std::vector<uint8_t>* bytes;
        size_t at = 0;
        static int read(void* opaque, uint8_t* buf, int size) {
            Reader& r = *static_cast<Reader*>(opaque);
            const size_t n = std::min(static_cast<size_t>(size), r.bytes->size() - r.at);
            if (n == 0) return AVERROR_EOF;
            std::memcpy(buf, r.bytes->data() + r.at, n);
            r.at += n;
            return static_cast<int>(n);
        }
        static int64_t seek(void* opaque, int64_t offset, int whence) {
            Reader& r = *static_cast<Reader*>(opaque);
            const auto size = static_cast<int64_t>(r.bytes->size());
            if (whence & AVSEEK_SIZE) return size;
            int64_t to = offset;
            if ((whence & ~AVSEEK_FORCE) == SEEK_CUR) to += static_cast<int64_t>(r.at);
            if ((whence & ~AVSEEK_FORCE) == SEEK_END) to += size;
            if (to < 0 || to > size) return AVERROR(EINVAL);
            r.at = static_cast<size_t>(to);
            return to;
        }
    } reader{&file};
    constexpr int buffer_size = 65536;
    auto* buffer = static_cast<uint8_t*>(av_malloc(buffer_size));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, buffer_size, 0, &reader, Reader::read, nullptr, Reader::seek) : nullptr;
    if (!io) {
        av_free(buffer);
        return false;
    }
    AVFormatContext* format = avformat_alloc_context();
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = false;
    if (format && packet && frame) {
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&format, nullptr, av_find_input_format("avi"), nullptr) < 0) {
            format = nullptr;  // freed by the failed open
        } else if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1) {
            const AVCodecParameters* par = format->streams[0]->codecpar;
            const AVCodec* codec = avcodec_find_decoder(par->codec_id);
            decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
            if (decoder && avcodec_parameters_to_context(decoder, par) >= 0 &&
                avcodec_open2(decoder, codec, nullptr) >= 0) {
                bool flushed = false;
                while (!ok) {
                    if (!flushed) {
                        const int r = av_read_frame(format, packet);
                        if (r < 0) {
                            flushed = true;
                            avcodec_send_packet(decoder, nullptr);
                        } else {
                            const int sent = avcodec_send_packet(decoder, packet);
                            av_packet_unref(packet);
                            if (sent < 0 && sent != AVERROR(EAGAIN)) break;
                        }
                    }
                    const int got = avcodec_receive_frame(decoder, frame);
                    if (got >= 0) {
                        ok = frame->width == width && frame->height == height;
                        break;
                    }
                    if (got != AVERROR(EAGAIN) || flushed) break;
                }
            }
        }
    }
    avcodec_free_context(&decoder);
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (format) avformat_close_input(&format);
    av_freep(&io->buffer);
    avio_context_free(&io);
    return ok;
}

}  // namespace

bool VideoWriter::encodes_and_decodes(const std::string& encoder) {
    VideoWriter writer;
    writer.in_memory_ = true;
    std::string error;
    if (!writer.open("test.avi", picture_width, picture_height, 60, encoder, &error)) return false;
    const std::vector<uint32_t> pixels = test_picture();
    if (!writer.write_frame(pixels.data(), picture_width * 4)) return false;
    std::vector<uint8_t> file;
    if (!writer.finish(&file)) return false;
    return decodes_back(file, picture_width, picture_height);
}

std::vector<VideoEncoderInfo> VideoWriter::available_encoders() {
    // Testing every encoder takes a moment; the answer holds for the run.
    static const std::vector<VideoEncoderInfo> list = list_encoders();
    return list;
}

bool VideoWriter::offerable(const void* avi_format, const void* encoder) {
    const auto* avi = static_cast<const AVOutputFormat*>(avi_format);
    const auto* codec = static_cast<const AVCodec*>(encoder);
    if (!av_codec_is_encoder(codec) || codec->type != AVMEDIA_TYPE_VIDEO || unsuitable(codec)) return false;
    if (avformat_query_codec(avi, codec->id, FF_COMPLIANCE_NORMAL) != 1) return false;
    if (choose_format(codec) == AV_PIX_FMT_NONE) return false;
    // Only encoders whose AVI of a test picture decodes back are offered.
    return encodes_and_decodes(codec->name);
}

bool VideoWriter::offers(const std::string& name) {
    const AVOutputFormat* avi = av_guess_format("avi", nullptr, nullptr);
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!avi || !codec) return false;
    const int old_level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    const bool ok = offerable(avi, codec);
    av_log_set_level(old_level);
    return ok;
}

std::vector<VideoEncoderInfo> VideoWriter::list_encoders() {
    std::vector<VideoEncoderInfo> list;
    const AVOutputFormat* avi = av_guess_format("avi", nullptr, nullptr);
    if (!avi) return list;
    const int old_level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    void* it = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&it)) {
        if (std::any_of(list.begin(), list.end(), [&](const VideoEncoderInfo& e) { return e.name == codec->name; }))
            continue;
        if (!offerable(avi, codec)) continue;
        const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
        const bool lossless = codec->id == AV_CODEC_ID_RAWVIDEO ||
                              (desc && (desc->props & AV_CODEC_PROP_LOSSLESS) && !(desc->props & AV_CODEC_PROP_LOSSY));
        list.push_back({codec->name, codec->long_name ? codec->long_name : codec->name, lossless});
    }
    av_log_set_level(old_level);
    std::stable_sort(list.begin(), list.end(), [](const VideoEncoderInfo& a, const VideoEncoderInfo& b) {
        const int ra = a.name == "rawvideo" ? 0 : a.lossless ? 1 : 2;
        const int rb = b.name == "rawvideo" ? 0 : b.lossless ? 1 : 2;
        return ra < rb;
    });
    return list;
}

bool VideoWriter::open(const std::string& path, int width, int height, int fps, const std::string& encoder,
                       std::string* error) {
    close();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        impl_.reset();
        return false;
    };
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) return fail("unknown video encoder " + encoder);
    const AVPixelFormat format = choose_format(codec);
    if (format == AV_PIX_FMT_NONE) return fail("encoder " + encoder + " takes no suitable pixel format");

    impl_ = std::make_unique<Impl>();
    Impl& m = *impl_;
    m.in_memory = in_memory_;
    m.width = width;
    m.height = height;
    m.fps = fps > 0 ? fps : 1;
    // The name only goes to the muxer's record: the file is opened here, so
    // a name such as "pipe:1.avi" or "tcp://..." is a file like any other.
    if (avformat_alloc_output_context2(&m.format, nullptr, "avi", nullptr) < 0 || !m.format)
        return fail("cannot create an AVI container");
    m.codec = make_context(codec, width, height, fps, format);
    if (!m.codec) return fail("out of memory");
    if (m.format->oformat->flags & AVFMT_GLOBALHEADER) m.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(m.codec, codec, nullptr) < 0) return fail("encoder " + encoder + " cannot be opened");
    m.stream = avformat_new_stream(m.format, nullptr);
    if (!m.stream) return fail("out of memory");
    m.stream->time_base = m.codec->time_base;
    m.stream->avg_frame_rate = AVRational{fps, 1};
    if (avcodec_parameters_from_context(m.stream->codecpar, m.codec) < 0) return fail("encoder parameters");
    std::string why;
    if (!m.open_output(path, why)) return fail(why);
    if (avformat_write_header(m.format, nullptr) < 0) return fail("cannot write the header of " + path);
    m.header_written = true;
    avio_flush(m.io);
    if (m.io->error) return fail("cannot write the header of " + path);
    m.fields_found = !m.in_memory && find_avi_fields(m.head, m.fields);

    m.frame = av_frame_alloc();
    m.packet = av_packet_alloc();
    if (!m.frame || !m.packet) return fail("out of memory");
    m.frame->format = format;
    m.frame->width = width;
    m.frame->height = height;
    if (av_frame_get_buffer(m.frame, 0) < 0) return fail("out of memory");
    m.scaler =
        sws_getContext(width, height, source_format, width, height, format, SWS_POINT, nullptr, nullptr, nullptr);
    if (!m.scaler) return fail("no conversion to the encoder's pixel format");
    bytes_written_ = 0;
    frames_written_ = 0;
    return true;
}

bool VideoWriter::drain(bool flushing) {
    Impl& m = *impl_;
    for (;;) {
        const int r = avcodec_receive_packet(m.codec, m.packet);
        if (r == AVERROR(EAGAIN) || (flushing && r == AVERROR_EOF)) return true;
        if (r < 0) return false;
        m.packet->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(m.packet, m.codec->time_base, m.stream->time_base);
        m.packet->stream_index = m.stream->index;
        bytes_written_ += static_cast<uint64_t>(m.packet->size);
        ++m.packets;
        const int w = av_interleaved_write_frame(m.format, m.packet);
        av_packet_unref(m.packet);
        if (w < 0) return false;
    }
}

bool VideoWriter::write_frame(const uint32_t* pixels, int pitch) {
    if (!impl_) return false;
    Impl& m = *impl_;
    if (av_frame_make_writable(m.frame) < 0) return false;
    const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(pixels)};
    const int src_pitch[1] = {pitch};
    sws_scale(m.scaler, src, src_pitch, 0, m.height, m.frame->data, m.frame->linesize);
    m.frame->pts = frames_written_;
    m.frame->key_frame = 1;
    m.frame->pict_type = AV_PICTURE_TYPE_I;
    if (avcodec_send_frame(m.codec, m.frame) < 0) return false;
    ++frames_written_;
    if (!drain(false)) return false;
    // Once a second of video the muxer's queue and buffer go to the disk.
    if (frames_written_ % m.fps == 0) {
        if (av_interleaved_write_frame(m.format, nullptr) < 0) return false;
        avio_flush(m.io);
        if (m.io->error || !m.bring_up_to_date()) return false;
    }
    return m.io->error == 0;
}

bool VideoWriter::close() { return finish(nullptr); }

bool VideoWriter::finish(std::vector<uint8_t>* memory) {
    if (!impl_) return true;
    Impl& m = *impl_;
    bool ok = m.header_written;
    if (m.header_written) {
        ok = avcodec_send_frame(m.codec, nullptr) >= 0 && drain(true);
        ok = av_write_trailer(m.format) >= 0 && ok;
        avio_flush(m.io);
        ok = ok && m.io->error == 0;
        // On the disk and in place; after a failure what is in place stays.
        if (!m.in_memory) ok = m.file.commit() && ok;
    }
    if (memory) *memory = std::move(m.memory);
    impl_.reset();
    return ok;
}
