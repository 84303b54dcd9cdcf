#include "Quillo/OverlayPanel.hpp"

#include "Quillo/OverlayView.hpp"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace quillo {

OverlayPanel::OverlayPanel() = default;

OverlayPanel::~OverlayPanel() = default;

QWidget* OverlayPanel::panel() const { return panel_.get(); }

QPoint OverlayPanel::placement(const QRect& available, const QSize& size) {
    // Qt's y grows downwards: the panel's bottom edge stands 28 points above the area's bottom.
    const int x = available.x() + (available.width() - size.width()) / 2;
    const int y = available.y() + available.height() - 28 - size.height();
    return {x, y};
}

void OverlayPanel::update(const AppController::Phase& phase) {
    if (phase.kind == AppController::Phase::Kind::idle) {
        if (panel_) panel_->hide();
        return;
    }
    if (!panel_) {
        AppController& controller = controller_ ? *controller_ : AppController::shared();
        // A frameless tool window above everything that never becomes active and is transparent to the
        // mouse; the view paints its own translucent shapes on a clear background.
        panel_ = std::make_unique<OverlayView>(controller);
        panel_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                               Qt::X11BypassWindowManagerHint);
        panel_->setAttribute(Qt::WA_ShowWithoutActivating);
        panel_->setAttribute(Qt::WA_TranslucentBackground);
        panel_->setFocusPolicy(Qt::NoFocus);
        panel_->setWindowTitle(QStringLiteral("Quillo"));
    }
    position();
    panel_->show();
    panel_->raise();
}

void OverlayPanel::position() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().front();
    if (!screen) return;  // no screen: stays where it was
    panel_->move(placement(screen->availableGeometry(), panel_->size()));
}

}  // namespace quillo
