/*
 * Implements the capture backend on the PulseAudio client library. Device queries go through one
 * kept Connection, which runs a plain mainloop on the calling thread until each answer arrives or
 * a deadline passes. query() retries once on a new connection when a kept one proves dropped.
 * start() uses the same query path to resolve the source and obtain the library, then builds a
 * PulseCaptureSession. That session runs its own threaded mainloop, records float32 at the
 * source's native rate and channel count, and cuts the bytes into fixed-size buffers for the tap.
 * Device ids are server source indexes plus one, which leaves 0 free to mean the default input.
 */
#include "Platform/AudioCapture/PulseAudioCaptureBackend.hpp"

#include "Platform/AudioCapture/AudioCaptureError.hpp"

#include "Platform/AudioCapture/PulseLibrary.hpp"

#include <algorithm>
#include <mutex>

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kClientName = "Quillo";

// One source as the server lists it; `index` stays PA_INVALID_INDEX until it is filled from a
// source info entry.
struct Source {
    std::uint32_t index = PA_INVALID_INDEX;
    std::optional<std::string> name;
    std::optional<std::string> description;
    pa_sample_spec spec{};
    // True for a sink's monitor, which devices() leaves out.
    bool isMonitor = false;
};

// A connection for queries, driven on the caller's thread while a query runs. Between queries nothing is
// read from it: it asks for no events, so the server sends none.
class Connection {
public:
    // The deadline is set before connecting, so the connect wait and the first query share one
    // timeout until renewDeadline. Each step returns early on failure and leaves ready_ false;
    // error() then tells which step failed from which pointer is still null.
    Connection(const std::optional<std::string>& server, std::chrono::milliseconds timeout)
        : deadline_(SteadyClock::now() + timeout), timeout_(timeout) {
        pa_ = pulse::library(loadFailure_);
        if (pa_ == nullptr) return;
        loop_ = pa_->mainloop_new();
        if (loop_ == nullptr) return;
        context_ = pa_->context_new(pa_->mainloop_get_api(loop_), kClientName);
        if (context_ == nullptr) return;
        // PA_CONTEXT_NOAUTOSPAWN makes a missing server a failure instead of starting one.
        if (pa_->context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return;
        }
        // The wait ends on READY or on any failed or terminated state. If the deadline passes
        // first, the state is still connecting and ready_ ends false.
        runUntil([this] {
            const auto state = pa_->context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        ready_ = pa_->context_get_state(context_) == PA_CONTEXT_READY;
    }

    ~Connection() {
        // The context is disconnected and released before the loop it was created on is freed.
        if (context_ != nullptr) {
            pa_->context_disconnect(context_);
            pa_->context_unref(context_);
        }
        if (loop_ != nullptr) pa_->mainloop_free(loop_);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ready() const { return ready_; }
    // Still connected as far as the client library has seen (a server that went away shows at the next
    // query, which then fails).
    bool healthy() const { return ready_ && pa_->context_get_state(context_) == PA_CONTEXT_READY; }
    // The next query gets the whole timeout again.
    void renewDeadline() { deadline_ = SteadyClock::now() + timeout_; }
    // The client library; null when it could not be loaded.
    const pulse::Library* library() const { return pa_; }

    // Reports the first stage that failed: loading the library, creating the context, then the
    // context's error code. With no code recorded, the failure is put down to no answer.
    std::string error() const {
        if (pa_ == nullptr) return "the sound server's client library could not be loaded: " + loadFailure_;
        if (context_ == nullptr) return "the sound server client could not be created";
        const int code = pa_->context_errno(context_);
        return code != 0 ? pa_->strerror(code) : "no answer from the sound server";
    }

    // Every source of the server, monitors included, in the server's order.
    std::optional<std::vector<Source>> sources() {
        // The callback writes through a pointer to this stack struct. This is why await cancels an
        // unfinished operation before returning: no later callback can then reach it.
        struct State {
            std::vector<Source> sources;
            bool done = false;
            bool failed = false;
        } state;
        auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            auto* s = static_cast<State*>(userdata);
            // eol > 0 ends the list normally and eol < 0 marks an error; both end the wait. For
            // example, three sources give three calls with info and a fourth with eol 1.
            if (eol != 0 || info == nullptr) {
                s->failed = eol < 0;
                s->done = true;
                return;
            }
            Source source;
            source.index = info->index;
            if (info->name != nullptr) source.name = info->name;
            if (info->description != nullptr) source.description = info->description;
            source.spec = info->sample_spec;
            // monitor_of_sink is PA_INVALID_INDEX for real inputs and names the watched sink for
            // monitors.
            source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
            s->sources.push_back(std::move(source));
        };
        // Returns nothing when not connected, when the request cannot be sent or answered in time,
        // or when the list ended with an error. A partial list is never returned.
        if (!ready_ || !await(pa_->context_get_source_info_list(context_, onSource, &state), state.done) ||
            state.failed) {
            return std::nullopt;
        }
        return std::move(state.sources);
    }

    std::optional<std::string> defaultSourceName() {
        struct State {
            std::optional<std::string> name;
            bool done = false;
        } state;
        auto onInfo = [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* s = static_cast<State*>(userdata);
            // A server with no default source still finishes the wait, with `name` empty;
            // source(0) then finds nothing.
            if (info != nullptr && info->default_source_name != nullptr) s->name = info->default_source_name;
            s->done = true;
        };
        if (!ready_ || !await(pa_->context_get_server_info(context_, onInfo, &state), state.done)) return std::nullopt;
        return state.name;
    }

    // The source device `id` names (0: the default input), if the server knows it.
    std::optional<Source> source(std::uint32_t id) {
        // The whole list is fetched even for one id. A nonzero id is matched by index, and id 0 by
        // the default source's name.
        const auto all = sources();
        if (!all) return std::nullopt;
        std::optional<std::string> defaultName;
        if (id == 0) {
            defaultName = defaultSourceName();
            if (!defaultName) return std::nullopt;
        }
        for (const Source& s : *all) {
            // Server index 0 is id 1, index 4 is id 5. A default that is a monitor is still
            // returned here; defaultInputDevice drops it.
            if (id == 0 ? s.name == defaultName : s.index + 1 == id) return s;
        }
        return std::nullopt;
    }

private:
    template <typename Predicate>
    bool runUntil(Predicate done) {
        while (!done()) {
            const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - SteadyClock::now());
            if (remaining.count() <= 0) return false;
            const auto slice = std::min<long long>(remaining.count(), 50000);
            if (pa_->mainloop_prepare(loop_, static_cast<int>(slice)) < 0 || pa_->mainloop_poll(loop_) < 0 ||
                pa_->mainloop_dispatch(loop_) < 0) {
                return false;
            }
        }
        return true;
    }

    // A null operation means the request could not be sent. The reference is released whether or
    // not the operation finished.
    bool await(pa_operation* operation, const bool& done) {
        if (operation == nullptr) return false;
        // A connection the server dropped fails at once rather than at the deadline.
        const bool finished = runUntil([&] { return done || !PA_CONTEXT_IS_GOOD(pa_->context_get_state(context_)); }) && done;
        if (!finished) pa_->operation_cancel(operation);
        pa_->operation_unref(operation);
        return finished;
    }

    SteadyClock::time_point deadline_;
    std::chrono::milliseconds timeout_;
    const pulse::Library* pa_ = nullptr;  // null when the library could not be loaded
    std::string loadFailure_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

// A record stream on the client library's own loop thread, cut into buffers of a fixed frame count.
class PulseCaptureSession final : public AudioCaptureSession {
public:
    // planar_ is sized once here, one vector of bufferFrames samples per channel, and reused for
    // every buffer. open() runs under the loop lock because the started loop thread may already
    // run callbacks. Any failure releases what was built before throwing.
    PulseCaptureSession(const pulse::Library& pa, const std::optional<std::string>& server, const Source& source,
                        std::uint32_t bufferFrames, AudioCaptureBackend::TapCallback tap, std::chrono::milliseconds timeout)
        : pa_(pa),
          format_{static_cast<double>(source.spec.rate), source.spec.channels},
          bufferFrames_(bufferFrames),
          tap_(std::move(tap)),
          planar_(source.spec.channels, std::vector<float>(bufferFrames)) {
        loop_ = pa_.threaded_mainloop_new();
        if (loop_ == nullptr || pa_.threaded_mainloop_start(loop_) < 0) {
            release();
            throw AudioCaptureError::streamFailed("the capture loop could not be started");
        }
        // One deadline covers both the context connect and the stream start.
        const auto deadline = SteadyClock::now() + timeout;
        pa_.threaded_mainloop_lock(loop_);
        std::optional<AudioCaptureError> failure = open(server, source, deadline);
        pa_.threaded_mainloop_unlock(loop_);
        if (failure) {
            release();
            throw *failure;
        }
    }

    ~PulseCaptureSession() override { stop(); }

    void stop() override { release(); }

private:
    // Wakes threaded_mainloop_wait in waitUntil; it is called from the state callbacks and the
    // timer, all on the loop thread.
    static void signal(void* userdata) {
        auto* self = static_cast<PulseCaptureSession*>(userdata);
        self->pa_.threaded_mainloop_signal(self->loop_, 0);
    }

    // Waits on the loop (its lock held) until `done`, or fails once `deadline` has passed. The loop is woken
    // by every state change; a timer wakes it too so that the deadline is seen even when nothing happens.
    template <typename Predicate>
    bool waitUntil(Predicate done, SteadyClock::time_point deadline) {
        // Each pass arms a new 50 ms timer and waits, which drops the loop lock while sleeping. It
        // then frees the timer, so the deadline is checked again at least every 50 ms.
        pa_mainloop_api* api = pa_.threaded_mainloop_get_api(loop_);
        while (!done()) {
            if (SteadyClock::now() >= deadline) return false;
            pa_time_event* tick = api->time_new(
                api, nullptr, [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
                    signal(userdata);
                }, this);
            struct timeval when;
            pa_.gettimeofday(&when);
            pa_.timeval_add(&when, 50000);
            api->time_restart(tick, &when);
            pa_.threaded_mainloop_wait(loop_);
            api->time_free(tick);
        }
        return true;
    }

    std::optional<AudioCaptureError> open(const std::optional<std::string>& server, const Source& source,
                                          SteadyClock::time_point deadline) {
        context_ = pa_.context_new(pa_.threaded_mainloop_get_api(loop_), kClientName);
        if (context_ == nullptr) return AudioCaptureError::serverUnavailable("the sound server client could not be created");
        pa_.context_set_state_callback(context_, [](pa_context*, void* userdata) { signal(userdata); }, this);
        if (pa_.context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return AudioCaptureError::serverUnavailable(pa_.strerror(pa_.context_errno(context_)));
        }
        const bool settled = waitUntil([this] {
            const auto state = pa_.context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        }, deadline);
        // An unsettled wait means the deadline passed while still connecting, so there is no
        // server error code to report.
        if (!settled || pa_.context_get_state(context_) != PA_CONTEXT_READY) {
            return AudioCaptureError::serverUnavailable(settled ? pa_.strerror(pa_.context_errno(context_))
                                                                : "no answer from the sound server");
        }

        // Rate and channel count match the source, so only the sample type may differ from what
        // the device delivers, and the tap sees the device's format.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, source.spec.rate, source.spec.channels};
        stream_ = pa_.stream_new(context_, "Dictation", &spec, nullptr);
        if (stream_ == nullptr) return AudioCaptureError::streamFailed(pa_.strerror(pa_.context_errno(context_)));
        pa_.stream_set_state_callback(stream_, [](pa_stream*, void* userdata) { signal(userdata); }, this);
        pa_.stream_set_read_callback(stream_, [](pa_stream* stream, std::size_t, void* userdata) {
            static_cast<PulseCaptureSession*>(userdata)->read(stream);
        }, this);
        // -1 leaves each field to the server. Only fragsize is set, to one tap buffer: for example
        // 4096 frames × 2 channels × 4 bytes = 32768 bytes. PA_STREAM_ADJUST_LATENCY has the
        // server use it to configure the source's latency.
        pa_buffer_attr attributes;
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(-1);
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(bufferFrames_ * pa_.frame_size(&spec));
        // A null device name makes the server record from its default source.
        const char* device = source.name ? source.name->c_str() : nullptr;
        if (pa_.stream_connect_record(stream_, device, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
            return AudioCaptureError::streamFailed(pa_.strerror(pa_.context_errno(context_)));
        }
        const bool streaming = waitUntil([this] {
            const auto state = pa_.stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        }, deadline);
        // A stream that fails or times out here leaves the context connected; the constructor's
        // release() tears both down.
        if (!streaming || pa_.stream_get_state(stream_) != PA_STREAM_READY) {
            return AudioCaptureError::streamFailed(streaming ? pa_.strerror(pa_.context_errno(context_))
                                                             : "the capture stream did not start in time");
        }
        return std::nullopt;
    }

    // Runs on the loop thread: gathers what the server sent and hands on every full buffer.
    void read(pa_stream* stream) {
        // Each fragment is copied into pending_ and dropped straight away, so the server's buffer
        // is released before the tap runs.
        while (pa_.stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // A zero length means nothing is queued; drop must then not be called, so the loop
            // ends.
            if (pa_.stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            const std::size_t samples = bytes / sizeof(float);
            if (data != nullptr) {
                const auto* floats = static_cast<const float*>(data);
                pending_.insert(pending_.end(), floats, floats + samples);
            } else {
                pending_.insert(pending_.end(), samples, 0.0f);  // a hole in the stream reads as silence
            }
            pa_.stream_drop(stream);
            deliverFullBuffers();
        }
    }

    // Hands on as many whole buffers as pending_ holds and keeps the rest for the next read. For
    // example, with bufferFrames 1024 and 2 channels, `chunk` is 2048 samples; with 5000 pending,
    // two buffers go out and 904 samples stay.
    void deliverFullBuffers() {
        const std::size_t channels = format_.channelCount;
        const std::size_t chunk = static_cast<std::size_t>(bufferFrames_) * channels;
        std::size_t offset = 0;
        while (pending_.size() - offset >= chunk) {
            const float* frames = pending_.data() + offset;
            // `interleaved` points into pending_, which is erased below, so it is valid only
            // during the tap call.
            AudioCaptureBuffer buffer{format_, bufferFrames_, std::span<const float>(frames, chunk), {}};
            for (std::size_t c = 0; c < channels; ++c) {
                // Channel c of frame f sits at f × channels + c in the interleaved data.
                for (std::size_t f = 0; f < bufferFrames_; ++f) planar_[c][f] = frames[f * channels + c];
                buffer.channels.emplace_back(planar_[c]);
            }
            tap_(buffer);
            offset += chunk;
        }
        // One erase after the loop moves the remainder only once, however many buffers went out.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    // Does nothing when loop_ is null, so stop() and the destructor may both call it. Callbacks
    // are cleared under the loop lock before disconnecting, so the loop thread cannot call read or
    // signal during teardown. The loop is stopped only after unlocking, because stopping waits for
    // the loop thread.
    void release() {
        if (loop_ == nullptr) return;
        pa_.threaded_mainloop_lock(loop_);
        if (stream_ != nullptr) {
            pa_.stream_set_read_callback(stream_, nullptr, nullptr);
            pa_.stream_set_state_callback(stream_, nullptr, nullptr);
            pa_.stream_disconnect(stream_);
            pa_.stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_ != nullptr) {
            pa_.context_set_state_callback(context_, nullptr, nullptr);
            pa_.context_disconnect(context_);
            pa_.context_unref(context_);
            context_ = nullptr;
        }
        pa_.threaded_mainloop_unlock(loop_);
        pa_.threaded_mainloop_stop(loop_);
        pa_.threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    const pulse::Library& pa_;
    AudioCaptureFormat format_;
    std::uint32_t bufferFrames_;
    AudioCaptureBackend::TapCallback tap_;
    std::vector<std::vector<float>> planar_;
    // Samples received but not yet a whole buffer; only read() and deliverFullBuffers touch it,
    // both on the loop thread.
    std::vector<float> pending_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
};

}  // namespace

// The connection the queries share: made by the first query and kept, since the application asks for the
// devices every 1.5 s while a window shows them, and setting up a connection is most of a query's cost.
struct PulseAudioCaptureBackend::Queries {
    // Held for a whole query, so concurrent callers take turns instead of driving one mainloop
    // from two threads.
    std::mutex mutex;
    std::unique_ptr<Connection> connection;
};

PulseAudioCaptureBackend::PulseAudioCaptureBackend(std::optional<std::string> server, std::chrono::milliseconds timeout)
    : server_(std::move(server)), timeout_(timeout), queries_(std::make_unique<Queries>()) {}

PulseAudioCaptureBackend::~PulseAudioCaptureBackend() = default;

// Returns the answer of the last attempt. Suppose a kept connection's server restarted: the first
// answer comes from an unhealthy connection, so a new connection is made and asked. A connection
// that was just made is never retried, so an absent server costs one timeout, not two.
template <typename Ask>
auto PulseAudioCaptureBackend::query(Ask ask) {
    std::lock_guard lock(queries_->mutex);
    std::unique_ptr<Connection>& connection = queries_->connection;
    // A kept connection may have been dropped since (the server restarted, or went): the query is asked
    // once more on a new one.
    for (int attempt = 0;; ++attempt) {
        const bool kept = connection != nullptr;
        if (!kept) connection = std::make_unique<Connection>(server_, timeout_);
        // Also renewed for a new connection, whose deadline was partly spent on connecting.
        connection->renewDeadline();
        auto answer = ask(*connection);
        if (connection->healthy()) return answer;
        // An unhealthy connection is discarded even when its answer is returned, so the next query
        // starts afresh.
        connection.reset();
        if (!kept || attempt > 0) return answer;
    }
}

std::vector<AudioCaptureDevice> PulseAudioCaptureBackend::devices() {
    // A failed query gives an empty list, and monitors are skipped. Source index 3 becomes device
    // 4.
    const auto sources = query([](Connection& connection) { return connection.sources(); });
    std::vector<AudioCaptureDevice> out;
    if (!sources) return out;
    for (const Source& source : *sources) {
        if (source.isMonitor) continue;
        out.push_back({source.index + 1, source.name, source.description, source.spec.channels});
    }
    return out;
}

std::uint32_t PulseAudioCaptureBackend::defaultInputDevice() {
    const auto source = query([](Connection& connection) { return connection.source(0); });
    // A default source that is a monitor counts as no default input (0).
    return source && !source->isMonitor ? source->index + 1 : 0;
}

AudioCaptureFormat PulseAudioCaptureBackend::format(std::uint32_t id) {
    const auto source = query([id](Connection& connection) { return connection.source(id); });
    // Unknown ids and failed queries both give the zero format, which isUsable() rejects.
    if (!source) return {};
    return {static_cast<double>(source->spec.rate), source->spec.channels};
}

std::unique_ptr<AudioCaptureSession> PulseAudioCaptureBackend::start(std::uint32_t id, std::uint32_t bufferFrames,
                                                                     TapCallback tap) {
    // With zero frames the chunk size would be 0, and deliverFullBuffers' loop condition would
    // never turn false.
    if (bufferFrames == 0) throw AudioCaptureError::streamFailed("a capture buffer must hold at least one frame");
    std::optional<std::string> unavailable;
    const pulse::Library* library = nullptr;
    // `unavailable` is cleared whenever an attempt finds its connection ready, so only a failure
    // on the last attempt survives. `library` is non-null whenever `source` is, because a ready
    // connection has loaded the library.
    const std::optional<Source> source = query([&](Connection& connection) -> std::optional<Source> {
        if (!connection.ready()) {
            unavailable = connection.error();
            return std::nullopt;
        }
        unavailable.reset();
        library = connection.library();
        return connection.source(id);
    });
    // A server failure takes precedence over a device not being found.
    if (unavailable) throw AudioCaptureError::serverUnavailable(*unavailable);
    if (!source) {
        throw AudioCaptureError::deviceUnavailable(id == 0 ? "no default input" : "no input with id " + std::to_string(id));
    }
    // A source with zero rate or channels would give empty buffers, so it is rejected before any
    // stream is made.
    if (source->spec.rate == 0 || source->spec.channels == 0) {
        throw AudioCaptureError::deviceUnavailable("the input reports no usable format");
    }
    // The session makes its own connection on its threaded loop; the kept query connection is not
    // used for streaming.
    return std::make_unique<PulseCaptureSession>(*library, server_, *source, bufferFrames, std::move(tap), timeout_);
}

}  // namespace platform
