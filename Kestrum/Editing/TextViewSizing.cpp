#include "Kestrum/Editing/TextViewSizing.h"

#include "Cinder/SimdjsonDocuments.h"
#include "Kestrum/Editing/FindBar.h"
#include "Kestrum/Editing/JSONHighlighter.h"
#include "Kestrum/Editing/LineNumberRulerView.h"
#include "Kestrum/Editing/PaneAccessibility.h"
#include "Kestrum/Model/BuiltInColors.h"
#include "Kestrum/Model/ColorSchemeStore.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>
#include <Qsci/qsciscintilla.h>

#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// `color` at `alpha` over `background`: Scintilla draws text without transparency.
QColor blended(const QColor& color, const QColor& background, double alpha) {
    const auto mix = [alpha](double top, double bottom) { return top * alpha + bottom * (1 - alpha); };
    return QColor::fromRgbF(mix(color.redF(), background.redF()), mix(color.greenF(), background.greenF()),
                            mix(color.blueF(), background.blueF()));
}

// The red of error texts, as the platform's system red.
const QColor kErrorColor = QColor::fromRgb(0xFF, 0x3B, 0x30);

void setStyle(QsciScintilla* view, int style, const QColor& color) {
    view->SendScintilla(QsciScintilla::SCI_STYLESETFORE, style, color);
    view->SendScintilla(QsciScintilla::SCI_STYLESETFORE, style + PaneStyle::twin, color);
}

void withUndoCollectionOff(QsciScintilla* view, const std::function<void()>& change) {
    const bool readOnly = view->isReadOnly();
    view->SendScintilla(QsciScintilla::SCI_SETREADONLY, false);
    view->SendScintilla(QsciScintilla::SCI_SETUNDOCOLLECTION, false);
    change();
    view->SendScintilla(QsciScintilla::SCI_SETUNDOCOLLECTION, true);
    // Typing steps recorded against the old text must never be applied to the new one.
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

PaneColors currentPaneColors() {
    PaneColors colors;
    colors.palette = currentPalette();
    colors.error = kErrorColor;
    if (const std::optional<TMTheme>& theme = ColorSchemeStore::shared().theme()) {
        colors.background = theme->background;
        colors.rulerNumbers = blended(theme->foreground, theme->background, 0.45);
        colors.placeholder = blended(theme->foreground, theme->background, 0.4);
    } else {
        colors.background = textBackgroundColor();
        colors.rulerNumbers = secondaryLabelColor();
        colors.placeholder = secondaryLabelColor();
    }
    return colors;
}

PaneParts buildPane(QWidget* owner, bool editable) {
    PaneParts parts;
    installPaneAccessibility();
    auto* view = new QsciScintilla(owner);
    announcePaneChanges(view);
    parts.textView = view;
    view->setUtf8(true);
    view->setFrameShape(QFrame::NoFrame);
    // Styles come only from our highlighter; the container lexer leaves them alone.
    view->SendScintilla(QsciScintilla::SCI_SETLEXER, QsciScintilla::SCLEX_CONTAINER);
    view->SendScintilla(QsciScintilla::SCI_SETWRAPMODE, QsciScintilla::SC_WRAP_NONE);
    view->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTH, 1);
    view->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTHTRACKING, true);
    view->SendScintilla(QsciScintilla::SCI_SETMARGINLEFT, 0, 4);
    view->SendScintilla(QsciScintilla::SCI_SETEXTRAASCENT, 1);
    view->SendScintilla(QsciScintilla::SCI_SETEXTRADESCENT, 1);
    view->setReadOnly(!editable);
    // The keys the Edit menu shows for Undo and Redo. The editor's own map redoes only on Ctrl+Y;
    // Linux desktops and our shortcuts page redo on Shift+Ctrl+Z.
    bindKeys(view, QsciCommand::Undo, QKeySequence::keyBindings(QKeySequence::Undo));
    bindKeys(view, QsciCommand::Redo,
             QList<QKeySequence>{QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Z)} +
                 QKeySequence::keyBindings(QKeySequence::Redo));
    // Edits are reported before they happen only. The widget's own handling of an after-edit
    // report converts the edit's byte position into a character count by walking the text
    // from its start, which on a large text costs more than the edit itself; assistive tools
    // hear of edits through announcePaneChanges instead. The markers of named undo steps are
    // reported as they are undone and redone.
    view->SendScintilla(QsciScintilla::SCI_SETMODEVENTMASK, QsciScintilla::SC_MOD_BEFOREINSERT |
                                                                QsciScintilla::SC_MOD_BEFOREDELETE |
                                                                QsciScintilla::SC_MOD_CONTAINER);
    parts.ruler = new LineNumberRulerView(view);
    parts.findBar = new FindBar(view, owner);

    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(parts.findBar);
    layout->addWidget(view, 1);
    // The find keys belong to the Edit menu's find items, which send their action to the
    // focused pane's find bar.
    owner->setFocusProxy(view);
    return parts;
}

