#include "Quillo/AppDelegate.hpp"
#include "Quillo/QtText.hpp"

#include "Platform/UserDefaults.hpp"
#include "Quillo/AppController.hpp"
#include "Quillo/AudioPlayback.hpp"
#include "Quillo/HistoryView.hpp"
#include "Quillo/OnboardingView.hpp"
#include "Quillo/SettingsStore.hpp"
#include "Quillo/SettingsView.hpp"
#include "Quillo/StatusMenu.hpp"
#include "QuilloCore/Localization.hpp"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdint>
#include <cstdio>

namespace quillo {
namespace {

// The history window's frame, remembered between runs under its autosave name.
constexpr const char* historyFrameKey = "QuilloHistory";

// Remembers the window's frame once a move or resize has ended. A drag delivers a move or resize event for
// every step of the pointer, and each write rewrites the whole defaults file (the history included): the
// frame is written when no further step came for `settleSeconds`, or at once when the window hides.
class FrameAutosave : public QObject {
public:
    static constexpr double settleSeconds = 0.5;

    FrameAutosave(QWidget* window, std::shared_ptr<Scheduler> scheduler) : QObject(window), window_(window), scheduler_(std::move(scheduler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) && window_->isVisible()) {
            pending_ = true;
            const std::uint64_t step = ++steps_;
            QPointer<FrameAutosave> self(this);
            scheduler_->after(settleSeconds, [self, step] {
                if (self && self->steps_ == step) self->write();
            });
        } else if (watched == window_ && event->type() == QEvent::Hide) {
            write();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void write() {
        if (!pending_) return;
        pending_ = false;
        const QRect frame = window_->geometry();
        platform::UserDefaults::standard()->set(
            historyFrameKey, QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()).toStdString());
    }

    QWidget* window_;
    std::shared_ptr<Scheduler> scheduler_;
    std::uint64_t steps_ = 0;
    bool pending_ = false;
};

void centre(QWidget* window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

}  // namespace

AppDelegate::AppDelegate() : AppDelegate(nullptr, nullptr, Options{}) {}

AppDelegate::AppDelegate(AppController* controller, SettingsStore* settings, Options options)
    : controller_(controller ? controller : &AppController::shared()),
      settings_(settings ? settings : &controller_->settings()),
      options_(std::move(options)) {}

AppDelegate::~AppDelegate() {
    delete settingsWindow_;
    delete historyWindow_;
    delete onboardingWindow_;
}

void AppDelegate::applicationDidFinishLaunching() {
    overlay_.setController(controller_);
    QPointer<AppDelegate> self(this);
    controller_->setOnPhaseChange([self](const AppController::Phase& phase) {
        if (self) self->overlay_.update(phase);
    });
    controller_->start();

    const bool tray = options_.trayAvailable ? options_.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    statusMenu_ = std::make_unique<StatusMenu>(*controller_, tray);
    statusMenu_->openSettings = [self] {
        if (self) self->showSettings();
    };
    statusMenu_->openOnboarding = [self] {
        if (self) self->showOnboarding();
    };
    statusMenu_->openHistory = [self] {
        if (self) self->showHistory();
    };
    if (!tray) {
        // Without a status area the settings window is the way to history, settings and quit.
        withoutStatusItem_ = true;
        std::fprintf(stderr, "Quillo: this desktop shows no status icons; the settings window stands in for the menu.\n");
        showSettings();
    }
    if (!settings_->onboardingDone() || !controller_->micAuthorized() || !controller_->accessibilityTrusted()) showOnboarding();
}

void AppDelegate::installEditMenu(QWidget* window, bool withQuit) {
    // Text fields bring their own editing keys (undo, redo, cut, copy, paste, select all); the window
    // adds closing itself and quitting.
    auto* close = new QAction(q(L("Закрыть окно", "Close Window")), window);
    close->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
    connect(close, &QAction::triggered, window, &QWidget::close);
    auto* quit = new QAction(q(L("Выйти из Quillo", "Quit Quillo")), window);
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    window->addAction(close);
    if (withQuit) {
        window->addAction(quit);
    } else {
        delete quit;
    }
}

void AppDelegate::present(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

void AppDelegate::showSettings() {
    if (!settingsWindow_) {
        auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        window->setObjectName("settings");
        window->setWindowTitle(q(L("Настройки Quillo", "Quillo Settings")));
        // The window is as large as the view, which sizes itself to what it shows.
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        auto* view = new SettingsView(*controller_, *settings_, 0, options_.login, window);
        layout->addWidget(view);
        if (withoutStatusItem_ && statusMenu_) {
            auto* notice = new QLabel();
            const auto noticeText = [] {
                return q(L("Рабочий стол не показывает значки в области уведомлений, поэтому Quillo живёт в этом окне: "
                           "меню «Quillo» открывает историю и настройки и завершает программу. Клавиша диктовки "
                           "работает и при закрытом окне.",
                           "This desktop shows no status icons, so Quillo lives in this window: the “Quillo” menu "
                           "opens the history and settings and quits. The dictation key works while the window is "
                           "closed too."));
            };
            notice->setText(noticeText());
            // The rest of the window follows the interface language at once; so does the notice.
            connect(settings_, &SettingsStore::uiLanguageChanged, notice, [notice, noticeText] { notice->setText(noticeText()); });
            notice->setObjectName("noStatusItemNotice");
            notice->setWordWrap(true);
            notice->setForegroundRole(QPalette::PlaceholderText);
            // A push button with a menu, like the window's other buttons: it makes room for its arrow
            // beside the text (a tool button drew it over the text's last letter).
            auto* menuButton = new QPushButton(QStringLiteral("Quillo"));
            menuButton->setObjectName("statusMenuButton");
            menuButton->setAutoDefault(false);
            menuButton->setMenu(statusMenu_->menu());
            view->setFooter(notice, menuButton);
        }
        layout->activate();
        // With the status menu in the window, its entries' keys (Ctrl+Q among them) act here already.
        installEditMenu(window, !(withoutStatusItem_ && statusMenu_));
        centre(window);
        settingsWindow_ = window;
    }
    present(settingsWindow_);
}

void AppDelegate::showOnboarding() {
    if (!onboardingWindow_) {
        auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        window->setObjectName("onboarding");
        window->setWindowTitle(QStringLiteral("Quillo"));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        QPointer<AppDelegate> self(this);
        layout->addWidget(new OnboardingView(
            *controller_, *settings_,
            [self] {
                if (self && self->onboardingWindow_) self->onboardingWindow_->close();
            },
            OnboardingView::Step::welcome, OnboardingView::systemDesktop(), window));
        window->setFixedSize(window->sizeHint());
        installEditMenu(window);
        centre(window);
        onboardingWindow_ = window;
    }
    present(onboardingWindow_);
}

void AppDelegate::showHistory() {
    if (!historyWindow_) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setObjectName("history");
        window->setWindowTitle(q(L("История — Quillo", "History — Quillo")));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new HistoryView(*settings_, {}, std::nullopt, std::make_unique<AudioPlayback>(), nullptr, window));
        window->resize(560, 620);
        installEditMenu(window);
        centre(window);
        if (auto saved = platform::UserDefaults::standard()->string(historyFrameKey)) {
            const QStringList parts = QString::fromStdString(*saved).split(QLatin1Char(' '));
            if (parts.size() == 4) {
                const QRect frame(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
                if (frame.width() >= 520 && frame.height() >= 420) window->setGeometry(frame);
            }
        }
        window->installEventFilter(new FrameAutosave(window, controller_->scheduler()));
        historyWindow_ = window;
    }
    present(historyWindow_);
}

}  // namespace quillo
