/*
 * Keeps a typed key-value store in memory and mirrors it to one JSON file. The constructor loads
 * the file once: each top-level member that fromJson accepts becomes a value, and a file that
 * exists but cannot be read or parsed as an object is renamed aside, or, if that rename fails, the
 * store turns read-only. Each set, and each remove that erases a key, rewrites the whole file
 * under the instance mutex by writing a temporary file and renaming it over the target. Binary
 * data goes through a local Base64 codec wrapped in a one-member object, and a process-wide
 * instance sits behind its own mutex.
 */
#include "Platform/UserDefaults.hpp"

#include "Platform/JSONText.hpp"
#include "Platform/Paths.hpp"
#include "Platform/RegularFile.hpp"
#include "Platform/TemporaryNames.hpp"
#include "Platform/Text/MessageText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>

namespace platform {

namespace {

// One line on standard error, printable whatever the paths hold (the settings live before any logger).
void warn(const std::string& line) { std::fprintf(stderr, "%s\n", messageText(line).c_str()); }

// The standard Base64 alphabet: the character at index i (0 to 63) encodes the 6-bit value i, and
// decoding looks a character up among these 64.
constexpr const char* kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs each group of three bytes into 24 bits and emits four 6-bit characters, high bits first; a
// short final group is padded with '='. Example: the two bytes 0x4D 0x61 give n = 0x4D6100, three
// characters from shifts 18, 12 and 6, then one '='.
std::string base64Encode(const Data& data) {
    std::string out;
    // Output length rounds up to whole four-character groups: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    out.reserve((data.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < data.size(); i += 3) {
        std::uint32_t n = static_cast<std::uint32_t>(data[i]) << 16;
        if (i + 1 < data.size()) n |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        if (i + 2 < data.size()) n |= data[i + 2];
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += i + 1 < data.size() ? kBase64[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kBase64[n & 63] : '=';
    }
    return out;
}

// Accumulates 6 bits per character and emits a byte whenever 8 or more are pending. Decoding stops
// at the first '=', so padding needs no counting. Any character outside the alphabet, whitespace
// included, makes the whole text unreadable and returns nullopt. Fewer than 8 bits left at the end
// are dropped.
std::optional<Data> base64Decode(const std::string& text) {
    Data out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const char* p = std::char_traits<char>::find(kBase64, 64, c);
        if (p == nullptr) return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(p - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // bits now counts the bits still pending below the byte just taken; the 0xFF mask
            // discards older bits that remain higher up in the buffer.
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// Data is kept as {"data": "<base64>"} so that it reads back as data, not as a string.
nlohmann::json toJson(const UserDefaults::Value& value) {
    // Every alternative other than Data converts directly to its matching JSON type.
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Data>) {
                return nlohmann::json{{"data", base64Encode(v)}};
            } else {
                return v;
            }
        },
        value);
}

// The order of tests matters: nlohmann reports unsigned numbers as integers too, so the
// out-of-range unsigned case has to be caught before the signed read.
std::optional<UserDefaults::Value> fromJson(const nlohmann::json& j) {
    if (j.is_boolean()) return UserDefaults::Value(j.get<bool>());
    // An unsigned number beyond the signed 64-bit range would wrap: keep it as the double it is near.
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return UserDefaults::Value(static_cast<double>(j.get<std::uint64_t>()));
    }
    // Example: 2^64 − 1 was taken as a double above, while an unsigned 42 arrives here and is read
    // as int64 42.
    if (j.is_number_integer()) return UserDefaults::Value(j.get<std::int64_t>());
    if (j.is_number_float()) return UserDefaults::Value(j.get<double>());
    if (j.is_string()) return UserDefaults::Value(j.get<std::string>());
    // An object is data only when it has exactly one member, "data", holding a string that
    // decodes; any other object, an array or null gives nullopt, and load then skips that key.
    if (j.is_object() && j.size() == 1 && j.contains("data") && j["data"].is_string()) {
        if (auto bytes = base64Decode(j["data"].get<std::string>())) return UserDefaults::Value(std::move(*bytes));
    }
    return std::nullopt;
}

// A stored double read as an integer: truncated toward zero, limited to the 64-bit range (a cast of a
// value outside it is undefined); not a number reads as absent.
std::optional<std::int64_t> saturatedInteger(double value) {
    // Examples: 1e19 is at least 2^63 and gives INT64_MAX; −2^63 exactly is not below −limit and
    // casts to INT64_MIN; −3.7 gives −3.
    if (std::isnan(value)) return std::nullopt;
    constexpr double limit = 9223372036854775808.0;  // 2^63, exactly representable
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Function-local statics are built on first call, so the mutex and the slot exist before any use,
// whatever the order of static initialisation.
std::mutex& standardMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<UserDefaults>& standardSlot() {
    static std::shared_ptr<UserDefaults> slot;
    return slot;
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) { load(); }

// Creates the store lazily under the mutex, so concurrent first calls get the same instance; after
// setStandard(nullptr), the next call builds a fresh one at the configuration path.
std::shared_ptr<UserDefaults> UserDefaults::standard() {
    std::lock_guard lock(standardMutex());
    auto& slot = standardSlot();
    if (!slot) slot = std::make_shared<UserDefaults>(Paths::configDirectory() / "Quillo" / "defaults.json");
    return slot;
}

// Callers still holding the previous pointer keep that instance alive; only later standard() calls
// see the replacement.
void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard lock(standardMutex());
    standardSlot() = std::move(defaults);
}

