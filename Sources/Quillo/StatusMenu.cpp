/*
 * Builds the desktop status icon and its menu from the controller's state. The static functions
 * turn state into data: iconName picks a symbol, statusLine and shortened make titles, and entries
 * lists the menu. icon paints the symbol, and menuPosition and iconAtPointer do the geometry. An
 * instance rebuilds QActions from entries each time the menu is about to show, and repaints the
 * icon one loop turn after a phase or model change. Its event filter catches the menu's Show
 * event; when the menu was opened at the icon, it moves the menu beside the icon.
 */
#include "Quillo/StatusMenu.hpp"

#include "Quillo/ModelProgress.hpp"
#include "Quillo/SettingsStore.hpp"
#include "QuilloCore/Localization.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace quillo {

std::string StatusMenu::iconName(const AppController::Phase& phase, bool allSet) {
    using Kind = AppController::Phase::Kind;
    switch (phase.kind) {
        case Kind::recording: return "mic.fill";
        case Kind::error: return "exclamationmark.triangle";
        case Kind::transcribing: return "ellipsis.circle";
        case Kind::idle: return allSet ? "waveform" : "waveform.badge.exclamationmark";
    }
    // Reached only for a kind outside the four cases; the plain waveform is then shown.
    return "waveform";
}

std::string StatusMenu::statusLine(const AppController::ModelState& state, TriggerKey key) {
    using Kind = AppController::ModelState::Kind;
    switch (state.kind) {
        case Kind::loading: return state.message + " " + std::to_string(percentOf(state.fraction)) + "%";
        case Kind::failed: {
            // One line: a message may run over several.
            const std::string message = state.message.substr(0, state.message.find('\n'));
            return L("Ошибка модели: ", "Model error: ") + shortened(message);
        }
        case Kind::notDownloaded: return L("Модель не загружена", "Model not downloaded");
        case Kind::ready: {
            // The key's title is built once and used in both language variants.
            const std::string title = key.title();
            return L("Готов · " + title + ": зажать — диктовать", "Ready · hold " + title + " to dictate");
        }
    }
    return {};
}

std::string StatusMenu::shortened(const std::string& text) {
    const QString whole = QString::fromStdString(text);
    // Counts user-perceived characters, so a combined emoji or accented letter is never split by
    // the cut.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, whole);
    int count = 0;
    qsizetype cut = -1;
    // Each boundary found ends one character. With 61 characters, cut is the end of the 60th at
    // count 60, and count 61 returns those 60 plus "…". With exactly 60 characters the loop ends
    // and the original string comes back unchanged; an empty text also comes back as is.
    while (graphemes.toNextBoundary() != -1) {
        ++count;
        if (count == titleCharacters) cut = graphemes.position();
        if (count > titleCharacters) return whole.left(cut).toStdString() + "…";
    }
    return text;
}

std::vector<StatusMenu::Entry> StatusMenu::entries(AppController& controller) {
    using Kind = Entry::Kind;
    using Action = Entry::Action;
    const SettingsStore& settings = controller.settings();
    std::vector<Entry> menu;
    const AppController::ModelState& model = controller.modelState();
    // The status line is disabled. It carries the full failure message as its tool tip only when
    // the model failed, since statusLine shortened it.
    menu.push_back({Kind::item, statusLine(model, settings.triggerKey()), false, Action::none, {}, {},
                    model.kind == AppController::ModelState::Kind::failed ? model.message : std::string()});
    // Present only while setup is incomplete; the check runs afresh on each rebuild.
    if (!controller.allSet()) {
        menu.push_back({Kind::item, L("Завершить настройку…", "Finish setup…"), true, Action::onboarding, {}, {}, {}});
    }
    menu.push_back({Kind::separator, {}, true, Action::none, {}, {}, {}});
    const bool recording = controller.phase().kind == AppController::Phase::Kind::recording;
    // The title follows the phase at build time; toggle reads the phase again when triggered.
    menu.push_back({Kind::item, recording ? L("Остановить диктовку", "Stop dictation") : L("Начать диктовку", "Start dictation"),
                    true, Action::toggle, {}, {}, {}});
    const auto& history = settings.history();
    if (!history.empty()) {
        menu.push_back({Kind::separator, {}, true, Action::none, {}, {}, {}});
        menu.push_back({Kind::item, L("Недавнее (нажмите, чтобы скопировать)", "Recent (click to copy)"), false, Action::none, {}, {}, {}});
        // At most the first five entries in the store's order.
        for (std::size_t i = 0; i < history.size() && i < 5; ++i) {
            // The title may be shortened, but copyText keeps the full text for the clipboard.
            menu.push_back({Kind::item, shortened(history[i].text), true, Action::copyHistory, {}, history[i].text, {}});
        }
    }
    menu.push_back({Kind::separator, {}, true, Action::none, {}, {}, {}});
    menu.push_back({Kind::item, L("История…", "History…"), true, Action::history, "Ctrl+Y", {}, {}});
    menu.push_back({Kind::item, L("Настройки…", "Settings…"), true, Action::settings, "Ctrl+,", {}, {}});
    menu.push_back({Kind::item, L("Выйти из Quillo", "Quit Quillo"), true, Action::quit, "Ctrl+Q", {}, {}});
    return menu;
}

