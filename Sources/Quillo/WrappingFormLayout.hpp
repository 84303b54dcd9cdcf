#pragma once
// A form of rows, each a label beside its field or one widget across the whole width. Labels form one
// column as wide as the longest; where that column and the widest field's minimum do not fit side by
// side (a larger font, a longer language), every field goes below its label instead. Fields that grow
// (a row with a stretch in it) take the rest of the width, others keep their preferred width. Each row
// gets the height its widgets need at the width they get, word-wrapped texts included, and the height
// the layout reports for a width is the height it lays out at that width. (Qt's form layout gave its
// word-wrapped rows less height than it reported, and they were drawn over each other.) Hidden rows take
// no room.
#include <QLayout>

#include <vector>

namespace quillo {

class WrappingFormLayout : public QLayout {
public:
    explicit WrappingFormLayout(QWidget* parent = nullptr);
    ~WrappingFormLayout() override;

    void addRow(QWidget* label, QWidget* field);
    // A widget across the whole width.
    void addRow(QWidget* widget);
    QWidget* labelForField(QWidget* field) const;

    // QLayout
    void addItem(QLayoutItem* item) override;  // a row across the whole width
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Row {
        QLayoutItem* label;  // none for a row across the whole width
        QLayoutItem* field;
    };
    int horizontalSpacing() const;
    int verticalSpacing() const;
    // Lays the rows out in `area` (inside the margins), placing the widgets when `place`; returns the height used.
    int arrange(const QRect& area, bool place) const;

    std::vector<Row> rows_;
};

}  // namespace quillo
