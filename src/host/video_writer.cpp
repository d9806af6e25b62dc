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

#include "ground/picture.h"

namespace {

// The host picture's memory layout: bytes blue, green, red, 0.
constexpr AVPixelFormat source_format = AV_PIX_FMT_BGR0;

// Pixel formats we convert to, best first.  Raw video goes as 24-bit RGB,
// which every AVI reader takes.
constexpr AVPixelFormat preferred_formats[] = {
    AV_PIX_FMT_BGR0,    AV_PIX_FMT_BGRA,    AV_PIX_FMT_RGB32,  AV_PIX_FMT_BGR24,   AV_PIX_FMT_RGB24,
    AV_PIX_FMT_0RGB32,  AV_PIX_FMT_YUV444P, AV_PIX_FMT_GBRP,   AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P,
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

}  // namespace

struct VideoWriter::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int width = 0, height = 0;
    bool header_written = false;

    ~Impl() {
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
        avcodec_free_context(&codec);
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() { close(); }

bool VideoWriter::is_open() const { return impl_ != nullptr; }

std::vector<VideoEncoderInfo> VideoWriter::available_encoders() {
    std::vector<VideoEncoderInfo> list;
    const AVOutputFormat* avi = av_guess_format("avi", nullptr, nullptr);
    if (!avi) return list;
    const int old_level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    void* it = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&it)) {
        if (!av_codec_is_encoder(codec) || codec->type != AVMEDIA_TYPE_VIDEO || unsuitable(codec)) continue;
        if (avformat_query_codec(avi, codec->id, FF_COMPLIANCE_NORMAL) != 1) continue;
        const AVPixelFormat format = choose_format(codec);
        if (format == AV_PIX_FMT_NONE) continue;
        if (std::any_of(list.begin(), list.end(), [&](const VideoEncoderInfo& e) { return e.name == codec->name; }))
            continue;
        // Only encoders that really open for a picture of this size are offered.
        AVCodecContext* ctx = make_context(codec, picture_width, picture_height, 60, format);
        const bool ok = ctx && avcodec_open2(ctx, codec, nullptr) >= 0;
        avcodec_free_context(&ctx);
        if (!ok) continue;
        const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
        const bool lossless = codec->id == AV_CODEC_ID_RAWVIDEO || (desc && (desc->props & AV_CODEC_PROP_LOSSLESS) &&
                                                                     !(desc->props & AV_CODEC_PROP_LOSSY));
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
    m.width = width;
    m.height = height;
    if (avformat_alloc_output_context2(&m.format, nullptr, "avi", path.c_str()) < 0 || !m.format)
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
    if (avio_open(&m.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return fail("cannot create " + path);
    if (avformat_write_header(m.format, nullptr) < 0) return fail("cannot write the header of " + path);
    m.header_written = true;

    m.frame = av_frame_alloc();
    m.packet = av_packet_alloc();
    if (!m.frame || !m.packet) return fail("out of memory");
    m.frame->format = format;
    m.frame->width = width;
    m.frame->height = height;
    if (av_frame_get_buffer(m.frame, 0) < 0) return fail("out of memory");
    m.scaler = sws_getContext(width, height, source_format, width, height, format, SWS_POINT, nullptr, nullptr,
                              nullptr);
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
    return drain(false);
}

bool VideoWriter::close() {
    if (!impl_) return true;
    Impl& m = *impl_;
    bool ok = true;
    if (m.header_written) {
        ok = avcodec_send_frame(m.codec, nullptr) >= 0 && drain(true);
        ok = av_write_trailer(m.format) >= 0 && ok;
    }
    impl_.reset();
    return ok;
}
