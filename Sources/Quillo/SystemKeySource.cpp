#include "Quillo/SystemKeySource.hpp"

#include "Platform/Input/GlobalKeyMonitor.hpp"

#include <QObject>

namespace quillo {
namespace {

class X11Monitor : public KeySource::Monitor {
public:
    X11Monitor(std::unique_ptr<QObject> context, std::unique_ptr<platform::GlobalKeyMonitor> monitor)
        : context_(std::move(context)), monitor_(std::move(monitor)) {}
    ~X11Monitor() override {
        // Stop the monitor's thread first; events it already posted die with the context.
        monitor_->stop();
        monitor_.reset();
        context_.reset();
    }

private:
    std::unique_ptr<QObject> context_;
    std::unique_ptr<platform::GlobalKeyMonitor> monitor_;
};

}  // namespace

SystemKeySource::SystemKeySource(std::optional<std::string> display) : display_(std::move(display)) {}

std::unique_ptr<KeySource::Monitor> SystemKeySource::install(Handler handler) {
    // The context lives on the main thread: events posted to it run there.
    auto context = std::make_unique<QObject>();
    QObject* target = context.get();
    auto monitor = platform::GlobalKeyMonitor::start(
        [target, handler = std::move(handler)](const platform::KeyEvent& event) {
            QMetaObject::invokeMethod(target, [handler, event] { handler(event); }, Qt::QueuedConnection);
        },
        display_);
    if (!monitor) return nullptr;
    return std::make_unique<X11Monitor>(std::move(context), std::move(monitor));
}

}  // namespace quillo