namespace {

// Draws the symbols in black on a transparent square; the icon is a mask, so the desktop may tint it.
void drawWaveform(QPainter& p, double s) {
    // Five bars centred at 0.18, 0.34, 0.50, 0.66 and 0.82 of the side. At s = 64 the tallest is
    // 0.8 · 0.8 · 64 ≈ 41 px, centred vertically, and each bar is about 5.8 px wide.
    const double heights[] = {0.25, 0.5, 0.8, 0.55, 0.3};
    const double bar = s * 0.09;
    for (int i = 0; i < 5; ++i) {
        const double h = heights[i] * s * 0.8;
        const double x = s * (0.18 + 0.16 * i) - bar / 2;
        p.drawRoundedRect(QRectF(x, (s - h) / 2, bar, h), bar / 2, bar / 2);
    }
}

// Scale and origin let the triangle be drawn smaller or offset; here it is only drawn full size at
// the corner.
void drawTriangle(QPainter& p, double s, double scale, QPointF origin) {
    QPainterPath path;
    path.moveTo(origin + QPointF(s * scale * 0.5, s * scale * 0.08));
    path.lineTo(origin + QPointF(s * scale * 0.95, s * scale * 0.9));
    path.lineTo(origin + QPointF(s * scale * 0.05, s * scale * 0.9));
    path.closeSubpath();
    QPen pen(Qt::black, s * scale * 0.08);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    const double w = s * scale * 0.08;
    // The exclamation mark's stem and dot are filled inside the stroked outline.
    p.drawRect(QRectF(origin.x() + s * scale * 0.5 - w / 2, origin.y() + s * scale * 0.35, w, s * scale * 0.3));
    p.drawEllipse(QPointF(origin.x() + s * scale * 0.5, origin.y() + s * scale * 0.76), w * 0.7, w * 0.7);
}

}  // namespace

QIcon StatusMenu::icon(const std::string& name) {
    // Painted at 64 px; QIcon scales it down for the tray.
    constexpr int size = 64;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    const double s = size;
    if (name == "waveform") {
        drawWaveform(p, s);
    } else if (name == "waveform.badge.exclamationmark") {
        drawWaveform(p, s);
        // Clear erases a disc of radius 0.22·s. The badge drawn next has radius 0.17·s, leaving a
        // transparent ring of 0.05·s (3.2 px at 64) between badge and bars.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.drawEllipse(QPointF(s * 0.78, s * 0.22), s * 0.22, s * 0.22);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.drawEllipse(QPointF(s * 0.78, s * 0.22), s * 0.17, s * 0.17);
        // The exclamation mark is cut out of the filled badge, not drawn on it.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.drawRect(QRectF(s * 0.76, s * 0.11, s * 0.04, s * 0.13));
        p.drawEllipse(QPointF(s * 0.78, s * 0.3), s * 0.025, s * 0.025);
    } else if (name == "mic.fill") {
        p.drawRoundedRect(QRectF(s * 0.36, s * 0.1, s * 0.28, s * 0.5), s * 0.14, s * 0.14);
        QPen pen(Qt::black, s * 0.07);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree: starting at 180° and sweeping 180° draws the lower
        // half-circle under the capsule.
        p.drawArc(QRectF(s * 0.24, s * 0.22, s * 0.52, s * 0.5), 180 * 16, 180 * 16);
        p.drawLine(QPointF(s * 0.5, s * 0.72), QPointF(s * 0.5, s * 0.88));
    } else if (name == "ellipsis.circle") {
        QPen pen(Qt::black, s * 0.07);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(s * (0.5 + 0.18 * i), s * 0.5), s * 0.055, s * 0.055);
    } else if (name == "exclamationmark.triangle") {
        drawTriangle(p, s, 1.0, QPointF(0, 0));
    } else {
        // The painter is ended before returning a null icon for an unknown name.
        p.end();
        return QIcon();
    }
    p.end();
    QIcon icon(pixmap);
    // As a mask, the black shape may be recoloured by the desktop to match its panel.
    icon.setIsMask(true);
    return icon;
}

