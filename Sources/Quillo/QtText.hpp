// Small conversions the windows share: our UTF-8 texts into Qt strings, and a font of a given size.
// Only window code includes this, and it includes Qt already.
#pragma once

#include <QFont>
#include <QString>

#include <string>

namespace quillo {

inline QString q(const std::string& text) { return QString::fromStdString(text); }

inline QFont sizedFont(double points, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

}  // namespace quillo
