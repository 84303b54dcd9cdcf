#pragma once
// How much memory this process can still take: the bound that work whose size its inputs decide (a
// model's intermediate values) is held to, so that such work is refused with an error rather than
// ending the process, while everything the machine can hold still runs.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct ProcessMemory {
    // What the process is held to and what it uses, in bytes; none where there is no such limit or it
    // could not be read.
    struct Readings {
        std::optional<std::int64_t> physical;           // the machine's memory
        std::optional<std::int64_t> cgroupLimit;        // the least memory limit of the control group and those above it
        std::optional<std::int64_t> addressSpaceLimit;  // RLIMIT_AS
        std::optional<std::int64_t> addressSpaceUsed;   // the process's virtual size
        std::optional<std::int64_t> dataLimit;          // RLIMIT_DATA
        std::optional<std::int64_t> dataUsed;           // its data segment, stacks and private mappings
    };

    // Which limit sets a bound.
    enum class Limit { none, machine, controlGroup, addressSpace, data };

    struct Bound {
        std::int64_t bytes = 0;  // at least 0
        Limit limit = Limit::none;
        std::int64_t limitBytes = 0;  // the limit's own size
        // Set by the address-space or the data limit, which count what is mapped, resident or not.
        bool mapped = false;

        // What sets it, for messages: "the machine's memory of 25165824000 bytes". Made only when asked:
        // a bound is taken for every prediction, and a message is rare.
        std::string source() const;
    };

    // The bound for one piece of work: the least of what each limit leaves (the machine's memory and
    // the control group's limit whole, since what else uses them comes and goes; the address-space and
    // data limits less the process's use of each, which counts against them whether resident or not),
    // less a share left for the rest of the program (an eighth, at least 64 MiB). `ownBytes` is memory
    // the caller has mapped now and reuses or gives back before it takes more (its idle buffers):
    // counted in the readings' use, it is added back. With no limit read at all, none (the largest
    // int64).
    static Bound boundFrom(const Readings& readings, std::int64_t ownBytes = 0);

    // This process's readings now. The machine's memory and the control group's limit are read once;
    // the process's use only where an address-space or data limit is set, so that a process without
    // one reads no file per call.
    static Readings read();

    // boundFrom(read(), ownBytes).
    static Bound available(std::int64_t ownBytes = 0);

    // The least memory limit on the path `group` of a control group and the groups above it, read below
    // `root` (the mounted hierarchy: memory.max for version 2, memory.limit_in_bytes for version 1; "max"
    // and values of 2^62 and more are no limit). None where no file gives a limit.
    static std::optional<std::int64_t> cgroupLimitBelow(const std::string& root, const std::string& group, bool version2);
};

}  // namespace platform