// Called from the constructor, before the object can be shared, so values_ and readOnly_ are
// filled without taking the mutex.
void UserDefaults::load() {
    std::error_code ec;
    // Read from one open descriptor: a FIFO or a device at the path is never waited on, and is kept
    // aside below as any file that cannot be read.
    std::string text;
    bool readable = true;
    try {
        text = RegularFile::read(file_, RegularFile::unbounded);
    } catch (const std::filesystem::filesystem_error& error) {
        // A missing file is an empty store: nothing is moved aside and nothing is written until
        // the first change.
        if (error.code() == std::errc::no_such_file_or_directory) return;
        // Any other filesystem error falls through to the move-aside path below.
        readable = false;
    }
    nlohmann::json root;
    if (readable) {
        root = parseJSONOrDiscarded(text);
        // A top-level value other than an object counts as unreadable too.
        readable = root.is_object();
    }
    if (readable) {
        for (auto it = root.begin(); it != root.end(); ++it) {
            // Members that fromJson rejects are skipped one by one; the rest of the file still
            // loads.
            if (auto value = fromJson(it.value())) values_.emplace(it.key(), std::move(*value));
        }
        return;
    }
    // Keep the unreadable file for the user and start afresh beside it.
    const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // The aside name is the full path plus ".unreadable-" and the whole seconds since the epoch,
    // which is exactly the prefix unreadableCopies looks for.
    auto aside = file_;
    aside += ".unreadable-" + std::to_string(stamp);
    std::filesystem::rename(file_, aside, ec);
    if (ec) {
        // The unreadable file is still in place and saving would overwrite it, so readOnly_ keeps
        // every later change in memory only.
        readOnly_ = true;
        warn("warning: user defaults " + file_.string() + " cannot be read or moved aside (" + ec.message() +
             "); changes will not be saved");
    } else {
        warn("warning: user defaults " + file_.string() + " could not be read; kept as " + aside.string());
    }
}

// Runs with mutex_ held, called from set and remove. It serialises the whole map each time, so the
// cost grows with the store. The temporary file sits in the same folder with a unique suffix, so
// one rename replaces the target and no reader sees a half-written file.
void UserDefaults::persistLocked() {
    if (readOnly_) return;
    nlohmann::json root = nlohmann::json::object();
    for (const auto& [key, value] : values_) root[key] = toJson(value);
    // JSON holds only UTF-8: bytes of a key or string that are not are written as U+FFFD, so that one
    // such value can neither stop the file from being saved nor escape as a JSON error.
    const std::string text = dumpJSON(root, 2, JSONInvalidUTF8::replace);

    std::error_code ec;
    // The error is not checked here: a folder that could not be made shows up as the stream
    // failing below.
    std::filesystem::create_directories(file_.parent_path(), ec);
    auto temp = file_;
    temp += ".tmp-" + uniqueFileSuffix();
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing before the check surfaces buffered write failures while the stream is still
        // open; the check also catches a failure to open.
        out.flush();
        if (!out) {
            warn("warning: user defaults could not be written to " + temp.string());
            std::filesystem::remove(temp, ec);
            return;
        }
    }
    std::filesystem::rename(temp, file_, ec);
    if (ec) {
        warn("warning: user defaults could not be saved to " + file_.string() + " (" + ec.message() + ")");
        // Removing the temporary file keeps failed saves from leaving ".tmp-" files behind; the
        // value stays set in memory.
        std::filesystem::remove(temp, ec);
    }
}

// Returns a copy taken under the lock, so it stays valid when other threads change the store. Each
// typed getter below calls this once and tests the alternative on that copy.
std::optional<UserDefaults::Value> UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = object(key);
    if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
    auto v = object(key);
    if (v && std::holds_alternative<bool>(*v)) return std::get<bool>(*v);
    return std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    if (std::holds_alternative<std::int64_t>(*v)) return std::get<std::int64_t>(*v);
    // Example: a stored 3.9 reads as 3, NaN reads as nullopt, and a string reads as nullopt.
    if (std::holds_alternative<double>(*v)) return saturatedInteger(std::get<double>(*v));
    return std::nullopt;
}

std::optional<double> UserDefaults::number(const std::string& key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    if (std::holds_alternative<double>(*v)) return std::get<double>(*v);
    // Integers with a magnitude beyond 2^53 may round in this conversion.
    if (std::holds_alternative<std::int64_t>(*v)) return static_cast<double>(std::get<std::int64_t>(*v));
    return std::nullopt;
}

std::optional<Data> UserDefaults::data(const std::string& key) const {
    auto v = object(key);
    if (v && std::holds_alternative<Data>(*v)) return std::get<Data>(*v);
    return std::nullopt;
}

// Replaces any previous value of any type, and rewrites the file even when the value is unchanged.
void UserDefaults::set(const std::string& key, Value value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    persistLocked();
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Removing an absent key writes nothing.
    if (values_.erase(key) > 0) persistLocked();
}

bool UserDefaults::isReadOnly() const {
    std::lock_guard lock(mutex_);
    return readOnly_;
}

// Takes no lock, because it reads only file_, which no shown member changes after construction. A
// listing error ends the loop and returns what was found so far, and an empty parent path lists
// the current directory.
std::vector<std::filesystem::path> UserDefaults::unreadableCopies() const {
    const std::string prefix = file_.filename().string() + ".unreadable-";
    std::vector<std::filesystem::path> copies;
    std::error_code ec;
    std::filesystem::directory_iterator entries(file_.parent_path().empty() ? "." : file_.parent_path(), ec);
    for (const auto end = std::filesystem::directory_iterator(); !ec && entries != end; entries.increment(ec)) {
        if (entries->path().filename().string().starts_with(prefix)) copies.push_back(entries->path());
    }
    // Sorting by name puts copies whose stamps have the same number of digits in time order.
    std::sort(copies.begin(), copies.end());
    return copies;
}

}  // namespace platform
