#include "Quillo/SettingsView.hpp"
#include "Quillo/QtText.hpp"

#include "Quillo/DictionaryTab.hpp"
#include "Quillo/ScrollBarLook.hpp"
#include "Quillo/SettingsStore.hpp"
#include "QuilloCore/Localization.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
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

// A scroll area without a frame over `content`, which takes the area's width and the height its rows
// need there, and keeps the background of what holds it.
QScrollArea* scrolling(QWidget* content) {
    auto* area = new QScrollArea();
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->viewport()->setAutoFillBackground(false);
    ScrollBarLook::apply(area);
    area->setWidget(content);
    content->setAutoFillBackground(false);  // the tab's own background shows through, as without the area
    return area;
}

// Between the footer's notice and its button.
constexpr int footerSpacing = 12;

// What the tab widget takes around its page when it is `size` large: its tab bar and frame, as its style
// lays them out.
QSize tabChrome(QTabWidget* tabs, const QSize& size) {
    QStyleOptionTabWidgetFrame option;
    option.initFrom(tabs);
    option.rect = QRect(QPoint(0, 0), size);
    option.lineWidth = tabs->documentMode() ? 0 : tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tabs);
    option.shape = tabs->tabBar()->shape();
    option.tabBarSize = tabs->tabBar()->sizeHint();
    return size - tabs->style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, tabs).size();
}

// The height `content` needs at `width`, wrapped texts included.
int heightAt(QWidget* content, int width) {
    return content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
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
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(20, 20, 20, 20);
    layout_->setSpacing(20);
    layout_->addWidget(tabs_);
    tabs_->setObjectName("tabs");
    // Every tab whole: the view grows for its bar. (Scroll arrows hid the last tab behind them; where the
    // screen is narrower than the bar, the titles are shortened rather than hidden.)
    tabs_->setUsesScrollButtons(false);
    tabs_->setElideMode(Qt::ElideRight);
    // Each tab's page scrolls up and down where its rows need more height than the view can have. Its content
    // is never narrower than its own minimum (its longest label, picker or word): a squeezed form gave its
    // labels no width, cut its pickers and buttons, and laid its wrapped texts out at heights measured for
    // another width, drawn over each other. Where the screen leaves less width than that, it scrolls
    // sideways too.
    pages_ = {scrolling(general_), scrolling(dictionary_), scrolling(about_)};
    for (QScrollArea* page : pages_) {
        tabs_->addTab(page, QString());
        page->widget()->installEventFilter(this);  // a change of what a page needs asks for a new size
    }
    connect(&settings_, &SettingsStore::uiLanguageChanged, this, [this] {
        retranslate();
        fitLater();
    });
    retranslate();
    showTabIcons(true);
    setTab(tab);
    fit();
}

SettingsView::~SettingsView() = default;

int SettingsView::tab() const { return selectionValues[static_cast<std::size_t>(std::max(0, tabs_->currentIndex()))]; }

void SettingsView::setTab(int selectionValue) {
    const auto it = std::find(selectionValues.begin(), selectionValues.end(), selectionValue);
    // A value no tab has (2, for one) selects none of them; the first stays shown.
    if (it != selectionValues.end()) tabs_->setCurrentIndex(static_cast<int>(it - selectionValues.begin()));
}

void SettingsView::setFooter(QLabel* notice, QAbstractButton* button) {
    notice_ = notice;
    footerButton_ = button;
    noticeArea_ = scrolling(notice);
    noticeArea_->setObjectName("noticeArea");
    noticeArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* row = new QHBoxLayout();
    row->setSpacing(footerSpacing);
    row->addWidget(noticeArea_, 1, Qt::AlignTop);
    row->addWidget(button, 0, Qt::AlignTop);
    layout_->addLayout(row);
    fit();
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) fitLater();
    return QWidget::eventFilter(watched, event);
}

void SettingsView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitLater();
    if (event->type() == QEvent::PaletteChange && !tabs_->tabIcon(0).isNull()) {
        showTabIcons(false);  // drawn again in the palette's text colour
        showTabIcons(true);
    }
    QWidget::changeEvent(event);
}

void SettingsView::showEvent(QShowEvent* event) {
    fit();  // on the screen it shows on
    QWidget::showEvent(event);
}

