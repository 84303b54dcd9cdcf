#pragma once
// The sound server's client library, opened on the first query or capture rather than linked: with the
// thirty-odd libraries it pulls in (sndfile and its codecs, D-Bus, systemd's), it cost every process that
// links the platform about 10 ms at start, and most of them (every test process among them) never touch
// the sound server. Include only from the files that call it.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <string>

namespace platform::pulse {

#define QUILLO_PULSE_FUNCTIONS(F)                                                                             \
    F(context_connect) F(context_disconnect) F(context_errno) F(context_get_server_info)                      \
    F(context_get_source_info_list) F(context_get_state) F(context_new) F(context_set_state_callback)         \
    F(context_unref) F(frame_size) F(gettimeofday) F(mainloop_dispatch) F(mainloop_free) F(mainloop_get_api)  \
    F(mainloop_new) F(mainloop_poll) F(mainloop_prepare) F(operation_cancel) F(operation_unref)               \
    F(stream_connect_record) F(stream_disconnect) F(stream_drop) F(stream_get_state) F(stream_new)            \
    F(stream_peek) F(stream_readable_size) F(stream_set_read_callback) F(stream_set_state_callback)           \
    F(stream_unref) F(strerror) F(threaded_mainloop_free) F(threaded_mainloop_get_api)                        \
    F(threaded_mainloop_lock) F(threaded_mainloop_new) F(threaded_mainloop_signal)                            \
    F(threaded_mainloop_start) F(threaded_mainloop_stop) F(threaded_mainloop_unlock)                          \
    F(threaded_mainloop_wait) F(timeval_add)

// The functions the platform calls, each with the type its header declares, named without "pa_".
struct Library {
#define QUILLO_PULSE_MEMBER(name) decltype(&::pa_##name) name = nullptr;
    QUILLO_PULSE_FUNCTIONS(QUILLO_PULSE_MEMBER)
#undef QUILLO_PULSE_MEMBER
};

// The file name of the library these headers belong to.
inline constexpr const char* libraryFileName = "libpulse.so.0";

// The library, loaded once per process; nullptr when it cannot be loaded, with the loader's reason in
// `why`.
const Library* library(std::string& why);

// Loads the library from `fileName` (exposed to test the failure): false when it is missing or lacks a
// function, with the reason in `why`.
bool load(const char* fileName, Library& library, std::string& why);

}  // namespace platform::pulse
