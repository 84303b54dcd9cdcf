#pragma once
// Runs the NumPy references of Tests/Fixtures/luxtts/luxtts_reference.py with Debian's /usr/bin/python3.
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Support/FileContents.hpp"
#include "Support/RunCommand.hpp"

namespace luxttsreference {

namespace fs = std::filesystem;

inline fs::path script() {
    const char* fixtures = std::getenv("QUILLO_FIXTURES");
    const fs::path folder = fixtures && *fixtures ? fs::path(fixtures)
                                                  : fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "Fixtures";
    return folder / "luxtts" / "luxtts_reference.py";
}

// The script's answer to `command` with `request` written as JSON; nothing when Python or NumPy is missing.
inline std::optional<nlohmann::json> ask(const fs::path& scratch, const std::string& command, const nlohmann::json& request) {
    testsupport::writeFile(scratch / (command + "-request.json"), request.dump());
    if (testsupport::runCommand({"/usr/bin/python3", script().string(), command, (scratch / (command + "-request.json")).string(),
                                 (scratch / (command + ".json")).string()})
            .status != 0) {
        return std::nullopt;
    }
    return nlohmann::json::parse(testsupport::readFile(scratch / (command + ".json")));
}

}  // namespace luxttsreference
