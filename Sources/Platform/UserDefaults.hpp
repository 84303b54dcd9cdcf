#pragma once
// User defaults: a small typed key-value store kept in one JSON file and written atomically (temp file
// and rename) on every change. A file that cannot be parsed is moved aside with a warning, never
// overwritten silently.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform {

using Data = std::vector<std::uint8_t>;

class UserDefaults {
public:
    using Value = std::variant<bool, std::int64_t, double, std::string, Data>;

    // Opens (or starts) the store kept at `file`. Never throws for a missing or unreadable file.
    explicit UserDefaults(std::filesystem::path file);

    // The process-wide store at <config folder>/Quillo/defaults.json, made on first use.
    static std::shared_ptr<UserDefaults> standard();
    // Replaces the process-wide store (tests point it at a temporary file). Null restores the default.
    static void setStandard(std::shared_ptr<UserDefaults> defaults);

    std::optional<Value> object(const std::string& key) const;
    // Typed reads: a value of another type gives nothing (numbers convert between integer and double; a
    // double read as an integer is truncated toward zero and limited to the 64-bit range).
    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
    std::optional<Data> data(const std::string& key) const;

    void set(const std::string& key, Value value);
    void set(const std::string& key, const char* value) { set(key, Value(std::string(value))); }
    void set(const std::string& key, std::string value) { set(key, Value(std::move(value))); }
    void set(const std::string& key, bool value) { set(key, Value(value)); }
    void set(const std::string& key, double value) { set(key, Value(value)); }
    template <typename Integer>
        requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>)
    void set(const std::string& key, Integer value) {
        set(key, Value(static_cast<std::int64_t>(value)));
    }
    void remove(const std::string& key);

    const std::filesystem::path& file() const { return file_; }
    // Set when the file on disk could neither be read nor moved aside; changes then stay in memory.
    bool isReadOnly() const;
    // The unreadable copies of the file kept beside it ("<file name>.unreadable-<seconds>", made when a file
    // that could not be parsed was moved aside, now or on an earlier start), sorted by name; empty when
    // there are none or the folder cannot be listed. They hold what the user could not read back, so
    // their presence means the store's contents may be less than the user had.
    std::vector<std::filesystem::path> unreadableCopies() const;

private:
    void load();
    void persistLocked();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::map<std::string, Value> values_;
    bool readOnly_ = false;
};

}  // namespace platform