StatusMenu::StatusMenu(AppController& controller, std::optional<bool> statusItem)
    : controller_(controller), menu_(std::make_unique<QMenu>()) {
    // An explicit choice wins; otherwise the tray icon is made only where a system tray exists.
    if (statusItem.value_or(QSystemTrayIcon::isSystemTrayAvailable())) {
        item_ = std::make_unique<QSystemTrayIcon>();
        item_->setToolTip(QStringLiteral("Quillo"));
        item_->setContextMenu(menu_.get());
        // A click on the icon opens the menu too, not only the context click: the icon has no other use.
        QObject::connect(item_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Only a plain click is handled here; the context click already opens the menu through
            // setContextMenu.
            if (reason == QSystemTrayIcon::Trigger) popUpAtIcon();
        });
    }
    // Nothing polls the permissions while no window shows them: the menu ("Finish setup…") looks afresh.
    menu_->setToolTipsVisible(true);  // the whole text of a shortened entry
    QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        controller_.refreshPermissions();
        menuNeedsUpdate();
    });
    // Placed beside the icon as it shows, whoever opened it at the icon (a click, or the tray's own context click).
    menu_->installEventFilter(this);
    menuNeedsUpdate();  // so that the menu's key equivalents work before it is first opened
    updateIcon();
    if (item_) item_->show();
    // The icon reads the controller on a later turn of the main loop, after the change is stored.
    QPointer<StatusMenu> self(this);
    const auto later = [self] {
        QTimer::singleShot(0, self, [self] {
            if (self) self->updateIcon();
        });
    };
    QObject::connect(&controller_, &AppController::phaseChanged, this, later);
    QObject::connect(&controller_, &AppController::modelStateChanged, this, later);
}

StatusMenu::~StatusMenu() = default;

void StatusMenu::updateIcon() {
    // Stored even without a tray icon, so currentIconName stays accurate.
    iconName_ = iconName(controller_.phase(), controller_.allSet());
    if (!item_) return;
    QIcon image = icon(iconName_);
    item_->setIcon(image);
}

void StatusMenu::menuNeedsUpdate() {
    // Drops the previous actions, so no old action or its connection survives a rebuild.
    menu_->clear();
    for (const Entry& entry : entries(controller_)) {
        if (entry.kind == Entry::Kind::separator) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(QString::fromStdString(entry.title));
        action->setEnabled(entry.enabled);
        if (!entry.toolTip.empty()) action->setToolTip(QString::fromStdString(entry.toolTip));
        // The stored strings such as "Ctrl+," are parsed into key sequences here; an entry without
        // a shortcut gets none.
        if (!entry.shortcut.empty()) action->setShortcut(QKeySequence(QString::fromStdString(entry.shortcut)));
        switch (entry.action) {
            case Entry::Action::none: break;
            case Entry::Action::onboarding: connect(action, &QAction::triggered, this, [this] { onboarding(); }); break;
            case Entry::Action::toggle: connect(action, &QAction::triggered, this, [this] { toggle(); }); break;
            case Entry::Action::copyHistory:
                // The text is captured by value, because the Entry vector is gone once the loop
                // ends.
                connect(action, &QAction::triggered, this, [this, text = entry.copyText] { copyHistory(text); });
                break;
            case Entry::Action::history: connect(action, &QAction::triggered, this, [this] { history(); }); break;
            case Entry::Action::settings: connect(action, &QAction::triggered, this, [this] { settings(); }); break;
            case Entry::Action::quit: connect(action, &QAction::triggered, this, [this] { quit(); }); break;
        }
    }
}

