/*
 * Gives Qt's accessibility the text of a QsciScintilla in UTF-16 offsets, while Scintilla itself
 * works in byte positions. Requests come in through paneFactory, which wraps a view in a
 * PaneAccessible; that class turns offsets into positions, asks Scintilla, and turns the answers
 * back. News goes the other way: a PaneAnnouncer gathers edits from Scintilla's notifications and
 * sends them as events on a later turn of the event loop. Both directions rest on
 * paneCharacterOffset and panePositionOfOffset, which share Scintilla's per-line index.
 * installPaneAccessibility has to run before a view is first described.
 */
#include "Kestrum/Editing/PaneAccessibility.h"

#include <Qsci/qsciscintilla.h>

#include <QAccessible>
#include <QAccessibleWidget>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Counts in UTF-16 code units, the unit of QString and of Qt's text offsets, so index values need
// no further conversion.
constexpr int kIndex = QsciScintilla::SC_LINECHARACTERINDEX_UTF16;

// Pins the argument types, so that plain numbers always pick the same overload of SendScintilla;
// calls that pass a string go to the view directly.
long send(QsciScintilla* view, unsigned int message, unsigned long wParam = 0, long lParam = 0) {
    return view->SendScintilla(message, wParam, lParam);
}

long textLength(QsciScintilla* view) {
    return send(view, QsciScintilla::SCI_GETLENGTH);
}

// Scintilla keeps the index up to date through every edit once it is built; it is built on the
// first conversion, that is once an assistive tool asks.
void ensureIndex(QsciScintilla* view) {
    if (!(send(view, QsciScintilla::SCI_GETLINECHARACTERINDEX) & kIndex))
        send(view, QsciScintilla::SCI_ALLOCATELINECHARACTERINDEX, kIndex);
}

// The bytes of the character starting at `bytes` as Scintilla counts them: a malformed
// sequence is one byte.
int utf8Width(const unsigned char* bytes, long available) {
    const unsigned char lead = bytes[0];
    // 0x80 to 0xC1 and 0xF5 upwards start no valid character and count as one byte. A lead of 0xE2
    // asks for three bytes, but if the third is no continuation byte the result is 1 and the next
    // byte is judged by itself.
    const int width = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
    if (width > available)
        return 1;
    for (int i = 1; i < width; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 1;
    }
    return width;
}

// Both ends are clamped to the text, and a range that runs backwards comes out empty.
QString textBetween(QsciScintilla* view, long from, long to) {
    from = std::clamp(from, 0L, textLength(view));
    to = std::clamp(to, from, textLength(view));
    if (from == to)
        return {};
    // The pointer leads into Scintilla's own buffer and holds only until the next call that may
    // move the text, so the bytes are copied into a QString at once.
    const auto* bytes = reinterpret_cast<const char*>(
        view->SendScintilla(QsciScintilla::SCI_GETRANGEPOINTER, from, to - from));
    return QString::fromUtf8(bytes, to - from);
}

