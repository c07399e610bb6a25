#include "Groundwork/NativePath.h"
#include "Kestrum/Editing/HighlightingOutputView.h"
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/ThreadPools.h"
#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/OutputExport.h"
#include "Kestrum/Window/RunRoad.h"
#include "Kestrum/Window/WindowFileActions.h"
#include "tests/App/AppTestSupport.h"
#include "tests/Window/TestWindow.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {

using FileWindow = CommandTestWindow;

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Answers the next file dialog: notes what it suggests, then saves or opens `path` (cancels
// when `path` is empty).
apptest::ModalAnswerer::Answer fileDialogAnswer(const QString& path, QString* suggestedName = nullptr,
                                                QStringList* filters = nullptr) {
    return [=](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        if (suggestedName)
            *suggestedName = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        if (filters)
            *filters = dialog->nameFilters();
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // The path goes into the file name field, as a user types it: selectFile leaves a field
        // that has the keyboard focus alone, and the dialog's field takes the focus as it opens.
        auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(nameField, nullptr);
        nameField->setText(path);
        QMetaObject::invokeMethod(dialog, "accept");
    };
}

// A generous bound for anything a test waits on here: a run, a save, the system jq. It is never
// reached on a sound run, however loaded the machine; it only turns a stuck wait into a failure.
constexpr int kPatientMs = 120'000;

// Saves the window's output through Save… into `path` (which must not exist yet, so that no
// question about replacing it comes up) and waits for the window to say so. A modal still up
// after the bound (a question nobody answers, a panel that stays open) is closed, one by one,
// so the panel's own event loop ends and the test fails instead of waiting for ever.
void saveOutputAs(CommandTestWindow& w, const QString& path) {
    QFile::remove(path);
    ASSERT_FALSE(QFileInfo::exists(path));
    apptest::ModalAnswerer answer({fileDialogAnswer(path)});
    QStringList stray;
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        stray << modal->metaObject()->className() + QStringLiteral(" ") + modal->windowTitle();
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    QTimer::singleShot(kPatientMs, &closer, [&closer] { closer.start(); });
    w.view->fileActions().saveOutputToFile();
    closer.stop();
    EXPECT_TRUE(stray.isEmpty()) << "left unanswered: " << stray.join(", ").toStdString();
    EXPECT_TRUE(answer.allAnswered());
    const QString saved = QStringLiteral("Saved to ") + QFileInfo(path).fileName();
    ASSERT_TRUE(testsupport::waitFor([&] { return w.status() == saved; }, kPatientMs))
        << w.status().toStdString();
}

// What /usr/bin/jq writes to a file for `filter` on the file `input` with `options`.
QByteArray systemJQOutput(const QStringList& options, const QString& filter, const QString& input) {
    // jq reads the file it is given; standard input is closed so that it can never wait on it.
    const testsupport::ProgramRun jq =
        testsupport::runProgram(QStringLiteral("/usr/bin/jq"), QStringList(options) << filter << input, {},
                                QProcessEnvironment::systemEnvironment(), kPatientMs);
    if (!jq.finished) {
        ADD_FAILURE() << "the system jq did not finish";
        return "<unfinished>";
    }
    EXPECT_TRUE(jq.normalExit);
    EXPECT_EQ(jq.exitCode, 0) << jq.err.toStdString();
    return jq.out;
}

} // namespace

