#include "Kestrum/Editing/PaneText.h"

#include "Cinder/SimdjsonDocuments.h"
#include "Kestrum/Editing/PaneStyle.h"

#include <Qsci/qsciscintilla.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace {

void withUndoCollectionOff(QsciScintilla* view, PaneHistory history, const std::function<void()>& change) {
    const bool readOnly = view->isReadOnly();
    view->SendScintilla(QsciScintilla::SCI_SETREADONLY, false);
    view->SendScintilla(QsciScintilla::SCI_SETUNDOCOLLECTION, false);
    change();
    view->SendScintilla(QsciScintilla::SCI_SETUNDOCOLLECTION, true);
    if (history == PaneHistory::cleared)
        view->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
    view->SendScintilla(QsciScintilla::SCI_SETREADONLY, readOnly);
}

// A saved caret or anchor moved into the new text and onto a character boundary.
long clampedPosition(QsciScintilla* view, long position, long length) {
    if (position >= length)
        return length;
    const long after = view->SendScintilla(QsciScintilla::SCI_POSITIONAFTER, position);
    return view->SendScintilla(QsciScintilla::SCI_POSITIONBEFORE, after);
}

} // namespace

QByteArrayView paneBytes(QsciScintilla* textView) {
    const long length = textView->SendScintilla(QsciScintilla::SCI_GETLENGTH);
    const auto* data =
        reinterpret_cast<const char*>(textView->SendScintilla(QsciScintilla::SCI_GETCHARACTERPOINTER));
    return QByteArrayView(data, length);
}

namespace {

// The text copied into `out` (room for the whole text), from either side of the gap.
void copyPaneBytes(QsciScintilla* textView, long length, char* out) {
    const long gap = std::clamp(long(textView->SendScintilla(QsciScintilla::SCI_GETGAPPOSITION)), 0L, length);
    const auto piece = [&](long from, long size) {
        if (size > 0)
            std::memcpy(out + from,
                        reinterpret_cast<const char*>(
                            textView->SendScintilla(QsciScintilla::SCI_GETRANGEPOINTER, from, size)),
                        size_t(size));
    };
    piece(0, gap);
    piece(gap, length - gap);
}

} // namespace

QByteArray paneBytesCopy(QsciScintilla* textView) {
    const long length = textView->SendScintilla(QsciScintilla::SCI_GETLENGTH);
    // Room after the text lets a large input be parsed in place, without a second copy.
    QByteArray copy;
    copy.reserve(qsizetype(length) + kSimdjsonPadding);
    copy.resize(qsizetype(length));
    copyPaneBytes(textView, length, copy.data());
    return copy;
}

