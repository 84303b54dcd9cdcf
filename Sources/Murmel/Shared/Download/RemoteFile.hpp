#pragma once
// One file of a repository listing: its path from the repository root, its listed size and, when the
// listing gives one, the id its content must hash to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

struct RemoteFile {
    struct ContentID {
        enum class Kind {
            lfsSHA256 = 0,    // SHA-256 of the file's bytes (a file stored in Git LFS)
            gitBlobSHA1 = 1,  // SHA-1 of "blob <size>\0" followed by the file's bytes
        };
        Kind kind = Kind::gitBlobSHA1;
        std::string value;  // hexadecimal, exactly as listed

        static ContentID lfsSHA256(std::string hex) { return {Kind::lfsSHA256, std::move(hex)}; }
        static ContentID gitBlobSHA1(std::string hex) { return {Kind::gitBlobSHA1, std::move(hex)}; }
        bool operator==(const ContentID&) const = default;
    };

    std::string path;                     // from the repository root, "/"-separated, no leading "/"
    std::int64_t size = -1;               // bytes; -1 when the listing gives no integral size
    std::optional<ContentID> contentID;   // absent when the listing gives no usable id

    bool operator==(const RemoteFile&) const = default;

    // Whether `path` may name something inside a repository folder: not empty, at most 4096 bytes, no
    // leading "/", no backslash, no control character (C0 including NUL, tab and line breaks; DEL; C1),
    // and no empty, "." or ".." component. Paths from the hub that fail
    // this are never followed or written.
    static bool isSafePath(std::string_view path);
};

}  // namespace murmel
