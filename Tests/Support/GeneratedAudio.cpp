/*
 * Makes test audio by running espeak-ng and ffmpeg through the shell. GeneratedAudio writes into
 * directory() and rebuilds converted files on every call. Its speech source is made once per
 * command in the temporary folder. SharedAudio keeps each file in a folder beside the test binary,
 * named by a stable hash of its recipe, and makes missing ones under an exclusive flock. It writes
 * a partial file and renames it into place, so parallel test processes share each result. A recipe
 * is a shell command with {out} where the output path goes.
 */
#include "Support/GeneratedAudio.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace testsupport {

namespace {
// command -v runs in the shell that run() starts; exit status 0 means the tool was found.
bool onPath(const std::string& tool) { return GeneratedAudio::run("command -v " + tool) == 0; }

// Single quotes keep spaces and other shell characters in the path literal.
std::string quote(const std::filesystem::path& path) {
    std::string quoted(1, '\'');
    quoted += path.string();
    quoted += '\'';
    return quoted;
}
}  // namespace

std::string missingAudioTools() {
    // Runs once per process. With both tools absent the reason reads "espeak-ng and ffmpeg not
    // installed …"; with both present it is empty.
    static const std::string reason = [] {
        std::string missing;
        for (const char* tool : {"espeak-ng", "ffmpeg"}) {
            if (onPath(tool)) continue;
            if (!missing.empty()) missing += " and ";
            missing += tool;
        }
        return missing.empty() ? std::string() : missing + " not installed (scripts/bootstrap installs it); skipped";
    }();
    return reason;
}

int GeneratedAudio::run(const std::string& command) {
    // The command's output is discarded. The wait status from system is decoded, and a command
    // ended by a signal gives -1.
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path GeneratedAudio::speech() {
    namespace fs = std::filesystem;
    const auto path = directory() / "speech.wav";
    // A file already in directory() is reused without looking at its content.
    if (!fs::exists(path)) {
        const std::string text = "The quick brown fox jumps over the lazy dog, and then it rests in the sun.";
        const std::string command = "espeak-ng -w %s '" + text + "'";
        // Made once for every test process of a run: kept in the temporary folder under the command's
        // hash, written under a private name and renamed into place, so no process reads a part file.
        const fs::path shared = fs::temp_directory_path() / "quillo-test-audio" /
                                ("speech-" + std::to_string(std::hash<std::string>{}(command)) + ".wav");
        // No lock guards this check. Two processes may both make the speech, each into its own
        // part file, and whichever renames last replaces the other's whole file.
        if (!fs::exists(shared)) {
            fs::create_directories(shared.parent_path());
            const fs::path part = shared.string() + "." + std::to_string(getpid()) + ".part";
            std::string line = command;
            // The quoted part path replaces the %s; the spoken text has no single quote, so the
            // shell quoting of the text stays intact.
            line.replace(line.find("%s"), 2, quote(part));
            if (run(line) != 0) {
                fs::remove(part);
                throw std::runtime_error("espeak-ng failed to write " + part.string());
            }
            fs::rename(part, shared);
        }
        // Each test then holds its own copy in directory().
        fs::copy_file(shared, path);
    }
    return path;
}

// Runs on every call, with -y overwriting the earlier file. `arguments` sits between input and
// output, so it holds output options such as codec and rate.
std::filesystem::path GeneratedAudio::convert(const std::string& name, const std::string& arguments) {
    const auto source = speech();
    const auto path = directory() / name;
    if (run("ffmpeg -nostdin -y -i " + quote(source) + " " + arguments + " " + quote(path)) != 0) {
        throw std::runtime_error("ffmpeg failed to write " + path.string());
    }
    return path;
}

// One ffmpeg run reads the speech once and writes every listed file; each arguments string applies
// to the path that follows it. If any output fails, the whole call throws, and files already
// written may remain.
std::vector<std::filesystem::path> GeneratedAudio::convertAll(const std::vector<std::pair<std::string, std::string>>& conversions) {
    const auto source = speech();
    std::string command = "ffmpeg -nostdin -y -i " + quote(source);
    std::vector<std::filesystem::path> paths;
    for (const auto& [name, arguments] : conversions) {
        paths.push_back(directory() / name);
        command += " " + arguments + " " + quote(paths.back());
    }
    if (run(command) != 0) throw std::runtime_error("ffmpeg failed to write the conversions of " + source.string());
    return paths;
}

std::filesystem::path GeneratedAudio::tone(const std::string& name, double frequency, double seconds,
                                           const std::string& arguments) {
    const auto path = directory() / name;
    // std::to_string prints six decimals, so 440 and 1.5 become "440.000000" and "1.500000".
    const std::string input = "-f lavfi -i 'sine=frequency=" + std::to_string(frequency) +
                              ":sample_rate=48000:duration=" + std::to_string(seconds) + "'";
    if (run("ffmpeg -nostdin -y " + input + " " + arguments + " " + quote(path)) != 0) {
        throw std::runtime_error("ffmpeg failed to write " + path.string());
    }
    return path;
}

std::filesystem::path GeneratedAudio::truncated(const std::filesystem::path& source, const std::string& name,
                                                double fraction) {
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The kept length rounds down: a 1000-byte file with fraction 0.25 keeps 250 bytes. A fraction
    // above 1 pads with zero bytes.
    bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction));
    const auto path = directory() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Decodes to raw 32-bit little-endian floats (f32le), converted to `channels` channels and
