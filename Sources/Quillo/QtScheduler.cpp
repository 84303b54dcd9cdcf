#include "Quillo/QtScheduler.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <cmath>

namespace quillo {
namespace {

// Every delay and interval here is one the application promises (an error shown for 3.5 s, a 1.5 s
// permission poll, a 0.6 s clipboard restore): Qt's default coarse timers may fire 5 % early or late
// and drift, so all of them are precise.
int milliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    return static_cast<int>(std::lround(seconds * 1000.0));
}

class QtTimer : public Scheduler::Timer {
public:
    QtTimer(double seconds, std::function<void()> tick) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(milliseconds(seconds));
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(tick));
        timer_.start();
    }

private:
    QTimer timer_;
};

}  // namespace

struct QtScheduler::Impl {
    std::function<Date()> clock;
    QObject context;  // one-shot delays die with the scheduler
};

QtScheduler::QtScheduler(std::function<Date()> clock) : impl_(std::make_unique<Impl>()) {
    impl_->clock = clock ? std::move(clock) : std::function<Date()>(&Date::now);
}

QtScheduler::~QtScheduler() = default;

Date QtScheduler::now() const { return impl_->clock(); }

void QtScheduler::after(double seconds, std::function<void()> work) {
    QTimer::singleShot(milliseconds(seconds), Qt::PreciseTimer, &impl_->context, std::move(work));
}

std::unique_ptr<Scheduler::Timer> QtScheduler::every(double seconds, std::function<void()> tick) {
    return std::make_unique<QtTimer>(seconds, std::move(tick));
}

void QtScheduler::post(std::function<void()> work) {
    // Posted to the application object, which outlives every caller, so a block posted from a worker
    // never races the destruction of the object that posted it.
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    }
}

void QtScheduler::runInBackground(std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); }

}  // namespace quillo