QPoint StatusMenu::menuPosition(const QRect& screen, const QRect& icon, const QSize& menu) {
    const int roomBelow = screen.bottom() - icon.bottom();
    const int roomAbove = icon.top() - screen.top();
    // Example: screen y 0–1079, icon 1050–1079 and a 300-tall menu give roomBelow 0 and roomAbove
    // 1050. The menu fits above, so y = 1050 − 300 = 750, which the clamp below keeps.
    const bool below = menu.height() <= roomBelow || (menu.height() > roomAbove && roomBelow >= roomAbove);
    int y = below ? icon.bottom() + 1 : icon.top() - menu.height();
    // Taller than the room on either side: on the screen still, over the icon as little as it can.
    y = std::max(screen.top(), std::min(y, screen.bottom() + 1 - menu.height()));
    int x = icon.left();
    // Example: icon at x 1900–1919, a 200-wide menu and a screen ending at 1919: 1900 + 199
    // overruns, so x = 1920 − 200 = 1720, right-aligned with the icon.
    if (x + menu.width() - 1 > screen.right()) x = icon.right() + 1 - menu.width();
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - menu.width()));
    return {x, y};
}

QRect StatusMenu::iconAtPointer(const QPoint& pointer, const QRect& screen, const QRect& available) {
    // The pointer is in a bottom panel. Example: screen 0–1079 and work area ending at 1039 with
    // the pointer at y 1060 give a 1-px-wide rectangle spanning y 1040–1079, the panel's height.
    if (pointer.y() > available.bottom()) return {QPoint(pointer.x(), available.bottom() + 1), QPoint(pointer.x(), screen.bottom())};
    if (pointer.y() < available.top()) return {QPoint(pointer.x(), screen.top()), QPoint(pointer.x(), available.top() - 1)};
    // Inside the work area, the icon is taken to be a single pixel at the pointer.
    return {pointer, QSize(1, 1)};
}

void StatusMenu::popUpAtIcon() {
    if (menu_->isVisible()) return;
    // The flag is true only during the popup call. Placement depends on the menu's Show event
    // reaching the filter before popup returns.
    openingAtIcon_ = true;
    menu_->popup(QCursor::pos());  // and placed beside the icon as it shows
    openingAtIcon_ = false;
}

bool StatusMenu::eventFilter(QObject* watched, QEvent* event) {
    // The show event comes with the menu's size known and before its window is mapped.
    if (watched == menu_.get() && event->type() == QEvent::Show) placeBesideIcon();
    // The event is never consumed; the menu still shows normally after being moved.
    return QObject::eventFilter(watched, event);
}

void StatusMenu::placeBesideIcon() {
    // The menu places itself at the point it is given and moves only as far as the screen's edge: at the
    // bottom of the screen, over the icon and its panel. Opened at the icon (by popUpAtIcon, or by the
    // tray's context click at the pointer on the icon), it goes beside the icon instead, where the tray
    // tells the icon is, else where the pointer that clicked it is.
    const QRect known = item_ ? item_->geometry() : QRect();
    const QPoint pointer = QCursor::pos();
    // Otherwise the menu keeps Qt's own placement at the given point.
    if (!openingAtIcon_ && !(known.isValid() && known.contains(pointer))) return;
    QScreen* screen = QGuiApplication::screenAt(known.isValid() ? known.center() : pointer);
    // The point may lie off every screen; the primary screen is then used, and with none the menu
    // is left where it is.
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect icon = known.isValid() ? known : iconAtPointer(pointer, screen->geometry(), screen->availableGeometry());
    menu_->move(menuPosition(screen->geometry(), icon, menu_->size()));
}

void StatusMenu::toggle() {
    // Decides from the phase at the moment of the click, not from the title the menu was built
    // with.
    if (controller_.phase().kind == AppController::Phase::Kind::recording) {
        controller_.finishRecording();
    } else {
        controller_.beginRecording();
    }
}

void StatusMenu::copyHistory(const std::string& text) {
    // Writes to the regular clipboard, not the X11 selection.
    QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

void StatusMenu::history() {
    // Each window callback may be unset; the entry then does nothing.
    if (openHistory) openHistory();
}

void StatusMenu::settings() {
    if (openSettings) openSettings();
}

void StatusMenu::onboarding() {
    if (openOnboarding) openOnboarding();
}

// Ends the application's event loop; the StatusMenu itself is not torn down here.
void StatusMenu::quit() { QCoreApplication::quit(); }

}  // namespace quillo