TEST(OutputExportTest, NameAndTypesFollowTheOutputFormat) {
    const struct {
        const char* filter;
        const char* output;
        const char* fileName;
        const char* firstType;
    } cases[] = {
        {".[] | @csv", "\"a\",1", "output.csv", "text/csv"},
        {".[] | @tsv", "a\t1", "output.tsv", "text/tab-separated-values"},
        {"@html", "&lt;", "output.html", "text/html"},
        {"@sh \"echo \\(.)\"", "echo 'x'", "output.sh", "application/x-shellscript"},
        {".name | @base64", "YQ==", "output.txt", "text/plain"},
        {"@uri", "a%20b", "output.txt", "text/plain"},
        {".", "{\n  \"a\": 1\n}", "output.json", "application/json"},
        {".name", "bare", "output.txt", "text/plain"},
        // A format inside a string literal names nothing; the output decides.
        {"\"@csv\" | length", "4", "output.json", "application/json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const OutputExport target = outputExport(c.filter, c.output);
        EXPECT_EQ(target.fileName, c.fileName);
        EXPECT_EQ(target.types.constFirst().mimeType, c.firstType);
    }
    EXPECT_EQ(fileDialogFilters(outputExport("@csv", "").types),
              (QStringList{"Comma-Separated Text (*.csv)", "Plain Text (*.txt)"}));
    EXPECT_EQ(fileDialogFilters(outputExport(".x", "x").types), QStringList{"Plain Text (*.txt)"});
}

TEST(FileWorkTest, DroppedFileBecomesTheInputAndTheWindowsDocument) {
    FileWindow w;
    const QString first = testsupport::writeScratchFile("first.json", R"({"first":true})");
    const QString second = testsupport::writeScratchFile("second.json", R"({"second":true})");
    EXPECT_FALSE(w.view->fileActions().handleFileDrop({}));
    EXPECT_TRUE(
        w.view->fileActions().handleFileDrop({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
    ASSERT_TRUE(testsupport::waitFor([&] { return w.status() == "Loaded first.json"; }));
    EXPECT_EQ(w.model.jsonInput(), R"({"first":true})");
    EXPECT_EQ(w.model.documentURL(), QUrl::fromLocalFile(first));
    EXPECT_EQ(w.model.windowTitle(), "first.json");
    EXPECT_FALSE(w.statusIsError());
    // The input pane shows the file; the load itself is no undoable edit.
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return w.view->inputEditor()->textView()->text() == R"({"first":true})"; }));
    EXPECT_EQ(w.view->inputEditor()->undoActionName(), "");

    // A project in other letter case opens in a window of its own; this window stays as it was.
    QUrl opened;
    w.view->fileActions().setProjectOpener([&](const QUrl& url) { opened = url; });
    const QString project = testsupport::scratchDir() + "/Work.KESTRUM";
    QDir().mkpath(project);
    w.view->fileActions().handleFileDrop({QUrl::fromLocalFile(project), QUrl::fromLocalFile(second)});
    ASSERT_TRUE(testsupport::waitFor([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened.toLocalFile(), project);
    EXPECT_EQ(w.model.jsonInput(), R"({"first":true})");
    EXPECT_EQ(w.model.documentURL(), QUrl::fromLocalFile(first));
    EXPECT_EQ(w.status(), "Loaded first.json");
}

// A file dragged over the window itself or over a text pane is the window's: the outline shows
// while it hovers and the drop becomes the input. Plain text dragged in stays the panes' own.
TEST(FileWorkTest, FileDraggedOverTheWindowOrAPaneIsTakenByTheWindow) {
    FileWindow w;
    const QString path = testsupport::writeScratchFile("dragged.json", R"({"dragged":true})");
    QWidget* const targets[] = {w.view.get(), w.view->inputEditor()->textView()->viewport(),
                                w.view->outputView()->textView()->viewport()};
    for (QWidget* target : targets) {
        SCOPED_TRACE(target->metaObject()->className());
        w.model.setJsonInput("[1]");
        QMimeData text;
        text.setText("[2]");
        QDragEnterEvent textEnter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &textEnter);
        EXPECT_FALSE(w.view->fileActions().isDropTargeted());

        QMimeData file;
        file.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_TRUE(w.view->fileActions().isDropTargeted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_FALSE(w.view->fileActions().isDropTargeted());
        ASSERT_TRUE(testsupport::waitFor([&] { return w.model.jsonInput() == R"({"dragged":true})"; }));
        EXPECT_EQ(w.status(), "Loaded dragged.json");
    }
}

// A dropped file whose name is not UTF-8 arrives as a URL of its bytes ("%FF"): it is read by
// them, and its name shows with U+FFFD in the status line and the title.
TEST(FileWorkTest, ADroppedNameThatIsNotUtf8IsOpenedByItsBytes) {
    FileWindow w;
    const QByteArray name = QFile::encodeName(testsupport::testFolder()) + "/small\xff.json";
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "{\"small\":1}", 11), 11);
    ::close(fd);
    const QString shown = QStringLiteral("small\uFFFD.json");

    // As a file manager hands it over: text/uri-list with the bytes percent-encoded.
    QMimeData file;
    file.setData(QStringLiteral("text/uri-list"), "file://" + name.toPercentEncoding("/") + "\r\n");
    QWidget* target = w.view.get();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(testsupport::waitFor([&] { return w.model.jsonInput() == R"({"small":1})"; }))
        << w.status().toStdString();
    EXPECT_EQ(w.status(), "Loaded " + shown);
    EXPECT_FALSE(w.statusIsError());
    EXPECT_EQ(w.model.windowTitle(), shown);
    ASSERT_TRUE(w.model.documentURL());
    EXPECT_EQ(encodeNativePath(w.model.documentURL()->toLocalFile()), name);
}

TEST(FileWorkTest, AFileThatCannotBeLoadedChangesNothingButTheStatus) {
    QDir().mkpath(testsupport::scratchDir() + "/plain-folder");
    const struct {
        const char* name;
        QByteArray bytes; // empty: not written
        const char* part;
    } cases[] = {
        {"latin1.json", "{\"caf\xE9\":1}", "isn't UTF-8 text"},
        {"gone.json", {}, "does not exist"},
        {"plain-folder", {}, "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileWindow w;
        w.model.setJsonInput("[1]");
        const QString path = c.bytes.isEmpty() ? testsupport::scratchDir() + "/" + c.name
                                               : testsupport::writeScratchFile(c.name, c.bytes);
        w.view->fileActions().openDocumentURL(QUrl::fromLocalFile(path));
        EXPECT_EQ(w.status(), QString("Loading ") + c.name + "…");
        EXPECT_EQ(w.model.outputText(), "");
        ASSERT_TRUE(testsupport::waitFor([&] { return w.status().startsWith("Load failed: "); }));
        EXPECT_TRUE(w.status().contains(c.part)) << w.status().toStdString();
        EXPECT_TRUE(w.statusIsError());
        EXPECT_EQ(w.model.jsonInput(), "[1]");
        EXPECT_EQ(w.model.documentURL(), std::nullopt);
        EXPECT_EQ(w.model.windowTitle(), "Kestrum");
    }
}

TEST(FileWorkTest, OfTwoOverlappingLoadsTheLaterWins) {
    FileWindow w;
    // The earlier file is large, so its read ends after the later one's.
    QByteArray large = "[";
    for (int i = 0; i < 400'000; ++i)
        large += "1234567890,";
    large += "0]";
    const QString earlier = testsupport::writeScratchFile("earlier.json", large);
    const QString later = testsupport::writeScratchFile("later.json", "[\"later\"]");
    w.model.loadFile(QUrl::fromLocalFile(earlier));
    w.model.loadFile(QUrl::fromLocalFile(later));
    ASSERT_TRUE(testsupport::waitFor([&] { return w.status() == "Loaded later.json"; }));
    // Every read has ended once the pool is idle; the earlier one's result is then delivered.
    ThreadPools::utilityPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.model.jsonInput(), "[\"later\"]");
    EXPECT_EQ(w.model.documentURL(), QUrl::fromLocalFile(later));
    EXPECT_EQ(w.status(), "Loaded later.json");
}

TEST(FileWorkTest, FilterFilesLoadTrimmedAndSaveAsTyped) {
    FileWindow w;
    const QString loaded = testsupport::writeScratchFile("pick.jq", "  \n\n  .users[] | .name \n\n\n");
    w.view->fileActions().readFilterFile(QUrl::fromLocalFile(loaded));
    ASSERT_TRUE(testsupport::waitFor([&] { return w.status() == "Loaded filter from pick.jq"; }));
    EXPECT_EQ(w.model.filterText(), ".users[] | .name");
    EXPECT_FALSE(w.statusIsError());

    const QString latin1 = testsupport::writeScratchFile("latin1.jq", ".\"caf\xE9\"");
    w.view->fileActions().readFilterFile(QUrl::fromLocalFile(latin1));
    ASSERT_TRUE(testsupport::waitFor([&] { return w.status().startsWith("Load failed: "); }));
    EXPECT_TRUE(w.statusIsError());
    EXPECT_EQ(w.model.filterText(), ".users[] | .name");

    // A filter longer than the filter field takes is refused, and the filter in place stays.
    const QString huge =
        testsupport::writeScratchFile("huge.jq", "\"" + QByteArray(WindowModel::kLongestFilter, 'x') + "\"");
    w.view->fileActions().readFilterFile(QUrl::fromLocalFile(huge));
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return w.status() == "Load failed: a filter can be at most 16,384 characters long."; }));
    EXPECT_TRUE(w.statusIsError());
    EXPECT_EQ(w.model.filterText(), ".users[] | .name");

    // Through the menu command: only the key window answers, and its dialog opens afterwards.
    w.model.setFilterText("  .a | .b  ");
    const QString saved = testsupport::scratchDir() + "/kept.jq";
    QString suggested;
    QStringList filters;
    {
        apptest::ModalAnswerer answer({fileDialogAnswer(saved, &suggested, &filters)});
        emit AppCommands::shared().saveFilter();
        QTest::qWait(100);
        EXPECT_FALSE(answer.allAnswered());
        w.makeKey();
        emit AppCommands::shared().saveFilter();
        ASSERT_TRUE(testsupport::waitFor([&] { return w.status() == "Saved filter to kept.jq"; }));
    }
    EXPECT_EQ(suggested, "filter.jq");
    EXPECT_EQ(filters, (QStringList{"jq Filter (*.jq)", "Plain Text (*.txt)"}));
    EXPECT_EQ(contents(saved), "  .a | .b  ");

    // Cancelling changes nothing and says nothing.
    {
        apptest::ModalAnswerer answer({fileDialogAnswer({})});
        w.view->fileActions().handleLoadFilter();
        EXPECT_TRUE(answer.allAnswered());
    }
    EXPECT_EQ(w.model.filterText(), "  .a | .b  ");
    EXPECT_EQ(w.status(), "Saved filter to kept.jq");
}