namespace {

// At most how many characters the longest of the lines that open `utf8` has, read no further
// than the first screens of it: the pane shows the top of a new text, and its scroll width
// grows by itself as lines further down are drawn (a bar that appears then, while scrolling,
// costs a layout of the lines in view only). A line longer than any pane is wide is not counted
// character by character: a quarter of its bytes (a character has at most four) already is.
qsizetype openingLinesCharacters(QByteArrayView utf8) {
    constexpr qsizetype kReadBytes = 1 << 20;
    constexpr qsizetype kReadLines = 1000;
    qsizetype most = 0;
    qsizetype from = 0;
    for (qsizetype line = 0; line < kReadLines && from < std::min(utf8.size(), kReadBytes); ++line) {
        const void* feed = std::memchr(utf8.data() + from, '\n', size_t(utf8.size() - from));
        const qsizetype end = feed ? static_cast<const char*>(feed) - utf8.data() : utf8.size();
        if (end - from > kLongLineBytes) {
            most = std::max(most, (end - from) / 4);
        } else {
            // Each character has one lead byte; the bytes that continue one begin with the bits 10.
            most = std::max<qsizetype>(most,
                                       std::count_if(utf8.begin() + from, utf8.begin() + end, [](char byte) {
                                           return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
                                       }));
        }
        from = end + 1;
    }
    return most;
}

// A width no wider than the widest of the text's opening lines in the pane: each of their
// characters as wide as a digit of the pane's font (the panes draw in a fixed-width font; a wider
// character only makes the line wider).
long leastLineWidth(QsciScintilla* textView, QByteArrayView utf8) {
    const long digit =
        textView->SendScintilla(QsciScintilla::SCI_TEXTWIDTH, QsciScintilla::STYLE_DEFAULT, "0");
    const qsizetype characters = openingLinesCharacters(utf8);
    return long(std::min<qsizetype>(characters * std::max(digit, 1L), std::numeric_limits<int>::max()));
}

// Whether the text changed: new text comes in with every byte in style 0 (the plain form).
bool replacePaneText(QsciScintilla* textView, const QByteArray& utf8,
                     PaneHistory history = PaneHistory::cleared) {
    if (paneBytes(textView) == QByteArrayView(utf8))
        return false;
    const long anchor = textView->SendScintilla(QsciScintilla::SCI_GETANCHOR);
    const long caret = textView->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    withUndoCollectionOff(textView, history, [&] {
        textView->SendScintilla(QsciScintilla::SCI_CLEARALL);
        // The text and its styles are kept in buffers with a gap at the place of editing: a
        // buffer sized to the text alone has no gap left, and the first keys typed would then
        // copy the whole text into a larger buffer.
        const qsizetype typingRoom = std::min<qsizetype>(utf8.size() / 8, qsizetype(1) << 20);
        textView->SendScintilla(QsciScintilla::SCI_ALLOCATE,
                                static_cast<unsigned long>(utf8.size() + typingRoom));
        textView->SendScintilla(QsciScintilla::SCI_APPENDTEXT, utf8.size(), utf8.constData());
    });
    const long length = utf8.size();
    textView->SendScintilla(QsciScintilla::SCI_SETANCHOR, clampedPosition(textView, anchor, length));
    textView->SendScintilla(QsciScintilla::SCI_SETCURRENTPOS, clampedPosition(textView, caret, length));
    textView->SendScintilla(QsciScintilla::SCI_SETFIRSTVISIBLELINE, 0L);
    textView->SendScintilla(QsciScintilla::SCI_SETXOFFSET, 0L);
    // The scroll width only grows as lines are drawn, so it starts at what the lines in view
    // first are known to take: the horizontal scroll bar then stands before the first paint, and
    // shows only while a line of this text is wider than the pane. A bar that appeared after it
    // would resize the pane, and a resize lays the visible lines out again (seconds for a line
    // of megabytes).
    textView->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTH, std::max(1L, leastLineWidth(textView, utf8)));
    // The scroll area shows or hides its bar for the new range in a queued call, which a paint
    // already asked for by the new text could come before: the bar is settled now instead.
    QCoreApplication::sendPostedEvents(textView, QEvent::MetaCall);
    return true;
}

// `unstyled`: every byte is still in style 0, as new text comes in.
void styleAll(QsciScintilla* textView, int style, bool unstyled = false) {
    const QByteArrayView utf8 = paneBytes(textView);
    if (!hasLongLine(utf8)) {
        // Text already in its style is only marked styled: the editor would otherwise compare
        // each of its bytes (50 ms for 27 MB, while a new output waits to be shown).
        if (unstyled && style == PaneStyle::plain) {
            textView->SendScintilla(QsciScintilla::SCI_STARTSTYLING, long(utf8.size()), 0x1f);
            return;
        }
        textView->SendScintilla(QsciScintilla::SCI_STARTSTYLING, 0L, 0x1f);
        textView->SendScintilla(QsciScintilla::SCI_SETSTYLING, long(utf8.size()), static_cast<long>(style));
        return;
    }
    textView->SendScintilla(QsciScintilla::SCI_STARTSTYLING, 0L, 0x1f);
    QByteArray styles(utf8.size(), char(style));
    alternateLongLineStyles(utf8, styles.data());
    textView->SendScintilla(QsciScintilla::SCI_SETSTYLINGEX, long(styles.size()), styles.constData());
}

} // namespace

void installPaneText(QsciScintilla* textView, const QByteArray& utf8, const QByteArray& styles,
                     PaneHistory history) {
    replacePaneText(textView, utf8, history);
    stylePaneText(textView, styles);
}

void installPaneText(QsciScintilla* textView, const QByteArray& utf8, int style) {
    styleAll(textView, style, replacePaneText(textView, utf8));
}

void stylePaneText(QsciScintilla* textView, const QByteArray& styles) {
    stylePaneRange(textView, styles, 0, styles.size());
}

void stylePaneRange(QsciScintilla* textView, const QByteArray& styles, qsizetype from, qsizetype to) {
    const long length = textView->SendScintilla(QsciScintilla::SCI_GETLENGTH);
    if (styles.size() != length) {
        styleAll(textView, PaneStyle::plain);
        return;
    }
    if (from >= to)
        return;
    textView->SendScintilla(QsciScintilla::SCI_STARTSTYLING, static_cast<long>(from), 0x1f);
    textView->SendScintilla(QsciScintilla::SCI_SETSTYLINGEX, static_cast<long>(to - from),
                            styles.constData() + from);
}