// resampled to `sampleRate`, then reads the file back. With more than one channel the samples are
// interleaved.
std::vector<float> GeneratedAudio::decodeWithFfmpeg(const std::filesystem::path& path, int sampleRate, int channels) {
    const auto raw = directory() / (path.filename().string() + ".f32");
    if (run("ffmpeg -nostdin -y -i " + quote(path) + " -ac " + std::to_string(channels) + " -ar " + std::to_string(sampleRate) + " -f f32le " +
            quote(raw)) != 0) {
        throw std::runtime_error("ffmpeg failed to decode " + path.string());
    }
    std::ifstream in(raw, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Integer division drops a trailing partial float. Copying the bytes instead of casting the
    // pointer keeps the floats properly aligned.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
    return samples;
}

namespace {

// FNV-1a, 64 bits: a name for a recipe that stays the same from build to build.
std::string recipeHash(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    // snprintf writes 16 hex digits and only the first 12 are kept, that is the top 48 bits of the
    // hash.
    return std::string(digits, 12);
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    // The search resumes after the inserted text, so the replacement is never replaced again. In
    // the sizeZeroWav recipe all three {out} become the quoted path.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

std::vector<float> readFloats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
    return samples;
}

// A tone with a little noise, so that compressed codecs have something to code beside one line.
std::string toneWithNoise(int seconds) {
    const std::string d = std::to_string(seconds);
    return "-f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=" + d +
           "' -f lavfi -i 'anoisesrc=color=pink:sample_rate=48000:amplitude=0.05:seed=7:duration=" + d +
           "' -filter_complex '[0][1]amix=inputs=2:normalize=0'";
}

}  // namespace

// The folder sits next to the running test binary (through /proc/self/exe), so test executables of
// one build folder share it. If that link cannot be read, the temporary folder is used instead.
std::filesystem::path SharedAudio::folder() {
    std::error_code error;
    const auto binary = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto base = error ? std::filesystem::temp_directory_path() : binary.parent_path();
    return base / "generated-audio";
}

namespace {

// Where the file of `recipe` is kept: its readable name with the recipe's hash.
std::filesystem::path sharedPath(const std::string& name, const std::string& recipe) {
    const std::filesystem::path plain(name);
    // stem and extension split at the last dot: "x.wav.f32" becomes "x.wav-<hash>.f32", and
    // "speech.wav" becomes "speech-<hash>.wav".
    return SharedAudio::folder() / (plain.stem().string() + "-" + recipeHash(recipe) + plain.extension().string());
}

// make() fills in {out}; the input path is already quoted here.
std::string decodeRecipe(const std::filesystem::path& path, int sampleRate, int channels) {
    return "ffmpeg -nostdin -y -i " + quote(path) + " -ac " + std::to_string(channels) + " -ar " +
           std::to_string(sampleRate) + " -f f32le {out}";
}

// The shared folder's lock, held while files are made, so that two test processes never make the same one.
class SharedFolderLock {
public:
    // The lock file lives inside the shared folder, so the folder is created first. O_CLOEXEC
    // keeps commands run under the lock from inheriting the descriptor, and flock blocks until any
    // other holder lets go.
    SharedFolderLock() {
        std::filesystem::create_directories(SharedAudio::folder());
        descriptor_ = ::open((SharedAudio::folder() / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (descriptor_ < 0) throw std::runtime_error("cannot lock " + SharedAudio::folder().string());
        ::flock(descriptor_, LOCK_EX);
    }
    ~SharedFolderLock() {
        ::flock(descriptor_, LOCK_UN);
        ::close(descriptor_);
    }
    SharedFolderLock(const SharedFolderLock&) = delete;
    SharedFolderLock& operator=(const SharedFolderLock&) = delete;

private:
    int descriptor_ = -1;
};

}  // namespace

std::filesystem::path SharedAudio::make(const std::string& name, const std::string& recipe) {
    const std::filesystem::path plain(name);
    const auto path = sharedPath(name, recipe);
    // The check without the lock serves the common case where the file is already made.
    if (std::filesystem::exists(path)) return path;
    std::string failure;
    {
        const SharedFolderLock lock;
        // A second check under the lock, since another process may have made the file while this
        // one waited.
        if (!std::filesystem::exists(path)) {
            const auto partial = folder() / (".partial-" + std::to_string(::getpid()) + plain.extension().string());
            // The parentheses make the whole recipe one subshell. run()'s redirection then
            // silences every command of a && chain, not only the last one.
            if (GeneratedAudio::run("(" + replaced(recipe, "{out}", quote(partial)) + ")") == 0) {
                // The rename happens while the lock is still held. A reader that skipped the lock
                // sees either no file or a whole one.
                std::filesystem::rename(partial, path);
            } else {
                std::error_code ignored;
                std::filesystem::remove(partial, ignored);
                failure = "could not make " + name + " with: " + recipe;
            }
        }
    }
    // The failure is carried out of the locked block and thrown only after the lock is released.
    if (!failure.empty()) throw std::runtime_error(failure);
    return path;
}

// Uses the same name and recipe as decodeAllWithFfmpeg for the same file, rate and channels, so
// the two share their results.
std::vector<float> SharedAudio::decodeWithFfmpeg(const std::filesystem::path& path, int sampleRate, int channels) {
    return readFloats(make(path.filename().string() + ".f32", decodeRecipe(path, sampleRate, channels)));
}

std::vector<std::vector<float>> SharedAudio::decodeAllWithFfmpeg(const std::vector<std::filesystem::path>& paths,
                                                                 int sampleRate, int channels) {
    std::vector<std::filesystem::path> raws;
    for (const auto& path : paths) {
        raws.push_back(sharedPath(path.filename().string() + ".f32", decodeRecipe(path, sampleRate, channels)));
    }
    // When every raw file already exists, no lock is taken.
    if (!std::all_of(raws.begin(), raws.end(), [](const auto& raw) { return std::filesystem::exists(raw); })) {
        const SharedFolderLock lock;
        // One input and one output per missing file; every output resamples its own input alone, so the
        // samples are those of a run for that file by itself.
        std::string inputs;
        std::string outputs;
        std::vector<std::pair<std::filesystem::path, std::filesystem::path>> made;  // partial, final
        for (std::size_t i = 0; i < paths.size(); ++i) {
            // A path listed twice is decoded only once. A file that another process made while
            // this one waited for the lock is also skipped.
            const bool planned = std::any_of(made.begin(), made.end(), [&](const auto& m) { return m.second == raws[i]; });
            if (planned || std::filesystem::exists(raws[i])) continue;
            // Each output of the single run gets its own partial file, numbered by its position in
            // `made`.
            const auto partial = folder() / (".partial-" + std::to_string(::getpid()) + "-" + std::to_string(made.size()) + ".f32");
            inputs += " -i " + quote(paths[i]);
            // -map N:a:0 ties this output to the first audio stream of the N-th input added, which
            // is why inputs and outputs grow together. For paths {a, b, a} with nothing cached, a
            // is input 0, b is input 1, and the second a is skipped.
            outputs += " -map " + std::to_string(made.size()) + ":a:0 -ac " + std::to_string(channels) + " -ar " +
                       std::to_string(sampleRate) + " -f f32le " + quote(partial);
            made.emplace_back(partial, raws[i]);
        }
        if (!made.empty()) {
            const bool decoded = GeneratedAudio::run("ffmpeg -nostdin -y" + inputs + outputs) == 0;
            // Either every partial file is renamed into place or every one is removed, so a failed
            // run leaves no decoded file of this batch.
            for (const auto& [partial, path] : made) {
                if (decoded) {
                    std::filesystem::rename(partial, path);
                } else {
                    std::error_code ignored;
                    std::filesystem::remove(partial, ignored);
                }
            }
            if (!decoded) throw std::runtime_error("ffmpeg failed to decode one of" + inputs);
        }
    }
    // Results follow the order of `paths`, duplicates included.
    std::vector<std::vector<float>> decoded;
    for (const auto& raw : raws) decoded.push_back(readFloats(raw));
    return decoded;
}

// Same spoken text as GeneratedAudio::speech, but cached in folder() under the recipe's hash.
std::filesystem::path SharedAudio::speech() {
    return make("speech.wav",
                "espeak-ng -w {out} 'The quick brown fox jumps over the lazy dog, and then it rests in the sun.'");
}

// ffmpeg writes the WAV to standard output ("-"), a pipe rather than a seekable file, and the
// shell redirects it into {out}.
std::filesystem::path SharedAudio::pipedWav() {
    return make("piped.wav", "ffmpeg -nostdin -i " + quote(speech()) + " -ar 44100 -ac 2 -f wav - > {out}");
}

// The three steps are joined by &&, so a failing step stops the rest and make() throws. dd with
// bs=1, seek and conv=notrunc overwrites four bytes in place at that offset.
std::filesystem::path SharedAudio::sizeZeroWav() {
    // Without metadata the header is the plain 44 bytes: the RIFF size at byte 4, the data size at 40.
    return make("size-zero.wav", "ffmpeg -nostdin -i " + quote(speech()) +
                                     " -ar 16000 -ac 1 -c:a pcm_s16le -fflags +bitexact -f wav - > {out}"
                                     " && printf '\\000\\000\\000\\000' | dd of={out} bs=1 seek=4 conv=notrunc"
                                     " && printf '\\000\\000\\000\\000' | dd of={out} bs=1 seek=40 conv=notrunc");
}

// Inputs are the tone (0), the noise (1) and a gray video (2); -map 2:v picks the video of the
// third. Each length gets its own file, since the seconds are in the name.
std::filesystem::path SharedAudio::aacInMatroska(int seconds) {
    return make("aac-" + std::to_string(seconds) + "s.mkv",
                "ffmpeg -nostdin -y " + toneWithNoise(seconds) + " -f lavfi -i 'color=c=gray:s=64x48:r=5:d=" +
                    std::to_string(seconds) + "' -map 2:v -c:v mpeg4 -c:a aac -b:a 64k -f matroska {out}");
}

// The audio comes from one aevalsrc expression, a 440 Hz sine plus a small random term, and no
// -map is given. ffmpeg's default stream selection then picks the streams.
std::filesystem::path SharedAudio::aacInMatroskaWithUntimedStart(int seconds) {
    const std::string d = std::to_string(seconds);
    return make("aac-untimed-start-" + d + "s.mkv",
                "ffmpeg -nostdin -y -f lavfi -i 'aevalsrc=0.4*sin(2*PI*440*t)+0.05*(random(0)-0.5):s=48000:d=" + d +
                    "' -f lavfi -i 'color=c=gray:s=64x48:r=5:d=" + d +
                    "' -c:a aac -b:a 64k -c:v mpeg4 -f matroska {out}");
}

// Always five seconds of the noisy tone, in Vorbis inside WebM.
std::filesystem::path SharedAudio::vorbisWebm() {
    return make("vorbis.webm", "ffmpeg -nostdin -y " + toneWithNoise(5) + " -c:a libvorbis -f webm {out}");
}

// truncate -s -N shortens the finished file by N bytes. The file name holds only the sample rate,
// but missingBytes is part of the recipe's hash, so each byte count gets its own file.
std::filesystem::path SharedAudio::overclaimingWav(int sampleRate, std::int64_t missingBytes) {
    return make("overclaiming-" + std::to_string(sampleRate) + ".wav",
                "ffmpeg -nostdin -y -i " + quote(speech()) + " -ar " + std::to_string(sampleRate) +
                    " -ac 1 -c:a pcm_s16le -fflags +bitexact {out} && truncate -s -" + std::to_string(missingBytes) +
                    " {out}");
}

}  // namespace testsupport
