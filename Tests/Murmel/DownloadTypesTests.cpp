/*
 * Pins the download types' outward behaviour: the default configuration, the exact message each
 * DownloadError factory builds, the values an error keeps beside its message, and that download
 * phases compare by value.
 */
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/DownloadProgress.hpp"
#include "Platform/DomainError.hpp"

#include <gtest/gtest.h>

using murmel::DownloadError;

TEST(DownloadConfig, Defaults) {
    const auto c = murmel::DownloadConfig::defaultConfig();
    EXPECT_EQ(c.timeout, 1800);
    EXPECT_EQ(c.minStallBytes, 1048576);
    EXPECT_EQ(c.stallWindow, 120);
    EXPECT_EQ(c.maxConcurrentFiles, 4);
}

// Messages are compared whole, so any change of wording must be made here too. That includes the
// typographic apostrophe in the wrapped HTTP error text.
TEST(DownloadError, Descriptions) {
    const auto http404 = std::make_exception_ptr(platform::DomainError("HTTP", 404));
    const std::vector<std::pair<DownloadError, std::string>> cases = {
        {DownloadError::rateLimited(429, "slow down"), "Hugging Face rate limit encountered: slow down"},
        {DownloadError::downloadFailed("a/b.bin", http404),
         "Failed to download a/b.bin: The operation couldn\u2019t be completed. (HTTP error 404.)"},
        {DownloadError::modelNotFound("m.mlmodelc"), "Model file not found: m.mlmodelc"},
        {DownloadError::htmlErrorResponse("repo", "<html>"),
         "HuggingFace returned HTML instead of JSON for repo (rate limit or server issue): <html>"},
        {DownloadError::htmlErrorResponse("repo", ""),
         "HuggingFace returned HTML instead of JSON for repo (rate limit or server issue): "},
        {DownloadError::invalidArtifact("x", "empty file"),
         "Downloaded artifact for x is invalid (empty file); refusing to cache it."},
        {DownloadError::stalled("f", 120.0),
         "Download of f stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::stalled("f", 2.9),
         "Download of f stalled (no meaningful progress for 2s); cancelled for retry."},
        {DownloadError::networkDisabled("listing"), "Murmel offline mode: listing blocked"},
        {DownloadError::modelMissing("org/repo", {}), "Murmel offline mode: required models missing for org/repo: "},
        {DownloadError::modelMissing("org/repo", {"A.mlmodelc", "B.mlmodelc"}),
         "Murmel offline mode: required models missing for org/repo: A.mlmodelc, B.mlmodelc"},
        {DownloadError::invalidResponse(), "Received an invalid response from Hugging Face."},
    };
    // The stalled cases show the window printed as whole seconds with the fraction dropped, so 2.9
    // prints as 2. modelMissing joins names with a comma and a space, and leaves nothing after the
    // colon when the list is empty.
    for (const auto& [error, text] : cases) EXPECT_EQ(std::string(error.what()), text);
}

TEST(DownloadError, CarriesItsValues) {
    const auto e = DownloadError::rateLimited(503, "m");
    EXPECT_EQ(e.code(), DownloadError::Code::rateLimited);
    EXPECT_EQ(e.statusCode(), 503);
    // The status code stays readable through statusCode() but is not written into the message.
    EXPECT_EQ(std::string(e.what()).find("503"), std::string::npos);
    const auto s = DownloadError::stalled("p", 7.5);
    EXPECT_EQ(s.window(), 7.5);
    EXPECT_EQ(s.path(), "p");
    const auto f = DownloadError::downloadFailed("p", std::make_exception_ptr(platform::DomainError("HTTP", 500)));
    try {
        // underlying() gives back the wrapped exception, so its domain and code survive the
        // wrapping.
        std::rethrow_exception(f.underlying());
    } catch (const platform::DomainError& d) {
        EXPECT_EQ(d.domain(), "HTTP");
        EXPECT_EQ(d.code(), 500);
    }
}

TEST(DownloadProgress, PhasesCompareByValue) {
    using murmel::DownloadPhase;
    EXPECT_EQ(DownloadPhase::downloading(1, 3), DownloadPhase::downloading(1, 3));
    EXPECT_NE(DownloadPhase::downloading(1, 3), DownloadPhase::downloading(2, 3));
    EXPECT_EQ(DownloadPhase::compiling("Encoder").kind, DownloadPhase::Kind::compiling);
    // Pins the listing kind's underlying value at 2, so reordering the Kind enumerators breaks
    // this test.
    EXPECT_EQ(static_cast<int>(DownloadPhase::listing().kind), 2);
}
