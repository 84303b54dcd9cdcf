#include "Quillo/SettingsView.hpp"
#include "Quillo/QtText.hpp"

#include "Quillo/DictionaryTab.hpp"
#include "Quillo/ScrollBarLook.hpp"
#include "Quillo/SettingsStore.hpp"
#include "QuilloCore/Localization.hpp"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace quillo {
namespace {

// Small line drawings for the tabs: a gear, a closed book with a letter, an "i" in a circle.
QIcon tabIcon(int which, const QColor& colour) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (which == 0) {
        p.drawEllipse(QPointF(16, 16), 5, 5);
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(16, 16);
            p.rotate(i * 45.0);
            p.drawLine(QPointF(0, -9), QPointF(0, -12.5));
            p.restore();
        }
        p.drawEllipse(QPointF(16, 16), 9, 9);
    } else if (which == 1) {
        p.drawRoundedRect(QRectF(7, 4, 18, 24), 2.5, 2.5);
        p.drawLine(QPointF(10, 4), QPointF(10, 28));
        QFont font;
        font.setPixelSize(12);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(10, 4, 15, 22), Qt::AlignCenter, QStringLiteral("A"));
    } else {
        p.drawEllipse(QPointF(16, 16), 12, 12);
        p.drawLine(QPointF(16, 14), QPointF(16, 23));
        p.drawPoint(QPointF(16, 9.5));
    }
    return QIcon(pixmap);
}

// A tab's page: `content` takes the page's width and, where its rows need more height than the window's
// fixed size leaves (a larger desktop font or font scale), scrolls up and down. A squeezed form gave its
// word-wrapped texts less height than their wrapped lines need and cut them at the top and the bottom;
// here every row keeps its height. The width stays the page's, so that texts wrap where they are seen.
QScrollArea* scrollingPage(QWidget* content) {
    auto* page = new QScrollArea();
    page->setFrameShape(QFrame::NoFrame);
    page->setWidgetResizable(true);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->viewport()->setAutoFillBackground(false);
    ScrollBarLook::apply(page);
    content->setSizePolicy(QSizePolicy::Ignored, content->sizePolicy().verticalPolicy());
    page->setWidget(content);
    content->setAutoFillBackground(false);  // the tab's own background shows through, as without the page
    return page;
}

}  // namespace

AboutTab::AboutTab(SettingsStore& settings, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    auto* name = new QLabel(QStringLiteral("Quillo"), this);
    QFont font = name->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    name->setFont(font);
    version_ = new QLabel(this);
    version_->setObjectName("version");
    version_->setForegroundRole(QPalette::PlaceholderText);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    credits_ = new QLabel(this);
    credits_->setWordWrap(true);
    credits_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(name);
    layout->addWidget(version_);
    layout->addWidget(divider);
    layout->addWidget(credits_);
    layout->addStretch();
    connect(&settings, &SettingsStore::uiLanguageChanged, this, [this] { retranslate(); });
    retranslate();
}

std::string AboutTab::versionLine() {
    const std::string version = QCoreApplication::applicationVersion().toStdString();
    return L("Версия", "Version") + " " + (version.empty() ? std::string("dev") : version);
}

void AboutTab::retranslate() {
    version_->setText(q(versionLine()));
    credits_->setText(q(L("Диктовка на этом компьютере: речь распознаёт Murmel, нейронный распознаватель Parakeet, "
                          "без отправки звука в интернет. Интерфейс на Qt.",
                          "Dictation on this computer: speech is recognised by Murmel with the Parakeet neural "
                          "recogniser, and no audio ever leaves the machine. Interface built with Qt.")));
}

SettingsView::SettingsView(AppController& controller, SettingsStore& settings, int tab,
                           GeneralTab::LoginItemAccess login, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      tabs_(new QTabWidget(this)),
      general_(new GeneralTab(controller, settings, std::move(login))),
      dictionary_(new DictionaryTab(settings)),
      about_(new AboutTab(settings)) {
    setFixedSize(width, height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(tabs_);
    tabs_->setObjectName("tabs");
    tabs_->addTab(scrollingPage(general_), QString());
    tabs_->addTab(scrollingPage(dictionary_), QString());
    tabs_->addTab(scrollingPage(about_), QString());
    connect(&settings_, &SettingsStore::uiLanguageChanged, this, [this] { retranslate(); });
    retranslate();
    setTab(tab);
}

SettingsView::~SettingsView() = default;

int SettingsView::tab() const { return selectionValues[static_cast<std::size_t>(std::max(0, tabs_->currentIndex()))]; }

void SettingsView::setTab(int selectionValue) {
    const auto it = std::find(selectionValues.begin(), selectionValues.end(), selectionValue);
    // A value no tab has (2, for one) selects none of them; the first stays shown.
    if (it != selectionValues.end()) tabs_->setCurrentIndex(static_cast<int>(it - selectionValues.begin()));
}

void SettingsView::retranslate() {
    const QColor colour = palette().color(QPalette::WindowText);
    tabs_->setTabText(0, q(L("Основное", "General")));
    tabs_->setTabIcon(0, tabIcon(0, colour));
    tabs_->setTabText(1, q(L("Словарь", "Dictionary")));
    tabs_->setTabIcon(1, tabIcon(1, colour));
    tabs_->setTabText(2, q(L("О программе", "About")));
    tabs_->setTabIcon(2, tabIcon(2, colour));
}

}  // namespace quillo