void bindKeys(QsciScintilla* textView, QsciCommand::Command command, const QList<QKeySequence>& keys) {
    QsciCommand* bound = textView->standardCommands()->find(command);
    if (!bound)
        return;
    for (const QKeySequence& sequence : keys) {
        const int key = sequence[0].toCombined();
        if (!QsciCommand::validKey(key) || textView->standardCommands()->boundTo(key))
            continue;
        if (bound->key() == 0)
            bound->setKey(key);
        else if (bound->alternateKey() == 0)
            bound->setAlternateKey(key);
    }
}

void releaseKeyBindings(QsciScintilla* textView, const QList<QKeySequence>& keys) {
    for (const QKeySequence& sequence : keys) {
        const int key = sequence[0].toCombined();
        while (QsciCommand* command = textView->standardCommands()->boundTo(key)) {
            if (command->key() == key)
                command->setKey(0);
            if (command->alternateKey() == key)
                command->setAlternateKey(0);
        }
    }
}

void applyPaneAppearance(const PaneParts& parts, const PaneColors& colors) {
    QsciScintilla* view = parts.textView;
    const QFont& font = colors.palette.font;
    const QByteArray family = font.family().toUtf8();
    const int defaultStyle = QsciScintilla::STYLE_DEFAULT;
    view->SendScintilla(QsciScintilla::SCI_STYLESETFONT, defaultStyle, family.constData());
    view->SendScintilla(QsciScintilla::SCI_STYLESETSIZEFRACTIONAL, defaultStyle,
                        static_cast<long>(font.pointSizeF() * int(QsciScintilla::SC_FONT_SIZE_MULTIPLIER)));
    view->SendScintilla(QsciScintilla::SCI_STYLESETWEIGHT, defaultStyle, static_cast<long>(font.weight()));
    view->SendScintilla(QsciScintilla::SCI_STYLESETITALIC, defaultStyle, font.italic());
    view->SendScintilla(QsciScintilla::SCI_STYLESETBACK, defaultStyle, colors.background);
    view->SendScintilla(QsciScintilla::SCI_STYLESETFORE, defaultStyle, colors.palette.foreground);
    view->SendScintilla(QsciScintilla::SCI_STYLECLEARALL);

    const HighlightPalette& palette = colors.palette;
    setStyle(view, PaneStyle::plain, palette.foreground);
    setStyle(view, static_cast<int>(HighlightRole::key), palette.key);
    setStyle(view, static_cast<int>(HighlightRole::string), palette.string);
    setStyle(view, static_cast<int>(HighlightRole::number), palette.number);
    setStyle(view, static_cast<int>(HighlightRole::keyword), palette.keyword);
    setStyle(view, static_cast<int>(HighlightRole::punctuation), palette.punctuation);
    setStyle(view, PaneStyle::error, colors.error);
    setStyle(view, PaneStyle::placeholder, colors.placeholder);
    view->SendScintilla(QsciScintilla::SCI_SETCARETFORE, palette.foreground);

    parts.ruler->setColors(colors.rulerNumbers, colors.background,
                           blended(palette.foreground, colors.background, 0.2));
    parts.ruler->setEditorFont(font);
}

