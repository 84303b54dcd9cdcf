#include "Quillo/OverlayPanel.hpp"

#include "Quillo/OverlayView.hpp"

#include "Platform/Display/CompositingManager.hpp"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace quillo {

OverlayPanel::OverlayPanel(std::function<bool()> blended)
    : blended_(blended ? std::move(blended) : std::function<bool()>(&OverlayPanel::translucencyBlended)) {}

OverlayPanel::~OverlayPanel() = default;

QWidget* OverlayPanel::panel() const { return panel_.get(); }

bool OverlayPanel::translucencyBlended() {
    // Only an X display can lack a compositor; elsewhere (Wayland, offscreen) windows are always blended.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) return true;
    return platform::CompositingManager::isRunning(x11->display());
}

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
    // A compositing manager may have started or stopped since the last dictation: asked at every show.
    static_cast<OverlayView*>(panel_.get())->setShaped(!blended_());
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
