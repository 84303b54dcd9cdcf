#pragma once
// Makes two loads of one cache folder meet a repair in the worst order there is, without timing, in one
// of two ways:
// - overlapping repairs (the default): both loads fail before either repair goes on; the first thread
//   to fail repairs, and the second goes on only once the first's fresh copies have arrived and wait to
//   be loaded; the first loads them only once the second has ended or is waiting for the folder's turn;
// - a load meeting a repair (meetRepair): the meeting call starts first and is held as its first load
//   begins, before it looks at anything; the repairing call starts then, and once its repair has set the
//   damaged entry aside, the meeting call goes on, while the repair waits until the meeting call has ended
//   or is waiting for the folder's turn.
// Each caller calls ended() when its call (a load, or a manager's call whose load runs on a thread of its
// own) has returned or thrown. The bounds of the waits only end a test that would otherwise hang (a
// failure then).
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class OverlappingRepairs {
public:
    using Stage = murmel::TtsCachedModelLoader::RepairStage;

    OverlappingRepairs() {
        murmel::TtsCachedModelLoader::observeRepairs(
            [this](Stage stage, const std::filesystem::path&) { observe(stage, std::this_thread::get_id()); });
    }
    ~OverlappingRepairs() { murmel::TtsCachedModelLoader::observeRepairs({}); }
    OverlappingRepairs(const OverlappingRepairs&) = delete;
    OverlappingRepairs& operator=(const OverlappingRepairs&) = delete;

    // Initialises two managers of one folder at once, each on a thread of its own, their repairs overlapping
    // as above; what each one threw, empty where it loaded.
    template <class Manager>
    std::pair<std::string, std::string> initializeBoth(Manager& one, Manager& other) {
        const auto initialize = [this](Manager* manager) {
            std::string failure;
            try {
                manager->initialize();
            } catch (const std::exception& error) {
                failure = error.what();
            }
            ended();
            return failure;
        };
        auto first = std::async(std::launch::async, initialize, &one);
        auto second = std::async(std::launch::async, initialize, &other);
        std::string firstFailure = first.get();
        return {std::move(firstFailure), second.get()};
    }

    // Runs `repairing` (whose load meets a damaged entry and repairs it) and `meeting` (whose load begins
    // before that repair and goes on while it has the entry aside) on threads of their own, as the header
    // says; what each threw, empty where it succeeded. Calls ended() itself.
    std::pair<std::string, std::string> meetRepair(const std::function<void()>& repairing, const std::function<void()>& meeting) {
        {
            std::lock_guard lock(mutex_);
            meets_ = true;
        }
        const auto run = [this](const std::function<void()>* call) {
            std::string failure;
            try {
                (*call)();
            } catch (const std::exception& error) {
                failure = error.what();
            }
            ended();
            return failure;
        };
        auto met = std::async(std::launch::async, run, &meeting);
        {
            std::unique_lock lock(mutex_);
            wait(lock, [&] { return held_ != std::thread::id() || ended_ > 0; }, "the meeting load to begin");
        }
        auto repaired = std::async(std::launch::async, run, &repairing);
        std::string repairFailure = repaired.get();
        return {std::move(repairFailure), met.get()};
    }

    // A caller's call has returned or thrown.
    void ended() {
        std::lock_guard lock(mutex_);
        ++ended_;
        changed_.notify_all();
    }
    // Whether the second repair (or the meeting load) waited for the first one's turn.
    bool secondWaited() const {
        std::lock_guard lock(mutex_);
        return secondWaited_;
    }
    // How many loads failed before their repair went on (two when the repairs overlapped as meant).
    std::size_t failedLoads() const {
        std::lock_guard lock(mutex_);
        return failed_.size();
    }

private:
    void observe(Stage stage, std::thread::id self) {
        std::unique_lock lock(mutex_);
        if (meets_) {
            observeMeeting(stage, self, lock);
            return;
        }
        switch (stage) {
            case Stage::loading:
            case Stage::setAside: break;
            case Stage::loadFailed:
                failed_.push_back(self);
                changed_.notify_all();
                wait(lock, [&] { return failed_.size() >= 2; }, "both loads to fail");
                if (failed_.size() >= 2 && failed_[1] == self) {
                    wait(lock, [&] { return firstFetched_; }, "the first repair's fresh copies");
                }
                break;
            case Stage::waiting:
                if (failed_.size() >= 2 && failed_[1] == self) {
                    secondWaited_ = true;
                    changed_.notify_all();
                }
                break;
            case Stage::fetched:
                if (!failed_.empty() && failed_[0] == self && !firstFetched_) {
                    firstFetched_ = true;
                    changed_.notify_all();
                    // The first repair holds here: a call that ends meanwhile is the second one's.
                    wait(lock, [&] { return secondWaited_ || ended_ > 0; }, "the second repair to wait or end");
                }
                break;
        }
    }
    void observeMeeting(Stage stage, std::thread::id self, std::unique_lock<std::mutex>& lock) {
        switch (stage) {
            case Stage::loading:
                if (held_ == std::thread::id()) {
                    held_ = self;
                    changed_.notify_all();
                    wait(lock, [&] { return asideSet_; }, "the repair to set the damaged entry aside");
                }
                break;
            case Stage::loadFailed:
                failed_.push_back(self);
                break;
            case Stage::waiting:
                if (self == held_) {
                    secondWaited_ = true;
                    changed_.notify_all();
                }
                break;
            case Stage::setAside:
                if (self != held_ && !asideSet_) {
                    asideSet_ = true;
                    changed_.notify_all();
                    // The repair holds here, its entry aside: a call that ends meanwhile is the meeting one.
                    wait(lock, [&] { return secondWaited_ || ended_ > 0; }, "the meeting load to wait or end");
                }
                break;
            case Stage::fetched: break;
        }
    }

    template <class Condition>
    void wait(std::unique_lock<std::mutex>& lock, Condition condition, const char* what) {
        if (!changed_.wait_for(lock, std::chrono::seconds(60), condition)) ADD_FAILURE() << "never came: " << what;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread::id> failed_;
    int ended_ = 0;
    bool firstFetched_ = false;
    bool secondWaited_ = false;
    bool meets_ = false;
    std::thread::id held_;  // the meeting call's loading thread
    bool asideSet_ = false;
};

}  // namespace testsupport
