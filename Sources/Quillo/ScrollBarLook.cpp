/*
 * Repaints scroll bars in colours blended from the palette, through a proxy style that each bar
 * owns. apply(QScrollBar*) gives one bar a new ScrollBarStyle parented to it, and
 * apply(QAbstractScrollArea*) does this for both bars of an area. At paint time drawComplexControl
 * fills the track, draws the handle and recolours the arrows. The handle's rectangle and the arrow
 * glyphs still come from the base style, and every other control passes straight through to it.
 */
#include "Quillo/ScrollBarLook.hpp"

#include <QAbstractScrollArea>
#include <algorithm>
#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>

namespace quillo {
namespace {

// `from` moved by `share` (0 to 1) towards `to`.
QColor mixed(const QColor& from, const QColor& to, double share) {
    // Rounds to nearest by adding 0.5 before truncating. For example, white to black at share 0.38
    // gives 255 - 96.9 + 0.5 = 158.6, so 158 per channel. The result is opaque.
    const auto channel = [share](int a, int b) { return static_cast<int>(a + (b - a) * share + 0.5); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

class ScrollBarStyle : public QProxyStyle {
public:
    // Over a style of its own of the application's kind (a proxy owns its base style).
    ScrollBarStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || bar == nullptr) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const QColor window = bar->palette.color(QPalette::Window);
        const QColor text = bar->palette.color(QPalette::WindowText);
        // Pressed and hover shading apply only when the slider itself is the active sub-control,
        // not an arrow or the track.
        const bool active = (bar->activeSubControls & SC_ScrollBarSlider) != 0;
        const bool pressed = active && (bar->state & State_Sunken);
        const bool hovered = active && (bar->state & State_MouseOver);
        const QColor track = mixed(window, text, 0.05);
        // Shares are 0.6 pressed, 0.5 hovered and 0.38 at rest. In a white-on-black text palette
        // the resting handle is therefore grey 158 on a track of 242.
        const QColor handle = mixed(window, text, pressed ? 0.6 : hovered ? 0.5 : 0.38);
        const QColor arrow = mixed(window, text, bar->state & State_Enabled ? 0.6 : 0.3);

        // Antialiasing, pen and brush are changed below; restore() at the end keeps them from
        // leaking into the caller's painter.
        painter->save();
        painter->fillRect(bar->rect, track);
        const bool vertical = bar->orientation == Qt::Vertical;
        if (bar->subControls & SC_ScrollBarSlider) {
            const QRect slider = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
            // Insets are 2.5 px across the bar and 1 px along it, so the handle is thinner than
            // the track. A radius of half the smaller side gives round ends.
            const QRectF shape = QRectF(slider).adjusted(vertical ? 2.5 : 1, vertical ? 1 : 2.5, vertical ? -2.5 : -1, vertical ? -1 : -2.5);
            const double radius = std::min(shape.width(), shape.height()) / 2;
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(handle);
            painter->drawRoundedRect(shape, radius, radius);
        }
        const std::pair<SubControl, PrimitiveElement> arrows[] = {
            {SC_ScrollBarSubLine, vertical ? PE_IndicatorArrowUp : PE_IndicatorArrowLeft},
            {SC_ScrollBarAddLine, vertical ? PE_IndicatorArrowDown : PE_IndicatorArrowRight},
        };
        for (const auto& [part, element] : arrows) {
            if (!(bar->subControls & part)) continue;
            const QRect box = subControlRect(CC_ScrollBar, bar, part, widget);
            if (box.isEmpty()) continue;
            QStyleOption glyph(*bar);
            // Shrinks the glyph to the middle half of the arrow box: a 16 px box is inset 4 px on
            // each side, leaving 8 px.
            glyph.rect = box.adjusted(box.width() / 4, box.height() / 4, -box.width() / 4, -box.height() / 4);
            // The same colour goes into every role an arrow might be painted from, so the glyph
            // matches whichever one the base style reads.
            for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) glyph.palette.setColor(role, arrow);
            // Goes through proxy() so the arrow is drawn by the outermost style in the chain.
            proxy()->drawPrimitive(element, &glyph, painter, widget);
        }
        painter->restore();
    }
};

}  // namespace

void ScrollBarLook::apply(QScrollBar* bar) {
    if (bar == nullptr) return;
    auto* style = new ScrollBarStyle();
    bar->setStyle(style);
    style->setParent(bar);  // a widget does not own its style: this one goes with the bar
}

void ScrollBarLook::apply(QAbstractScrollArea* area) {
    // Each bar gets its own style object, owned by that bar.
    apply(area->verticalScrollBar());
    apply(area->horizontalScrollBar());
}

}  // namespace quillo