TEST(FileWorkTest, SaveFailureIsReported) {
    FileWindow w;
    w.model.setOutputText("[1]");
    apptest::ModalAnswerer answer({fileDialogAnswer(testsupport::scratchDir() + "/missing-folder/out.json")});
    w.view->fileActions().saveOutputToFile();
    EXPECT_TRUE(w.status().startsWith("Save failed: ")) << w.status().toStdString();
    EXPECT_TRUE(w.statusIsError());
}

// Drop a file, run a filter, save the output through the dialog and read it back.
TEST(FileWorkTest, DropRunSaveRoundTrip) {
    FileWindow w;
    const QString input =
        testsupport::writeScratchFile("people.json", R"([{"name":"Ada","age":36},{"name":"Alan","age":41}])");
    w.view->fileActions().handleFileDrop({QUrl::fromLocalFile(input)});
    ASSERT_TRUE(testsupport::waitFor([&] { return w.status() == "Loaded people.json"; }));

    w.model.setIsRaw(true);
    w.model.setFilterText(".[] | [.name, .age] | @csv");
    w.view->runRoad().runFilter();
    ASSERT_TRUE(testsupport::waitFor([&] { return w.status() == "✓ 2 lines"; }));
    EXPECT_EQ(w.model.outputText(), "\"Ada\",36\n\"Alan\",41");

    const QString target = testsupport::scratchDir() + "/round-trip/people.csv";
    QDir().mkpath(QFileInfo(target).path());
    QString suggested;
    QStringList filters;
    w.makeKey();
    apptest::ModalAnswerer answer({fileDialogAnswer(target, &suggested, &filters)});
    emit AppCommands::shared().saveOutput();
    ASSERT_TRUE(testsupport::waitFor([&] { return w.status() == "Saved to people.csv"; }));
    EXPECT_EQ(suggested, "output.csv");
    EXPECT_EQ(filters.value(0), "Comma-Separated Text (*.csv)");
    EXPECT_EQ(contents(target), "\"Ada\",36\n\"Alan\",41\n") << "as jq writes it, its last line feed too";
    EXPECT_FALSE(w.statusIsError());
}

