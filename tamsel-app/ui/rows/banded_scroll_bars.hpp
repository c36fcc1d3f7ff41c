#pragma once

// A scroll bar style for the long lists that repaint often (the timeline, the command bar's
// results): the application's own style, painted in short bands on the UI thread.

class QStyle;

namespace tamsel::ui::rows {

// Qt's raster engine hands a fill of more than about a hundred pixel rows to the GUI thread
// pool in parts. For the narrow strip of a scroll bar that costs far more in waking threads
// (and, on a busy machine, in waiting for them) than it saves. This style paints the bar into
// bands short of that, on this thread, and copies them in place: the application's style fills
// the whole bar opaquely first, so a band painted alone has the same pixels. Bands lie on whole
// device pixels; a painter scaled or moved by a fraction gets the bar in one piece. One style
// for the process, made from the application's style on first use and owned by the
// application.
QStyle* banded_scroll_bars();

}  // namespace tamsel::ui::rows
