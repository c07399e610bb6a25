#include "Kestrum/App/FirstOutputMark.h"

#include "Kestrum/Editing/HighlightingOutputView.h"
#include "Kestrum/Editing/LineNumberRulerView.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <Qsci/qsciscintilla.h>

#include <ctime>

namespace {

// Watches paint events for output panes that paint an output for the first time, and adds their
// line once the paint has been flushed to the screen (the next turn of the event loop).
class FirstOutputWatcher : public QObject {
public:
    explicit FirstOutputWatcher(const QString& path, QObject* parent) : QObject(parent), m_path(path) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint)
            return false;
        HighlightingOutputView* pane = paintedOutputPane(watched);
        if (!pane || m_marked.contains(pane))
            return false;
        m_marked.append(pane);
        QTimer::singleShot(0, this, [this, pane = QPointer<HighlightingOutputView>(pane)] {
            const qint64 time = realtimeNanoseconds();
            const QString title =
                pane ? pane->window()->windowTitle().remove(QStringLiteral("[*]")) : QString();
            QFile file(m_path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Append))
                file.write(QByteArray::number(time) + ' ' + title.toUtf8() + '\n');
        });
        return false;
    }

private:
    static qint64 realtimeNanoseconds() {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

    // The output pane whose text view `watched` is the viewport of, when that pane holds an output.
    static HighlightingOutputView* paintedOutputPane(QObject* watched) {
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* editor = widget ? qobject_cast<QsciScintilla*>(widget->parentWidget()) : nullptr;
        if (!editor || widget != editor->viewport())
            return nullptr;
        for (QWidget* up = editor->parentWidget(); up; up = up->parentWidget()) {
            if (auto* pane = qobject_cast<HighlightingOutputView*>(up)) {
                const bool holds =
                    pane->textView() == editor && !pane->ruler()->isHidden() && holdsOutput(editor);
                return holds ? pane : nullptr;
            }
        }
        return nullptr;
    }

    // The ruler shows as soon as an output is on its way; a coloured output is installed a
    // little later, and until then the editor still holds the placeholder (or nothing).
    static bool holdsOutput(QsciScintilla* editor) {
        static const QByteArray placeholder = HighlightingOutputView::placeholderText().toUtf8();
        const long length = editor->SendScintilla(QsciScintilla::SCI_GETLENGTH);
        return length > 0 && (length != placeholder.size() || editor->text().toUtf8() != placeholder);
    }

    QString m_path;
    QList<QPointer<HighlightingOutputView>> m_marked;
};

} // namespace

void installFirstOutputMarkFromEnvironment() {
    const QString path = qEnvironmentVariable(kFirstOutputMarkVariable);
    if (!path.isEmpty())
        installFirstOutputMark(path);
}

void installFirstOutputMark(const QString& path) {
    qApp->installEventFilter(new FirstOutputWatcher(path, qApp));
}