// The saved output holds the bytes jq writes to a file for the same filter, options and input,
// with either engine, in every output mode: each output followed by a line feed, a raw string's
// own line breaks kept, an empty raw string a line of its own, nothing for no output; an output
// longer than the pane shows is saved whole, without the pane's notice. An error is saved as jq
// prints it, its message followed by a line feed.
TEST(FileWorkTest, SavedOutputHoldsWhatJQWrites) {
    const struct {
        const char* name;
        QByteArray input;
        const char* filter;
        bool compact;
        bool raw;
        qint64 mostShownBytes; // 0: the pane's own bound
    } cases[] = {
        {"pretty", R"({"a":[1,2],"b":"x"})", ".", false, false, 0},
        {"compact, four values", R"([{"name":"Ada","age":36},[1,2],3,"four"])", ".[]", true, false, 0},
        {"raw strings", R"(["alpha","beta","gamma"])", ".[]", false, true, 0},
        {"raw strings ending in line breaks", R"(["a\n\n","b\r\n"])", ".[]", false, true, 0},
        {"an empty raw string first", "null", "\"\", \"a\", \"\"", false, true, 0},
        {"no output", "[]", ".[]", false, false, 0},
        // The pane cuts only an output it shows without colours, one past 20 MB (23 MB here).
        {"longer than the pane shows", "null", "range(0; 3000000)", false, false, 200},
    };
    struct ShownBound {
        ~ShownBound() { HighlightingOutputView::setMostShownBytes(0); }
    } restoreShownBound;
    for (const char* engine : {"libjq", "cli-apple"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(engine) + ": " + c.name);
            const QString input = testsupport::writeScratchFile("jq-input.json", c.input);
            QStringList options;
            if (c.compact)
                options << "-c";
            if (c.raw)
                options << "-r";
            const QByteArray written = systemJQOutput(options, QString::fromUtf8(c.filter), input);

            HighlightingOutputView::setMostShownBytes(c.mostShownBytes);
            FileWindow w(QString::fromUtf8(c.input));
            w.settings.setEngineChoiceRaw(engine);
            w.model.setIsCompact(c.compact);
            w.model.setIsRaw(c.raw);
            w.model.setFilterText(QString::fromUtf8(c.filter));
            w.view->runRoad().runFilter();
            ASSERT_TRUE(testsupport::waitFor([&] { return w.status().startsWith("✓"); }, kPatientMs))
                << w.status().toStdString();
            if (c.mostShownBytes) {
                ASSERT_TRUE(testsupport::waitFor(
                    [&] {
                        return w.view->outputView()->textView()->text().contains("The output pane shows");
                    },
                    kPatientMs))
                    << "the pane shows all of the output";
            }
            ASSERT_NO_FATAL_FAILURE(saveOutputAs(w, testsupport::testFolder() + "/saved-output.txt"));
            const QByteArray saved = contents(testsupport::testFolder() + "/saved-output.txt");
            if (written.size() > 4096) {
                // A long text is compared without printing it.
                EXPECT_EQ(saved.size(), written.size());
                EXPECT_TRUE(saved == written) << "the saved file differs from what jq writes";
                EXPECT_FALSE(saved.contains("The output pane shows"));
            } else {
                EXPECT_EQ(saved, written);
            }
        }
        SCOPED_TRACE(std::string(engine) + ": an error");
        HighlightingOutputView::setMostShownBytes(0);
        FileWindow w(QStringLiteral("[1]"));
        w.settings.setEngineChoiceRaw(engine);
        w.model.setFilterText(QStringLiteral(".a"));
        w.view->runRoad().runFilter();
        ASSERT_TRUE(testsupport::waitFor([&] { return w.status() == "Error"; }, kPatientMs))
            << w.status().toStdString();
        ASSERT_NO_FATAL_FAILURE(saveOutputAs(w, testsupport::testFolder() + "/saved-error.txt"));
        EXPECT_EQ(contents(testsupport::testFolder() + "/saved-error.txt"),
                  w.model.outputText().toUtf8() + "\n");
        EXPECT_TRUE(w.model.outputText().contains("Cannot index array"))
            << w.model.outputText().toStdString();
    }
}
