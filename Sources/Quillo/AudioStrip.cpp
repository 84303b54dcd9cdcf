/*
 * A history row's player strip, with a play/pause button, a painted progress bar, a time label and
 * a reveal button, all following one shared AudioPlayback. A click on play calls toggle() with the
 * item's id. Each changed() signal is ignored unless this strip is the loaded entry's or last drew
 * itself as such. A hidden strip only marks itself stale and refreshes in showEvent. The bar is
 * painted from an event filter using the playback's progress. Reveal asks a file manager over
 * D-Bus to show the file, and otherwise opens the file's folder.
 */
#include "Quillo/AudioStrip.hpp"
#include "Quillo/QtText.hpp"

#include "Quillo/AudioPlayback.hpp"
#include "QuilloCore/Localization.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace quillo {
namespace {

// An 18 px icon: two rounded bars when `pause` is true, otherwise a right-pointing triangle.
QIcon playIcon(bool pause, const QColor& colour) {
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    if (pause) {
        p.drawRoundedRect(QRectF(5, 4, 3, 10), 1, 1);
        p.drawRoundedRect(QRectF(10, 4, 3, 10), 1, 1);
    } else {
        QPainterPath triangle;
        triangle.moveTo(6, 4);
        triangle.lineTo(14, 9);
        triangle.lineTo(6, 14);
        triangle.closeSubpath();
        p.drawPath(triangle);
    }
    return QIcon(pixmap);
}

// An 18 px outlined folder shape drawn with a 1.4 px pen.
QIcon folderIcon(const QColor& colour) {
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.4));
    QPainterPath folder;
    folder.moveTo(2.5, 5);
    folder.lineTo(7, 5);
    folder.lineTo(8.5, 6.5);
    folder.lineTo(15.5, 6.5);
    folder.lineTo(15.5, 14.5);
    folder.lineTo(2.5, 14.5);
    folder.closeSubpath();
    p.drawPath(folder);
    return QIcon(pixmap);
}

}  // namespace

AudioStrip::AudioStrip(const HistoryItem& item, std::filesystem::path url, AudioPlayback& player, QWidget* parent)
    : QWidget(parent),
      item_(item),
      url_(std::move(url)),
      player_(player),
      play_(new QToolButton(this)),
      bar_(new QWidget(this)),
      time_(new QLabel(this)),
      reveal_(new QToolButton(this)) {
    setFixedHeight(stripHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    play_->setObjectName("play");
    play_->setAutoRaise(true);
    play_->setFixedSize(22, 22);
    bar_->setObjectName("progress");
    bar_->setFixedSize(120, 3);
    // The bar has no look of its own; eventFilter() paints it.
    bar_->installEventFilter(this);
    time_->setObjectName("time");
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(11);
    time_->setFont(mono);
    time_->setForegroundRole(QPalette::PlaceholderText);
    reveal_->setObjectName("reveal");
    reveal_->setAutoRaise(true);
    reveal_->setFixedSize(22, 22);
    reveal_->setIcon(folderIcon(palette().color(QPalette::PlaceholderText)));
    layout->addWidget(play_);
    layout->addWidget(bar_);
    layout->addWidget(time_);
    layout->addWidget(reveal_);
    layout->addStretch();
    // The same player object is shared by every strip; toggling another entry unloads whatever was
    // playing before.
    connect(play_, &QToolButton::clicked, this, [this] { player_.toggle(item_.id, url_); });
    connect(reveal_, &QToolButton::clicked, this, [this] { reveal(url_); });
    connect(&player_, &AudioPlayback::changed, this, [this] {
        // The playback re-publishes its progress twenty times a second: only the loaded entry's strip, and
        // the one that was loaded until now, have anything new to show.
        const bool current = isCurrent();
        // drawnCurrent_ lets the strip that just lost playback redraw once, dropping its pause
        // icon and progress.
        if (!current && !drawnCurrent_) return;
        if (!isVisible()) {
            stale_ = true;
            return;
        }
        refresh();
    });
    // The first drawing is done at once, whether or not the strip is shown yet.
    refresh();
}

void AudioStrip::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A change that arrived while hidden is applied now.
    if (stale_) refresh();
}

double AudioStrip::duration() const {
    // The item's stored length comes first. A file read happens at most once, and a failed read is
    // cached as 0, so the file is not read again.
    if (item_.duration) return *item_.duration;
    if (!fileDuration_) fileDuration_ = AudioPlayback::fileDuration(url_).value_or(0.0);
    return *fileDuration_;
}

AudioStrip::~AudioStrip() = default;

bool AudioStrip::isCurrent() const { return player_.currentID() == item_.id; }

std::string AudioStrip::timeLabel() const { return AudioPlayback::timeLabel(duration(), isCurrent(), player_.progress()); }

void AudioStrip::refresh() {
    stale_ = false;
    // Remembered so that the next changed() signal still reaches this strip after it stops being
    // the loaded one.
    drawnCurrent_ = isCurrent();
    // The pause icon shows only while this entry is loaded and actually playing; a paused loaded
    // entry shows play.
    const bool playing = drawnCurrent_ && player_.isPlaying();
    play_->setIcon(playIcon(playing, palette().color(QPalette::WindowText)));
    play_->setToolTip(q(playing ? L("Пауза", "Pause") : L("Прослушать", "Play")));
    reveal_->setToolTip(q(L("Показать в файловом менеджере", "Show in the file manager")));
    time_->setText(q(timeLabel()));
    bar_->update();
}

bool AudioStrip::eventFilter(QObject* watched, QEvent* event) {
    // Paints a faint full-width track, then, for the loaded entry only, a highlight of width times
    // the progress clamped to 0–1 (for example 120 px at 0.25 gives 30 px).
    if (watched == bar_ && event->type() == QEvent::Paint) {
        QPainter p(bar_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor track = palette().color(QPalette::WindowText);
        track.setAlphaF(0.08f);
        p.setBrush(track);
        const QRectF whole(0, 0, bar_->width(), bar_->height());
        p.drawRoundedRect(whole, 1.5, 1.5);
        if (isCurrent()) {
            QColor accent = palette().color(QPalette::Highlight);
            accent.setAlphaF(0.85f);
            p.setBrush(accent);
            p.drawRoundedRect(QRectF(0, 0, whole.width() * std::clamp(player_.progress(), 0.0, 1.0), whole.height()), 1.5, 1.5);
        }
        // Returning true skips the bar's own painting.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void AudioStrip::reveal(const std::filesystem::path& url) {
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(url.string())).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    // ShowItems takes the list of file URIs and a startup id, which is left empty.
    call << QStringList{uri} << QString();
    // Blocks for at most two seconds waiting for a file manager to answer.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
    // No file manager answered: the containing folder is opened with the desktop's default handler
    // instead.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(url.parent_path().string())));
}

}  // namespace quillo