namespace {

// Calls `lineFound(from, to)` for every line [from, to) of `utf8` longer than kLongLineBytes,
// line ends counted as the editor counts them (LF, CR, or CR LF).
template <typename LineFound> void forEachLongLine(QByteArrayView utf8, LineFound&& lineFound) {
    const auto isLineEnd = [](char c) { return c == '\n' || c == '\r'; };
    const char* const begin = utf8.data();
    const char* const end = begin + utf8.size();
    for (const char* line = begin; line < end;) {
        const char* const lineEnd = std::find_if(line, end, isLineEnd);
        if (lineEnd - line > kLongLineBytes && !lineFound(line - begin, lineEnd - begin))
            return;
        line = lineEnd + (lineEnd < end ? 1 : 0);
    }
}

bool hasLongLine(QByteArrayView utf8) {
    bool found = false;
    forEachLongLine(utf8, [&](qsizetype, qsizetype) {
        found = true;
        return false; // one is enough
    });
    return found;
}

} // namespace

bool alternateLongLineStyles(QByteArrayView utf8, char* styles) {
    bool found = false;
    forEachLongLine(utf8, [&](qsizetype from, qsizetype to) {
        found = true;
        // The alternation restarts with every run, so an edit changes the styles of the edited
        // run only, never the rest of the line.
        int previous = -1;
        bool twin = false;
        for (qsizetype at = from; at < to;) {
            const qsizetype width =
                std::min(jsonhighlight::scalarLength(static_cast<unsigned char>(utf8[at])), to - at);
            const int base = static_cast<unsigned char>(styles[at]);
            twin = base == previous && !twin;
            previous = base;
            std::memset(styles + at, base + (twin ? PaneStyle::twin : 0), size_t(width));
            at += width;
        }
        return true;
    });
    return found;
}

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

QByteArray PaneCopyBuffers::copy(QsciScintilla* textView) {
    const long length = textView->SendScintilla(QsciScintilla::SCI_GETLENGTH);
    if (length < kMinimumBytes) {
        m_buffers.clear();
        return paneBytesCopy(textView);
    }
    const auto fits = [length](const QByteArray& buffer) {
        return buffer.capacity() >= length + kSimdjsonPadding && buffer.capacity() <= 2 * qsizetype(length);
    };
    for (QByteArray& buffer : m_buffers) {
        // Held by nobody else: the last holder's reads, on whatever thread, are done.
        if (!buffer.isDetached() || !fits(buffer))
            continue;
        std::atomic_thread_fence(std::memory_order_acquire);
        buffer.resize(length);
        copyPaneBytes(textView, length, buffer.data());
        return buffer;
    }
    // With room to grow: the text grows as the user types.
    QByteArray fresh;
    fresh.reserve(length + std::min<qsizetype>(length / 8, qsizetype(1) << 20));
    fresh.resize(length);
    copyPaneBytes(textView, length, fresh.data());
    const auto unfit = std::find_if(m_buffers.begin(), m_buffers.end(),
                                    [&](const QByteArray& buffer) { return buffer.isDetached(); });
    if (unfit != m_buffers.end())
        *unfit = fresh;
    else if (m_buffers.size() < kKept)
        m_buffers.append(fresh);
    return fresh;
}

namespace {

void replacePaneText(QsciScintilla* textView, const QByteArray& utf8) {
    if (paneBytes(textView) == QByteArrayView(utf8))
        return;
    const long anchor = textView->SendScintilla(QsciScintilla::SCI_GETANCHOR);
    const long caret = textView->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    withUndoCollectionOff(textView, [&] {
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
    // The scroll width only grows as lines are drawn: measured anew for the new text, the
    // horizontal scroll bar shows only while a line of this text is wider than the pane.
    textView->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTH, 1);
}

void styleAll(QsciScintilla* textView, int style) {
    const QByteArrayView utf8 = paneBytes(textView);
    textView->SendScintilla(QsciScintilla::SCI_STARTSTYLING, 0L, 0x1f);
    if (!hasLongLine(utf8)) {
        textView->SendScintilla(QsciScintilla::SCI_SETSTYLING, long(utf8.size()), static_cast<long>(style));
        return;
    }
    QByteArray styles(utf8.size(), char(style));
    alternateLongLineStyles(utf8, styles.data());
    textView->SendScintilla(QsciScintilla::SCI_SETSTYLINGEX, long(styles.size()), styles.constData());
}

} // namespace

void installPaneText(QsciScintilla* textView, const QByteArray& utf8, const QByteArray& styles) {
    replacePaneText(textView, utf8);
    stylePaneText(textView, styles);
}

void installPaneText(QsciScintilla* textView, const QByteArray& utf8, int style) {
    replacePaneText(textView, utf8);
    styleAll(textView, style);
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
