#pragma once
// A check box whose text wraps onto as many lines as the width leaves: a check box without text of its
// own, and its text in a word-wrapped label beside it, the box level with the first line. A click on the
// text toggles the box, as on a check box's own text. A check box draws its text on one line and cuts it
// where the row is narrower (a larger font, a longer language).
#include <QWidget>

class QCheckBox;
class QLabel;

namespace quillo {

class WrappingCheckBox : public QWidget {
    Q_OBJECT

public:
    // The box carries `name` as its object name, the text "<name>Text".
    explicit WrappingCheckBox(const QString& name, QWidget* parent = nullptr);

    QCheckBox* box() const { return box_; }
    QLabel* label() const { return label_; }
    // The text beside the box; also the box's accessible name.
    void setText(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void alignBox();

    QCheckBox* box_;
    QLabel* label_;
};

}  // namespace quillo
