#pragma once
// Things that are no regular file, made where a program expects one of its own files (a lock file, a
// marker, a cached table), for the tests that such a thing never holds the program up.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// "a FIFO", "a socket", "a folder", "a character device": the kinds makeOddFile makes, named as
// platform::RegularFile::kindOf names them.
const std::vector<std::string>& oddFileKinds();
// Makes one of oddFileKinds() at `path` (a character device as /dev/null is). False, with `whyNot`,
// when this system does not let the test make it (a device without the privilege to make one).
bool makeOddFile(const std::filesystem::path& path, const std::string& kind, std::string& whyNot);

// Makes each of oddFileKinds() at `path` in turn (removing what stood there first) and calls
// `check(kind)`, inside a trace that names the kind; a kind this system does not let the test make is
// said on standard output and passed over.
void forEachOddFile(const std::filesystem::path& path, const std::function<void(const std::string& kind)>& check);

// Replaces what is at `path` by a FIFO that nothing writes to.
void replaceWithFifo(const std::filesystem::path& path);
// Ends the wait of a reader blocked in opening the FIFO at `path`: it meets a writer that goes at once,
// and reads the end. Nothing happens when no FIFO is there.
void releaseFifo(const std::filesystem::path& path);
// Runs `call`, which reads what stands at `fifo`: true when it returned by itself; false when it was still
// waiting after `bound`, whereupon the FIFO is released (releaseFifo, again until the call returns). The
// bound only ends a test that would otherwise hang: a call that returns decides nothing by its time. What
// `call` throws is thrown.
bool returnsWithoutAWriter(const std::filesystem::path& fifo, const std::function<void()>& call,
                           std::chrono::seconds bound = std::chrono::seconds(20));
// As returnsWithoutAWriter for a `call` that writes to what stands at `fifo`: when it is still waiting
// after `bound`, the FIFO is read to its end by a reader of the test's own (again until the call
// returns), so that a writer waiting for a reader goes on.
bool returnsWithoutAReader(const std::filesystem::path& fifo, const std::function<void()>& call,
                           std::chrono::seconds bound = std::chrono::seconds(20));

}  // namespace testsupport