void SettingsView::fitLater() {
    if (fitPending_) return;
    fitPending_ = true;
    QMetaObject::invokeMethod(this, [this] { fit(); }, Qt::QueuedConnection);
}

void SettingsView::fit() {
    fitPending_ = false;
    QWidget* top = window();
    QScreen* screen = top->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The room on the screen for the view: the screen's free area less the window manager's frame, once
    // the window has one. (The view is all its window holds.)
    const QSize room = area.size() - (top->isVisible() ? top->frameGeometry().size() - top->size() : QSize(0, 0));
    const bool shown = isVisible();
    // Where the screen is narrower than the whole tab bar, the margins beside it give way, then its icons.
    const auto sideFor = [&] { return std::clamp((room.width() - tabs_->tabBar()->sizeHint().width()) / 2, 6, 20); };
    showTabIcons(true);
    if (2 * sideFor() + tabs_->tabBar()->sizeHint().width() > room.width()) showTabIcons(false);
    const int side = sideFor();
    layout_->setContentsMargins(side, 20, side, notice_ ? 14 : 20);
    const QMargins margins = layout_->contentsMargins();
    const int across = margins.left() + margins.right();
    const QSize chrome = tabChrome(tabs_, QSize(width, height));
    const int bar = pages_[0]->verticalScrollBar()->sizeHint().width();

    // Across: the widest page's own minimum beside a scroll bar, the whole tab bar, the footer's button
    // beside the notice's longest word; at least the usual width.
    int contentWidth = 0;
    for (QScrollArea* page : pages_) contentWidth = std::max(contentWidth, page->widget()->minimumSizeHint().width());
    int wide = std::max({width, across + chrome.width() + contentWidth + bar, across + tabs_->tabBar()->sizeHint().width()});
    if (notice_) wide = std::max(wide, across + notice_->minimumSizeHint().width() + footerSpacing + footerButton_->sizeHint().width());
    const int w = std::min(std::max(wide, shown ? QWidget::width() : 0), room.width());

    // Up and down: the tallest page at the width it gets beside a scroll bar (a page laid out while it
    // scrolled keeps its bar unless it fits at that width), and the notice below at its width.
    const int pageWidth = w - across - chrome.width() - bar;
    int tallest = 0;
    for (QScrollArea* page : pages_) {
        QWidget* content = page->widget();
        tallest = std::max(tallest, heightAt(content, std::max(pageWidth, content->minimumSizeHint().width())));
    }
    int h = std::max(height, margins.top() + margins.bottom() + chrome.height() + tallest);
    int noticeNeeds = 0;
    if (notice_) {
        noticeNeeds = notice_->heightForWidth(w - across - footerSpacing - footerButton_->sizeHint().width());
        h += layout_->spacing() + std::max(noticeNeeds, footerButton_->sizeHint().height());
    }
    h = std::min(std::max(h, shown ? QWidget::height() : 0), room.height());
    if (notice_) {
        // The notice leaves the window to the tabs: with the space around it, at most a third of the window
        // where the screen is short.
        const int most = h / 3 - layout_->spacing() - margins.bottom();
        noticeArea_->setFixedHeight(std::min(noticeNeeds, std::max(footerButton_->sizeHint().height(), most)));
    }
    if (size() != QSize(w, h) || minimumSize() != maximumSize()) setFixedSize(w, h);
    if (shown && screen) {
        // Grown, the window stays on the screen. (A window that holds the view takes its new size once its
        // layout runs: place the frame it will have.)
        const QSize frame = QSize(w, h) + top->frameGeometry().size() - top->size();
        const QPoint at = top->frameGeometry().topLeft();
        const int x = std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
        const int y = std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
        if (x != at.x() || y != at.y()) top->move(x, y);
    }
}

void SettingsView::retranslate() {
    tabs_->setTabText(0, q(L("Основное", "General")));
    tabs_->setTabText(1, q(L("Словарь", "Dictionary")));
    tabs_->setTabText(2, q(L("О программе", "About")));
}

void SettingsView::showTabIcons(bool shown) {
    if (tabs_->tabIcon(0).isNull() != shown) return;
    const QColor colour = palette().color(QPalette::WindowText);
    for (int i = 0; i < tabs_->count(); ++i) tabs_->setTabIcon(i, shown ? tabIcon(i, colour) : QIcon());
}

}  // namespace quillo
