#pragma once
// How the program's scroll bars look: a handle of the text colour, faint, on a track of the window's
// colour, so that the handle is darker than its track in a light palette and lighter in a dark one. The
// base style's own scroll bar (a light handle on a darker groove) read as inverted beside the program's
// other controls. Only the colours change: the handle's size and place, the arrows and what a click hits
// stay the base style's, and the colours are read from the palette at every paint, so they follow a change
// of the desktop's appearance.
class QAbstractScrollArea;
class QScrollBar;

namespace quillo {

struct ScrollBarLook {
    // Gives both scroll bars of `area` the look.
    static void apply(QAbstractScrollArea* area);
    static void apply(QScrollBar* bar);
};

}  // namespace quillo
