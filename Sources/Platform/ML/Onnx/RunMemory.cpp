#include "Platform/ML/Onnx/RunMemory.hpp"

#include "Platform/ML/Onnx/KernelFailure.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <numeric>

namespace platform::onnxengine {

namespace {

constexpr std::int64_t stillHeld = std::numeric_limits<std::int64_t>::max();
// Idle memory beyond what the values need at once that a run taking blocks as they come may keep: a
// quarter more than the most its blocks held (in this run or the last), and a few megabytes.
constexpr std::size_t retainedSlack = std::size_t(8) << 20;
// A plan whose slots hold more than twice what the last run held at once, and this much, is made again.
constexpr std::size_t planSlack = std::size_t(16) << 20;

// Whether an idle block of `capacity` may serve `bytes`: at most twice its size, so that a value does
// not hold a much larger block that a later value needs (an attention's projections took the idle
// blocks of its score matrices, whose next ones were then made anew: twice the memory the values held).
bool fits(std::size_t capacity, std::size_t bytes) { return capacity >= bytes && capacity <= 2 * bytes + (std::size_t(64) << 10); }

// Whether an idle block of `capacity` may become the block of a slot of `size` between runs: as fits,
// and whatever a block made for that size may have (its room ahead, rounded to whole huge pages: an
// output of 2.05 MB handed back in a block of 4 MB, which a decoder's next step then made anew for
// each of its 24 caches).
bool servesSlot(std::size_t capacity, std::size_t size) { return capacity >= size && capacity <= 2 * size + hugePageSize; }

}  // namespace

std::size_t RunMemory::idle() const {
    std::size_t total = idle_;
    for (const Slot& slot : slots_) total += slot.block.capacity();
    return total;
}

std::string MemoryBound::source() const {
    if (configured) return "MLModelConfiguration::memoryLimitBytes";
    return "what this process can have: " + machine.source() +
           ", less a share for the rest of the program; MLModelConfiguration::memoryLimitBytes sets a lower bound";
}

void RunMemory::begin(MemoryBound bound, std::int64_t elsewhere) {
    bound_ = std::move(bound);
    held_ = elsewhere;
    for (const Given& given : given_) held_ += given.bytes;
    peakHeld_ = held_;
    peakInUse_ = inUse_;
    requests_.clear();
    clock_ = 0;
    planned_ = !slots_.empty();
    if (planned_) keepForPlan();
}

void RunMemory::keepForPlan() {
    // Slots without a block take the idle blocks that hold them (and are not far larger: a short input's
    // slot kept a long input's block of scores, which its next run needed again beside it), the largest
    // slots first; idle blocks no slot takes go back to the system (a slot still short of one makes it
    // when first asked).
    // Kept between runs, so that a run of planned shapes allocates nothing.
    std::vector<std::size_t>& order = order_;
    order.resize(slots_.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return slots_[a].size > slots_[b].size; });
    for (std::size_t s : order) {
        Slot& slot = slots_[s];
        if (slot.busy || slot.block.data() != nullptr) continue;
        std::size_t pick = SIZE_MAX;
        for (std::size_t index = 0; index < idleBlocks_.size(); ++index) {
            const std::size_t capacity = idleBlocks_[index].capacity();
            if (servesSlot(capacity, slot.size) && (pick == SIZE_MAX || capacity < idleBlocks_[pick].capacity())) pick = index;
        }
        if (pick == SIZE_MAX) continue;
        slot.block = std::move(idleBlocks_[pick]);
        idleBlocks_.erase(idleBlocks_.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    idleBlocks_.clear();
    idle_ = 0;
}

void RunMemory::end() {
    lastPeakInUse_ = peakInUse_;
    if (planned_) {
        std::size_t planned = 0;
        for (const Slot& slot : slots_) planned += slot.size;
        if (planned > 2 * static_cast<std::size_t>(std::max<std::int64_t>(peakHeld_, 0)) + planSlack) {
            // The inputs have become much shorter: a plan of this run's sizes keeps less.
            dropPlan();
            makePlan();
        }
    } else {
        makePlan();
    }
    // What the next run takes is known now: idle memory beyond it (blocks kept while the run went, for
    // requests that came or did not) goes back at once rather than staying with the model until then.
    keepForPlan();
}

void RunMemory::refuse(std::size_t bytes, std::int64_t total, const Dims* shape) const {
    const std::string what = shape != nullptr ? "an output of " + shape->description() : std::string("working memory");
    throw KernelFailure(what + " (" + std::to_string(bytes) + " bytes) would bring what the run holds at once to " +
                        std::to_string(total) + " bytes, more than this model may hold at once (" + std::to_string(bound_.bytes) +
                        " bytes, set by " + bound_.source() + ")");
}

std::size_t RunMemory::retention(std::size_t bytes) const {
    const std::size_t need = std::max({peakInUse_, lastPeakInUse_, inUse_ + bytes});
    return need + need / 4 + retainedSlack;
}

std::size_t RunMemory::trim(std::size_t bytes, std::size_t limit, std::size_t keep) {
    std::size_t index = 0;
    while (inUse_ + idle() + bytes > limit && index < idleBlocks_.size()) {
        if (index == keep) {
            ++index;
            continue;
        }
        idle_ -= idleBlocks_[index].capacity();
        idleBlocks_.erase(idleBlocks_.begin() + static_cast<std::ptrdiff_t>(index));
        if (keep != SIZE_MAX && keep > index) --keep;
    }
    return keep;
}

void RunMemory::takeBlock(Buffer& holder, std::size_t bytes, std::size_t asked, const Dims* shape) {
    std::size_t pick = SIZE_MAX;
    for (std::size_t index = 0; index < idleBlocks_.size(); ++index) {
        const std::size_t capacity = idleBlocks_[index].capacity();
        if (fits(capacity, bytes) && (pick == SIZE_MAX || capacity < idleBlocks_[pick].capacity())) pick = index;
    }
    if (pick != SIZE_MAX) {
        idle_ -= idleBlocks_[pick].capacity();
        holder = std::move(idleBlocks_[pick]);
        idleBlocks_.erase(idleBlocks_.begin() + static_cast<std::ptrdiff_t>(pick));
        return;
    }
    grow(holder, bytes, asked, shape);
}

void RunMemory::dropSlotBlocks() {
    for (Slot& slot : slots_) slot.block = Buffer();
}

void RunMemory::grow(Buffer& holder, std::size_t bytes, std::size_t asked, const Dims* shape) {
    // A large idle block too small grows into the new one: its huge pages, made already, move into the
    // new mapping rather than new ones being made as they are first written.
    std::size_t grown = SIZE_MAX;
    for (std::size_t index = 0; index < idleBlocks_.size(); ++index) {
        const std::size_t capacity = idleBlocks_[index].capacity();
        if (capacity < bytes && capacity >= hugePageThreshold && capacity >= bytes / 2 &&
            (grown == SIZE_MAX || capacity > idleBlocks_[grown].capacity())) {
            grown = index;
        }
    }
    std::size_t limit = retention(bytes);
    if (bound_.bytes >= 0) limit = std::min(limit, static_cast<std::size_t>(bound_.bytes));
    if (bound_.mapped && bound_.bytes >= 0) {
        // What the new block maps counts against the limit, and a block that would not fit is refused
        // before it is mapped (the system would refuse it anyway, in the middle of a kernel or of
        // another thread's work). Idle memory goes back first: the idle blocks, then the plan's (its
        // slots make them again when asked); and a slot's block asked first for less than the slot's
        // size is made for the request alone.
        const auto most = static_cast<std::size_t>(bound_.bytes);
        std::size_t mapped = Buffer::mappedFor(bytes);
        if (inUse_ + idle() + mapped > most) trim(mapped, most, SIZE_MAX);
        if (inUse_ + idle() + mapped > most) dropSlotBlocks();
        if (inUse_ + idle() + mapped > most && bytes > asked) {
            bytes = asked;
            mapped = Buffer::mappedFor(bytes);
        }
        if (inUse_ + idle() + mapped > most) refuse(asked, static_cast<std::int64_t>(inUse_ + idle() + mapped), shape);
        grown = SIZE_MAX;
    }
    grown = trim(bytes, limit, grown);
    if (grown != SIZE_MAX) {
        idle_ -= idleBlocks_[grown].capacity();
        holder = std::move(idleBlocks_[grown]);
        idleBlocks_.erase(idleBlocks_.begin() + static_cast<std::ptrdiff_t>(grown));
    }
    const auto reserve = [&](std::size_t size) {
        try {
            if (bound_.mapped) holder.reserve(size);
            else holder.reserveWithRoom(size);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    };
    // Idle memory goes back first, then once more; then only what the request needs; past that the
    // system has no more for this run.
    if (!reserve(bytes)) {
        holder = Buffer();  // an idle block it was to grow from
        idleBlocks_.clear();
        idle_ = 0;
        dropSlotBlocks();
        if (!reserve(bytes) && (bytes == asked || !reserve(asked))) {
            const std::string what = shape != nullptr ? "an output of " + shape->description() : std::string("working memory");
            throw KernelFailure("the system gave no memory for " + what + " (" + std::to_string(asked) + " bytes) while the run held " +
                                std::to_string(held_) + " bytes");
        }
    }
    ++blocksMade_;
}

void RunMemory::record(Buffer& holder, std::int64_t asked, int slot) {
    given_.push_back(Given{holder.data(), asked, static_cast<int>(requests_.size()) - 1, slot});
    held_ += asked;
    inUse_ += holder.capacity();
    peakHeld_ = std::max(peakHeld_, held_);
    peakInUse_ = std::max(peakInUse_, inUse_);
}

void* RunMemory::provide(Buffer& holder, std::size_t bytes, const Dims* shape) {
    const auto asked = static_cast<std::int64_t>(bytes);
    if (holder.data() != nullptr) {
        const auto given = std::find_if(given_.begin(), given_.end(), [&](const Given& g) { return g.data == holder.data(); });
        if (given != given_.end() && holder.capacity() >= bytes) {
            // Asked again in the same node (a kernel's scratch): its block holds it.
            if (bound_.bytes >= 0 && held_ - given->bytes + asked > bound_.bytes) refuse(bytes, held_ - given->bytes + asked, shape);
            held_ += asked - given->bytes;
            given->bytes = asked;
            peakHeld_ = std::max(peakHeld_, held_);
            if (given->request >= 0 && static_cast<std::size_t>(given->request) < requests_.size()) {
                Request& request = requests_[static_cast<std::size_t>(given->request)];
                request.bytes = std::max(request.bytes, bytes);
            }
            return holder.data();
        }
        if (given != given_.end()) {
            reclaim(holder);
        } else {
            adopt(std::move(holder));
            holder = Buffer();
        }
    }
    if (bound_.bytes >= 0 && held_ + asked > bound_.bytes) refuse(bytes, held_ + asked, shape);

    const std::size_t index = requests_.size();
    requests_.push_back(Request{bytes, clock_++, stillHeld});
    if (planned_) {
        const int s = index < plan_.size() ? plan_[index] : -1;
        const auto slot = static_cast<std::size_t>(s);
        if (s >= 0 && !slots_[slot].busy && (slots_[slot].block.data() == nullptr || slots_[slot].block.capacity() >= bytes)) {
            // A slot without a block makes it at the slot's size, for its later requests (or, where
            // only that fits, at the request's). Made apart and then placed: making it may give the
            // other slots' idle blocks back.
            if (slots_[slot].block.data() == nullptr) {
                Buffer block;
                takeBlock(block, std::max(slots_[slot].size, bytes), bytes, shape);
                slots_[slot].block = std::move(block);
            }
            holder = std::move(slots_[slot].block);
            slots_[slot].block = Buffer();
            slots_[slot].busy = true;
            record(holder, asked, s);
            return holder.data();
        }
        // Sizes or an order the plan does not hold (a longer input, another branch): blocks as they
        // come for the rest of the run.
        dropPlan();
    }
    takeBlock(holder, bytes, bytes, shape);
    record(holder, asked, -1);
    return holder.data();
}

void RunMemory::reclaim(Buffer& holder) {
    if (holder.data() == nullptr) return;
    const auto given = std::find_if(given_.begin(), given_.end(), [&](const Given& g) { return g.data == holder.data(); });
    if (given == given_.end()) return;
    held_ -= given->bytes;
    if (given->request >= 0 && static_cast<std::size_t>(given->request) < requests_.size()) {
        requests_[static_cast<std::size_t>(given->request)].letGo = clock_++;
    }
    inUse_ -= holder.capacity();
    const int s = given->slot;
    *given = given_.back();
    given_.pop_back();
    if (s >= 0 && static_cast<std::size_t>(s) < slots_.size()) {
        Slot& slot = slots_[static_cast<std::size_t>(s)];
        slot.block = std::move(holder);
        slot.busy = false;
    } else {
        idle_ += holder.capacity();
        idleBlocks_.push_back(std::move(holder));
    }
    holder = Buffer();
}

Buffer RunMemory::surrender(Buffer& holder) {
    const auto given = std::find_if(given_.begin(), given_.end(), [&](const Given& g) { return g.data == holder.data(); });
    if (holder.data() != nullptr && given != given_.end()) {
        held_ -= given->bytes;
        inUse_ -= holder.capacity();
        if (given->slot >= 0 && static_cast<std::size_t>(given->slot) < slots_.size()) slots_[static_cast<std::size_t>(given->slot)].busy = false;
        *given = given_.back();
        given_.pop_back();
    }
    Buffer taken = std::move(holder);
    holder = Buffer();
    return taken;
}

void RunMemory::release() {
    dropPlan();
    idleBlocks_.clear();
    idle_ = 0;
    requests_.clear();
}

void RunMemory::adopt(Buffer block) {
    if (block.data() == nullptr) return;
    idle_ += block.capacity();
    idleBlocks_.push_back(std::move(block));
}

void RunMemory::dropPlan() {
    for (Slot& slot : slots_) {
        if (slot.block.data() == nullptr) continue;
        idle_ += slot.block.capacity();
        idleBlocks_.push_back(std::move(slot.block));
    }
    for (Given& given : given_) given.slot = -1;
    slots_.clear();
    plan_.clear();
    planned_ = false;
}

void RunMemory::makePlan() {
    const std::size_t count = requests_.size();
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return requests_[a].bytes > requests_[b].bytes; });
    slots_.clear();
    plan_.assign(count, -1);
    std::vector<std::vector<std::size_t>> served;  // per slot: its requests
    for (std::size_t r : order) {
        const Request& request = requests_[r];
        std::size_t best = SIZE_MAX;
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            if (best != SIZE_MAX && slots_[s].size >= slots_[best].size) continue;
            bool free = true;
            for (std::size_t other : served[s]) {
                const Request& o = requests_[other];
                if (!(o.letGo < request.made || request.letGo < o.made)) {
                    free = false;
                    break;
                }
            }
            if (free) best = s;
        }
        if (best == SIZE_MAX) {
            best = slots_.size();
            slots_.emplace_back();
            slots_.back().size = request.bytes;
            served.emplace_back();
        }
        served[best].push_back(r);
        plan_[r] = static_cast<int>(best);
    }
    // Blocks of values still held (the run's outputs) are slots' too only from the next run.
    for (Given& given : given_) given.slot = -1;
    order_.reserve(slots_.size());
}

}  // namespace platform::onnxengine