class PaneAccessible : public QAccessibleWidget,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface {
public:
    explicit PaneAccessible(QsciScintilla* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // With several base classes each interface sits at its own address, so the cast to the
        // exact type must come before the conversion to void*.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        // A read-only view offers no editing interface; the check is made at each request, so it
        // follows a later change of the mode.
        if (type == QAccessible::EditableTextInterface && !view()->isReadOnly())
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = view()->isReadOnly();
        state.editable = !state.readOnly;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    // Text
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !view()->hasSelectedText())
            return;
        *startOffset = offset(send(view(), QsciScintilla::SCI_GETSELECTIONSTART));
        *endOffset = offset(send(view(), QsciScintilla::SCI_GETSELECTIONEND));
    }
    int selectionCount() const override { return view()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0)
            send(view(), QsciScintilla::SCI_SETEMPTYSELECTION,
                 send(view(), QsciScintilla::SCI_GETCURRENTPOS));
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        // The start becomes the anchor and the end the caret. position() gives no negative value,
        // which Scintilla would take as the end of the text or as a request to drop the selection.
        if (selectionIndex == 0)
            send(view(), QsciScintilla::SCI_SETSEL, position(startOffset), position(endOffset));
    }
    int cursorPosition() const override { return offset(send(view(), QsciScintilla::SCI_GETCURRENTPOS)); }
    void setCursorPosition(int offset) override {
        send(view(), QsciScintilla::SCI_GOTOPOS, position(offset));
    }
    QString text(QAccessible::Text kind) const override { return QAccessibleWidget::text(kind); }
    QString text(int startOffset, int endOffset) const override {
        return textBetween(view(), position(startOffset), position(endOffset));
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                             int* endOffset) const override {
        // Finds the unit around the offset, then the one that holds the byte before its start. By
        // lines in "ab\ncd", offset 4 lies in bytes 3 to 5, so byte 2 leads to bytes 0 to 3,
        // "ab\n".
        const auto [from, to] = bounds(position(offset), boundary);
        if (from == 0)
            return none(startOffset, endOffset);
        return piece(bounds(from - 1, boundary), startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override {
        const auto [from, to] = bounds(position(offset), boundary);
        // A unit that reaches the end of the text has no successor, which is told by an empty
        // string and offsets of -1.
        if (to >= textLength(view()))
            return none(startOffset, endOffset);
        return piece(bounds(to, boundary), startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override {
        return piece(bounds(position(offset), boundary), startOffset, endOffset);
    }
    int characterCount() const override { return offset(textLength(view())); }
    QRect characterRect(int offset) const override {
        QsciScintilla* v = view();
        const long at = position(offset);
        const long after = send(v, QsciScintilla::SCI_POSITIONAFTER, at);
        const long x = send(v, QsciScintilla::SCI_POINTXFROMPOSITION, 0, at);
        const long y = send(v, QsciScintilla::SCI_POINTYFROMPOSITION, 0, at);
        const long line = send(v, QsciScintilla::SCI_LINEFROMPOSITION, at);
        const long nextX = send(v, QsciScintilla::SCI_POINTXFROMPOSITION, 0, after);
        // The distance to the next character counts only if that one stands further right on the
        // same line. At a line end, at the end of the text or where a wrapped row breaks, the
        // width of a space is used instead.
        const long width =
            send(v, QsciScintilla::SCI_LINEFROMPOSITION, after) == line && nextX > x
                ? nextX - x
                : long(v->SendScintilla(QsciScintilla::SCI_TEXTWIDTH, QsciScintilla::STYLE_DEFAULT, " "));
        QRect rect(int(x), int(y), int(width), int(send(v, QsciScintilla::SCI_TEXTHEIGHT, line)));
        // Scintilla's points are relative to the viewport, while Qt expects screen coordinates.
        rect.moveTo(v->viewport()->mapToGlobal(rect.topLeft()));
        return rect;
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        const long at = send(view(), QsciScintilla::SCI_POSITIONFROMPOINTCLOSE, local.x(), local.y());
        // Scintilla answers -1 for a point away from the text. This is tested before the
        // conversion, which would clamp it to offset 0.
        return at < 0 ? -1 : offset(at);
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        // Scintilla takes the end to be favoured as the second argument, so the start stays in
        // view when the range does not fit.
        send(view(), QsciScintilla::SCI_SCROLLRANGE, position(endIndex), position(startIndex));
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

    // Editable text: ordinary edits, written back and undoable like typing.
    void deleteText(int startOffset, int endOffset) override {
        replaceText(startOffset, endOffset, QString());
    }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    // Insertions and deletions come through here too, as an empty range and an empty text. The
    // edit uses Scintilla's target range, so it does not replace what the user has selected.
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        QsciScintilla* v = view();
        if (v->isReadOnly())
            return;
        const QByteArray utf8 = text.toUtf8();
        send(v, QsciScintilla::SCI_SETTARGETRANGE, position(startOffset), position(endOffset));
        // The length is passed along, so a null character inside the text does not cut it short.
        v->SendScintilla(QsciScintilla::SCI_REPLACETARGET, utf8.size(), utf8.constData());
    }

private:
    QsciScintilla* view() const { return static_cast<QsciScintilla*>(widget()); }
    // Offsets from Qt pass through position() on the way in, and byte positions through offset()
    // on the way out; mixing the two goes unnoticed in ASCII and fails beyond it.
    int offset(long position) const { return int(paneCharacterOffset(view(), position)); }
    long position(int offset) const { return long(panePositionOfOffset(view(), offset)); }

    // The byte range of the unit of text around `at`.
    std::pair<long, long> bounds(long at, QAccessible::TextBoundaryType boundary) const {
        QsciScintilla* v = view();
        const long length = textLength(v);
        at = std::clamp(at, 0L, length);
        switch (boundary) {
        case QAccessible::CharBoundary:
            return {at, send(v, QsciScintilla::SCI_POSITIONAFTER, at)};
        // Only word characters count, so between two blanks both ends equal `at` and the range is
        // empty.
        case QAccessible::WordBoundary:
            return {send(v, QsciScintilla::SCI_WORDSTARTPOSITION, at, true),
                    send(v, QsciScintilla::SCI_WORDENDPOSITION, at, true)};
        // Sentences and paragraphs are treated as document lines. The range includes the line's
        // end characters, so the next line begins where it stops.
        case QAccessible::SentenceBoundary:
        case QAccessible::ParagraphBoundary:
        case QAccessible::LineBoundary: {
            const long line = send(v, QsciScintilla::SCI_LINEFROMPOSITION, at);
            return {send(v, QsciScintilla::SCI_POSITIONFROMLINE, line),
                    std::min(length, long(send(v, QsciScintilla::SCI_POSITIONFROMLINE, line + 1)))};
        }
        case QAccessible::NoBoundary:
            break;
        }
        return {0, length};
    }
    QString piece(std::pair<long, long> range, int* startOffset, int* endOffset) const {
        *startOffset = offset(range.first);
        *endOffset = offset(range.second);
        return textBetween(view(), range.first, range.second);
    }
    static QString none(int* startOffset, int* endOffset) {
        *startOffset = *endOffset = -1;
        return {};
    }
};

// Tells listening assistive tools of a view's edits and caret moves. Edits are reported just
// before they are made, an insertion without its text (see buildPane): the offset is read
// then, the inserted text once the insertion is made (before the next edit, or on the next
// turn of the event loop), and the announcements follow in order on that turn.
class PaneAnnouncer : public QObject {
    Q_OBJECT
public:
    explicit PaneAnnouncer(QsciScintilla* view) : QObject(view), m_view(view) {
        connect(view, &QsciScintillaBase::SCN_MODIFIED, this,
                [this](int position, int type, const char*, int length) { edited(position, type, length); });
        connect(view, &QsciScintillaBase::SCN_UPDATEUI, this, [this] { caretMoved(); });
    }

private:
    // Position and length are in bytes and the offset in UTF-16 units, all taken before the
    // insertion. They stay right because the text is read before any further edit is made.
    struct Insertion {
        long position;
        long length;
        int offset;
    };
    struct Announcement {
        bool inserted;
        int offset;
        QString text;
    };

    void edited(long position, int type, long length) {
        // Leaving here keeps the character index from being built while no assistive tool listens.
        if (!QAccessible::isActive())
            return;
        const bool inserting = type & QsciScintilla::SC_MOD_BEFOREINSERT;
        if (!inserting && !(type & QsciScintilla::SC_MOD_BEFOREDELETE))
            return;
        // This edit may shift or remove the bytes of the insertion before it, so those are read
        // first, which also keeps the announcements in the order of the edits.
        takeInsertedText();
        const int offset = int(paneCharacterOffset(m_view, position));
        // The text to be inserted is not in the document yet and has to wait, while text to be
        // deleted can be read only now.
        if (inserting)
            m_insertion = Insertion{position, length, offset};
        else
            m_announcements.push_back({false, offset, textBetween(m_view, position, position + length)});
        if (!m_flushQueued) {
            m_flushQueued = true;
            QMetaObject::invokeMethod(
                this, [this] { flush(); }, Qt::QueuedConnection);
        }
    }

    void takeInsertedText() {
        if (!m_insertion)
            return;
        // A reference into m_insertion, so the reset has to come after its last use.
        const Insertion& insertion = *m_insertion;
        m_announcements.push_back(
            {true, insertion.offset,
             textBetween(m_view, insertion.position, insertion.position + insertion.length)});
        m_insertion.reset();
    }

    void flush() {
        // The flag is cleared and the list taken over before anything is sent, so an edit made
        // while an event is handled goes into a new list and queues its own flush.
        m_flushQueued = false;
        takeInsertedText();
        for (const Announcement& announcement : std::exchange(m_announcements, {})) {
            if (announcement.inserted) {
                QAccessibleTextInsertEvent event(m_view, announcement.offset, announcement.text);
                QAccessible::updateAccessibility(&event);
            } else {
                QAccessibleTextRemoveEvent event(m_view, announcement.offset, announcement.text);
                QAccessible::updateAccessibility(&event);
            }
        }
    }

    void caretMoved() {
        if (!QAccessible::isActive())
            return;
        const int cursor = int(paneCharacterOffset(m_view, send(m_view, QsciScintilla::SCI_GETCURRENTPOS)));
        // Scintilla also sends this notification for changes of style or scrolling, when the caret
        // has not moved. m_cursor starts at -1, which no offset equals, so the first one is
        // announced.
        if (cursor == m_cursor)
            return;
        m_cursor = cursor;
        QAccessibleTextCursorEvent event(m_view, cursor);
        QAccessible::updateAccessibility(&event);
    }

    QsciScintilla* m_view;
    std::optional<Insertion> m_insertion;
    std::vector<Announcement> m_announcements;
    bool m_flushQueued = false;
    int m_cursor = -1;
};

// Qt asks with the class name of the object and then with those of its base classes, so classes
// derived from QsciScintilla arrive here too. A null result leaves the object to other factories.
QAccessibleInterface* paneFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QsciScintilla") && object && object->isWidgetType())
        return new PaneAccessible(static_cast<QsciScintilla*>(object));
    return nullptr;
}

} // namespace

qint64 paneCharacterOffset(QsciScintilla* view, qint64 position) {
    position = std::clamp<qint64>(position, 0, textLength(view));
    ensureIndex(view);
    const long line = send(view, QsciScintilla::SCI_LINEFROMPOSITION, position);
    const long lineStart = send(view, QsciScintilla::SCI_POSITIONFROMLINE, line);
    return send(view, QsciScintilla::SCI_INDEXPOSITIONFROMLINE, line, kIndex) +
           send(view, QsciScintilla::SCI_COUNTCODEUNITS, lineStart, position);
}

qint64 panePositionOfOffset(QsciScintilla* view, qint64 offset) {
    if (offset <= 0)
        return 0;
    ensureIndex(view);
    const long line = send(view, QsciScintilla::SCI_LINEFROMINDEXPOSITION, offset, kIndex);
    const long lineStart = send(view, QsciScintilla::SCI_POSITIONFROMLINE, line);
    const long lineEnd =
        std::min(textLength(view), long(send(view, QsciScintilla::SCI_POSITIONFROMLINE, line + 1)));
    // Scintilla's own relative move runs past the end of the text for an offset between the
    // two halves of a surrogate pair, so the line is walked here, a character at a time.
    const qint64 within = offset - send(view, QsciScintilla::SCI_INDEXPOSITIONFROMLINE, line, kIndex);
    // The walk below makes no Scintilla call, so the pointer stays valid until it ends.
    const auto* bytes = reinterpret_cast<const unsigned char*>(
        view->SendScintilla(QsciScintilla::SCI_GETRANGEPOINTER, lineStart, lineEnd - lineStart));
    const long size = lineEnd - lineStart;
    qint64 units = 0;
    long at = 0;
    while (at < size) {
        const int width = utf8Width(bytes + at, size - at);
        // A character of four bytes takes two UTF-16 units, any shorter one takes one. In a line
        // "a😀b" with `within` 2, "a" brings units to 1, the emoji would make 3, and the walk stops
        // at byte 1, where the emoji starts. An offset beyond the text stops at the line's end.
        const int step = width == 4 ? 2 : 1;
        if (units + step > within)
            break;
        units += step;
        at += width;
    }
    return lineStart + at;
}

void installPaneAccessibility() {
    // The static local runs its initializer once, so repeated calls do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(paneFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void announcePaneChanges(QsciScintilla* view) {
    // The view owns the announcer as its parent and deletes it. A second call for the same view
    // would announce each edit twice.
    new PaneAnnouncer(view);
}

#include "PaneAccessibility.moc"
