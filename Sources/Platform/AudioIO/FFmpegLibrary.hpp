#pragma once
// The audio-file libraries (FFmpeg's demuxers, codecs and resampler), opened on the first file read or
// written rather than linked: with the hundred-odd codec libraries they pull in, they cost every process
// that links the platform about 50 ms at start, most of which never touch an audio file. Include only
// from the files that call them.
#include "Platform/AudioIO/AudioFileError.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace platform::ffmpeg {

#define QUILLO_FFMPEG_FUNCTIONS(F)                                                                                   \
    F(av_channel_layout_compare) F(av_channel_layout_copy) F(av_channel_layout_default) F(av_channel_layout_uninit) \
    F(av_dict_free) F(av_dict_set) F(av_free) F(av_find_best_stream) F(av_frame_alloc) F(av_frame_free) F(av_frame_get_buffer) \
    F(av_frame_make_writable) F(av_frame_unref) F(av_get_exact_bits_per_sample) F(av_interleaved_write_frame)       \
    F(av_log_default_callback) F(av_log_set_callback) F(av_log_set_level) F(av_malloc) F(av_packet_alloc) F(av_packet_free) F(av_packet_move_ref) F(av_packet_rescale_ts)          \
    F(av_packet_unref) F(av_read_frame) F(av_rescale_q) F(av_strerror) F(av_write_trailer) F(avcodec_alloc_context3) \
    F(avcodec_find_decoder) F(avcodec_find_encoder_by_name) F(avcodec_free_context) F(avcodec_open2)                \
    F(avcodec_parameters_from_context) F(avcodec_parameters_to_context) F(avcodec_receive_frame)                    \
    F(avcodec_receive_packet) F(avcodec_send_frame) F(avcodec_send_packet) F(avformat_alloc_context)                \
    F(avformat_alloc_output_context2) F(avformat_close_input) F(avformat_find_stream_info) F(avformat_free_context) F(avformat_new_stream)            \
    F(avformat_open_input) F(avformat_write_header) F(avio_alloc_context) F(avio_closep) F(avio_context_free) F(avio_flush) F(avio_open) F(swr_alloc_set_opts2)              \
    F(swr_convert) F(swr_free) F(swr_get_out_samples) F(swr_init)

// The functions the platform calls, each with the type its header declares.
struct Library {
#define QUILLO_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
    QUILLO_FFMPEG_FUNCTIONS(QUILLO_FFMPEG_MEMBER)
#undef QUILLO_FFMPEG_MEMBER
};

// The file names of the libraries these headers belong to (their major versions), in the order they load.
std::array<const char*, 4> libraryFileNames();

// The libraries, loaded once per process. When they cannot be loaded, throws AudioFileError with `code`
// (what the caller was about to do failed) and the loader's reason.
const Library& library(AudioFileError::Code code);

// Loads the libraries from `fileNames` (exposed to test the failure): nothing when one is missing or lacks
// a function, with the reason in `why`.
bool load(const std::array<const char*, 4>& fileNames, Library& library, std::string& why);

// What the libraries say about a failure in their own words ("moov atom not found", "invalid residual"):
// their error messages are kept when they are logged on a thread inside a Scope of the capture, or by a
// codec context handed to watch() (whose frame threads log from threads of their own). Kept messages
// are not printed; every other message goes to the libraries' own printer as before.
class LogCapture {
public:
    LogCapture() = default;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Keeps what is logged on this thread for the scope's lifetime.
    class Scope {
    public:
        explicit Scope(LogCapture& capture);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        LogCapture* previous_;
    };

    // Keeps the messages `codec` (and the copies its frame threads make of it) logs. Uses its `opaque`.
    void watch(AVCodecContext* codec);
    // The distinct messages kept so far (the first few), in order, each in quotation marks, joined by
    // ", "; empty when none.
    std::string text() const;
    void clear();

    // Called by the log callback.
    void add(const std::string& message);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

}  // namespace platform::ffmpeg
