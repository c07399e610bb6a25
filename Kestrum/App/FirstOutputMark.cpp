#include "Kestrum/App/FirstOutputMark.h"

#include "Kestrum/Editing/HighlightingOutputView.h"
#include "Kestrum/Editing/LineNumberRulerView.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <Qsci/qsciscintilla.h>

#include <ctime>

namespace {

// Watches paint events until an output pane that holds an output has painted, then writes the time once the
// paint has been flushed to the screen (the next turn of the event loop) and removes itself.
class FirstOutputWatcher : public QObject {
public:
    explicit FirstOutputWatcher(const QString& path, QObject* parent) : QObject(parent), m_path(path) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen && paintsAnOutput(watched)) {
            m_seen = true;
            QTimer::singleShot(0, this, [this] {
                writeMark();
                deleteLater();
            });
        }
        return false;
    }

private:
    static bool paintsAnOutput(QObject* watched) {
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* editor = widget ? qobject_cast<QsciScintilla*>(widget->parentWidget()) : nullptr;
        if (!editor || widget != editor->viewport())
            return false;
        for (QWidget* up = editor->parentWidget(); up; up = up->parentWidget()) {
            if (auto* pane = qobject_cast<HighlightingOutputView*>(up))
                return pane->textView() == editor && !pane->ruler()->isHidden() && holdsOutput(editor);
        }
        return false;
    }

    // The ruler shows as soon as an output is on its way; a coloured output is installed a
    // little later, and until then the editor still holds the placeholder (or nothing).
    static bool holdsOutput(QsciScintilla* editor) {
        static const QByteArray placeholder = HighlightingOutputView::placeholderText().toUtf8();
        const long length = editor->SendScintilla(QsciScintilla::SCI_GETLENGTH);
        return length > 0 && (length != placeholder.size() || editor->text().toUtf8() != placeholder);
    }

    void writeMark() const {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray::number(qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec) + '\n');
    }

    QString m_path;
    bool m_seen = false;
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
