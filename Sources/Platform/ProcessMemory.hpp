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
        // The memory limit of the control group, or of one above it, that leaves the least, and what that
        // group is charged now less the file cache it gives back first (its inactive files).
        std::optional<std::int64_t> cgroupLimit;
        std::optional<std::int64_t> cgroupUsed;
        std::optional<std::int64_t> residentUsed;       // the process's resident memory (for a group whose use is unread)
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
        // Set by a limit on the process's memory as a whole, which counts all it has, and not only what a
        // piece of work asks: the address-space and data limits (what is mapped, resident or not) and a
        // control group's (what the group is charged).
        bool mapped = false;

        // What sets it, for messages: "the machine's memory of 25165824000 bytes". Made only when asked:
        // a bound is taken for every prediction, and a message is rare.
        std::string source() const;
    };

    // The bound for one piece of work: the least of what each limit leaves (the machine's memory whole,
    // since what else uses it comes and goes; the control group's limit less what the group is charged,
    // or else less the process's resident memory; the address-space and data limits less the process's
    // use of each, which counts against them whether resident or not), less a share left for the rest of
    // the program (an eighth, at least 64 MiB). `ownBytes` is memory the caller holds now and reuses or
    // gives back before it takes more (its idle buffers): counted in the readings' use, it is added back.
    // With no limit read at all, none (the largest int64).
    static Bound boundFrom(const Readings& readings, std::int64_t ownBytes = 0);

    // This process's readings now. The machine's memory and the control groups' limits are read once;
    // what the limiting groups are charged at each call where there is such a limit, the process's use
    // only where an address-space or data limit is set (or a group's charge cannot be read), so that a
    // process without them reads no file per call.
    static Readings read();

    // boundFrom(read(), ownBytes).
    static Bound available(std::int64_t ownBytes = 0);

    // What a control group gives: the limit of the group on the path `group` or of one above it, read
    // below `root` (the mounted hierarchy: memory.max for version 2, memory.limit_in_bytes for version 1;
    // "max" and values of 2^62 and more are no limit), whose limit less its charge leaves the least; and
    // that charge (memory.current or memory.usage_in_bytes, less the inactive_file or
    // total_inactive_file of its memory.stat), none where it cannot be read. None where no file gives a
    // limit.
    struct GroupMemory {
        std::int64_t limit = 0;
        std::optional<std::int64_t> used;
    };
    static std::optional<GroupMemory> cgroupMemoryBelow(const std::string& root, const std::string& group, bool version2);
};

}  // namespace platform
