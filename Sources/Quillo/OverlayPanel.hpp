#pragma once
// The floating overlay window: created on the first phase other than idle, then kept; hidden on idle,
// shown and placed again on every other phase. It never takes focus and lets every click through, so
// the application in front keeps the keyboard. Main thread only.
#include "Quillo/AppController.hpp"

#include <functional>
#include <memory>

class QPoint;
class QRect;
class QSize;
class QWidget;

namespace quillo {

class OverlayPanel {
public:
    // `blended`: whether translucent windows are blended with what lies under them now (asked at every
    // show; the panel is cut to its shapes when not). Asks the display when empty.
    explicit OverlayPanel(std::function<bool()> blended = {});
    ~OverlayPanel();
    OverlayPanel(const OverlayPanel&) = delete;
    OverlayPanel& operator=(const OverlayPanel&) = delete;

    // Hides the panel for idle; otherwise creates it when needed (over `AppController::shared()` unless
    // a controller was given), places it and shows it without activating anything.
    void update(const AppController::Phase& phase);
    // The controller the panel's view follows (for a panel made before AppController::shared() is wanted).
    void setController(AppController* controller) { controller_ = controller; }

    // The panel window; null until the first phase other than idle.
    QWidget* panel() const;
    // Where the panel's top-left corner goes on a screen whose available area is `available`: centred
    // horizontally, its bottom 28 points above the area's bottom.
    static QPoint placement(const QRect& available, const QSize& size);
    // False on an X display where no compositing manager runs.
    static bool translucencyBlended();

private:
    void position();

    std::function<bool()> blended_;
    AppController* controller_ = nullptr;
    std::unique_ptr<QWidget> panel_;
};

}  // namespace quillo
