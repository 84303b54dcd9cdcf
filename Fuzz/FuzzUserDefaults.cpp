// The user defaults file.
//
// Property: a file that is a JSON object is read, never moved or changed by reading, and every value of
// a stored type reads back as it is written in the file (booleans, integers, numbers, strings, data
// under {"data": base64}); after one more value is set, a fresh store over the rewritten file reads every
// key the same (a round trip). Any other file is moved aside with its bytes intact and the store starts
// empty and writable. A string setting of any bytes is saved, as UTF-8.
#include "FuzzSupport.hpp"

#include "Platform/JSONText.hpp"
#include "Platform/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using platform::UserDefaults;
using Json = nlohmann::json;

namespace {

void expectSameValue(const UserDefaults& a, const UserDefaults& b, const std::string& key) {
    const auto x = a.object(key);
    const auto y = b.object(key);
    FUZZ_EXPECT(x.has_value() == y.has_value(), "key \"" + key + "\" is present in only one of the two stores");
    if (!x) return;
    const bool same = x->index() == y->index() &&
                      (std::holds_alternative<double>(*x)
                           ? std::get<double>(*x) == std::get<double>(*y) ||
                                 (std::isnan(std::get<double>(*x)) && std::isnan(std::get<double>(*y)))
                           : *x == *y);
    FUZZ_EXPECT(same, "key \"" + key + "\" changed on the round trip");
    FUZZ_EXPECT(a.integer(key) == b.integer(key), "integer(\"" + key + "\") changed");
}

// The value the file holds under a key, as a store should read it: nothing for a type it does not keep.
void expectReadsAsStored(const UserDefaults& store, const std::string& key, const Json& stored) {
    const auto value = store.object(key);
    if (stored.is_boolean()) {
        FUZZ_EXPECT(store.boolean(key) == stored.get<bool>(), "boolean \"" + key + "\" reads otherwise");
    } else if (stored.is_number_unsigned() &&
               stored.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        FUZZ_EXPECT(store.number(key) == stored.get<double>(), "the large number \"" + key + "\" reads otherwise");
    } else if (stored.is_number_integer()) {
        FUZZ_EXPECT(store.integer(key) == stored.get<std::int64_t>(), "integer \"" + key + "\" reads otherwise");
    } else if (stored.is_number_float()) {
        FUZZ_EXPECT(store.number(key) == stored.get<double>(), "number \"" + key + "\" reads otherwise");
    } else if (stored.is_string()) {
        FUZZ_EXPECT(store.string(key) == stored.get<std::string>(), "string \"" + key + "\" reads otherwise");
    } else if (!(stored.is_object() && stored.size() == 1 && stored.contains("data"))) {
        FUZZ_EXPECT(!value.has_value(), "a value of a type the store does not keep was read: \"" + key + "\"");
    }
    if (value) store.integer(key);
}

// A string setting of any bytes (the input's first ones) is saved, and a fresh store reads it as UTF-8:
// the same string when it was UTF-8.
void expectStringSaved(UserDefaults& store, const std::string& typed) {
    store.set("typed", typed);
    const auto reread = UserDefaults(store.file()).string("typed");
    FUZZ_EXPECT(reread && fuzz::isValidUTF8(*reread), "a string setting was not saved as UTF-8");
    if (fuzz::isValidUTF8(typed)) FUZZ_EXPECT(*reread == typed, "a UTF-8 string setting changed on its round trip");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto folder = fuzz::freshFolder("defaults");
    const auto file = folder / "defaults.json";
    fuzz::writeFile(file, text);

    const Json parsed = platform::parseJSONOrDiscarded(text);
    if (!parsed.is_object()) {
        UserDefaults store(file);
        FUZZ_EXPECT(!std::filesystem::exists(file), "an unreadable file was left in place");
        int kept = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            FUZZ_EXPECT(entry.path().filename().string().starts_with("defaults.json.unreadable-"),
                        "an unexpected file " + entry.path().string());
            FUZZ_EXPECT(fuzz::readFile(entry.path()) == text, "the file moved aside lost bytes");
            ++kept;
        }
        FUZZ_EXPECT(kept == 1, "the unreadable file was not kept aside");
        FUZZ_EXPECT(!store.isReadOnly(), "a store that moved its file aside is read-only");
        store.set("probe", true);
        FUZZ_EXPECT(UserDefaults(file).boolean("probe") == true, "the fresh store did not save");
        expectStringSaved(store, text.substr(0, 64));
        return 0;
    }

    UserDefaults store(file);
    FUZZ_EXPECT(fuzz::readFile(file) == text, "reading changed the file");
    FUZZ_EXPECT(!store.isReadOnly(), "a readable file made the store read-only");
    for (const auto& [key, value] : parsed.items()) expectReadsAsStored(store, key, value);

    store.set("\x01probe", std::int64_t{42});
    const UserDefaults again(file);
    for (const auto& [key, value] : parsed.items()) expectSameValue(store, again, key);
    expectSameValue(store, again, "\x01probe");
    return 0;
}
