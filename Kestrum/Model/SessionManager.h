#pragma once

#include "Groundwork/DelayScheduler.h"
#include "Kestrum/Model/WindowState.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class WindowModel;

// Remembers every open document window between launches: each window registers a snapshot
// provider, and a save writes all their states to session.json in the data folder, keeping the
// file it replaces as session.json.bak. An input too large for that file is kept in a file of its
// own beside it (written once per input, named by the states; see keptInput), unless the
// window's project holds it; an output too large is dropped, and the window runs again. A save
// holds every window the program holds: registered ones, ones whose registration is still
// pending, and the stored states whose windows have not opened yet. Main thread only; the saves
// after edits and window closes take the states here and trim, encode and write them on the
// utility pool.
class SessionManager : public QObject {
    Q_OBJECT

public:
    // The delay every edit passes to scheduleSessionSave().
    static constexpr double kEditSaveDelaySeconds = 2.0;
    // How long after opening a window registers its provider.
    static constexpr int kRegistrationDelayMs = 50;

    // One window's state as taken on the main thread. An input the model holds only as the
    // pane's unread bytes stays unread: `inputUtf8` reads it on the writer's thread, and
    // `state.jsonInput` is empty until then. A state of an open window carries the window's
    // id and its input's version, by which its stored input is known to be unchanged.
    struct TakenState {
        WindowState state;
        std::function<QByteArray()> inputUtf8;
        qint64 inputByteCount = 0;
        QUuid windowID;
        quint64 inputVersion = 0;
        // What the window is called, to name it when its input could not be kept.
        QString windowTitle;
    };
    // A window whose input a save could not keep: too large for the session file, and its own
    // file could not be written. It would come back without it.
    struct InputNotKept {
        QString windowTitle;
        qint64 byteCount = 0;
        QString reason;

        bool operator==(const InputNotKept&) const = default;
    };
    // The state of one window, or nothing once its model or window is gone.
    using Provider = std::function<std::optional<TakenState>()>;

    explicit SessionManager(QObject* parent = nullptr);
    ~SessionManager() override;
    static SessionManager& shared();

    static QString legacyDefaultsKey() { return QStringLiteral("windowStates"); }

    // Registers (or replaces) the provider of `model`'s window at once. The provider gives
    // nothing once the model or the window is gone.
    void registerSessionProvider(WindowModel* model, QObject* window);
    // Registers it `delayMs` later, unless the window is removed before then; until then a
    // save snapshots it all the same.
    void registerSessionProviderLater(WindowModel* model, QObject* window,
                                      int delayMs = kRegistrationDelayMs);
    // Forgets the window's provider, and a registration still pending for it.
    void removeSessionProvider(const QUuid& id);
    bool hasSessionProvider(const QUuid& id) const;
    // The user has discarded the unsaved changes of `model`'s project window, which a save may
    // still hold (the last window's close keeps it for the next launch): from now on the session
    // holds that window with its project as saved, read now, in the window's place. A project
    // that does not read leaves the window out, so that nothing discarded comes back.
    void discardUnsavedChanges(const WindowModel& model);

    // The model's state with the frame its window reports. An output that is not the finished
    // outcome of the window's filter as it stands (its run still to come, going or stopped)
    // is stored empty, so that the window runs its filter when it comes back.
    static WindowState snapshotState(const WindowModel& model);
    // The same without reading or decoding an input that is still the pane's bytes.
    static TakenState takeState(const WindowModel& model);
    // Creates the data folder on the way.
    static QString sessionFilePath();
    // Empties a text above 20,000,000 UTF-8 bytes: a large input takes its output with it, and
    // the state records the input's size (droppedInputByteCount). What becomes of a state whose
    // input no file of its own keeps: a clean project window's, which its package holds, or one
    // whose file could not be written.
    static WindowState trimmedForStorage(WindowState state);
    // That limit: kLargeTextByteLimit. Test seam: another one, so that a test of inputs above it
    // need not make 20 MB texts (0: the real one again).
    static qint64 storedTextLimit();
    static void setStoredTextLimit(qint64 bytes);
    // Any thread: the session file's bytes for `states` (a JSON array written compactly), each
    // input too large for it written to a file of its own first, unless one written before holds
    // it; `notKept`, when given, gets the windows whose file could not be written. With `forms`, a
    // window's input and output are encoded only when they have changed since that window's last
    // save through the same forms; the bytes are the same.
    class StoredForms;
    static QByteArray encodeTakenStates(const QList<TakenState>& states, StoredForms* forms = nullptr,
                                        QList<InputNotKept>* notKept = nullptr);
    // The file in the data folder that holds a kept input.
    static QString keptInputPath(const QString& fileName);
    // The windows whose input the last save could not keep (see InputNotKept); none after a call
    // that wrote nothing, the session having been saved for the quit.
    const QList<InputNotKept>& inputsNotKept() const { return m_inputsNotKept; }
    // Says which inputs, of how many bytes, could not be written where and why (the first reason).
    static QString inputsNotKeptDescription(const QList<InputNotKept>& inputs);

    // Writes the session now (cancelling a pending save), before returning: for the saves the
    // process may end right after (the quit, the desktop session ending). A background save
    // still waiting or being written is superseded: it is either written before this one or
    // not at all. Failures leave the old file. Nothing is written once the session of this run
    // has been saved for the quit. Returns why the file could not be written, or nothing.
    std::optional<QString> saveSession();
    // The save after edits and window closes (cancelling a pending one): the states are taken
    // now and written on the utility pool, so that a large input costs the main thread nothing
    // but the taking; sessionSaved follows on the main thread. Saves are written in the order
    // they were taken, one at a time: one taken while an earlier one is being written waits
    // for it and replaces any other still waiting, and the earlier one is not written at all if
    // it has not reached its write yet.
    void saveSessionInBackground();
    // Keeps this process from writing the session file (another process may keep its session in
    // the same folder): every save from now on fails with `reason`, and the file and its backup
    // stay as they are. An empty reason lets the saves write again.
    static void refuseWrites(const QString& reason);
    // Whether a background save is waiting or being written.
    bool isWriting() const { return m_writing; }
    // One background save `delaySeconds` after the last of several calls.
    void scheduleSessionSave(double delaySeconds);
    bool isSaveScheduled() const { return bool(m_pendingSave); }
    // Test seam: the clock of the scheduled save and of the late registrations (nullptr: the
    // real timers again).
    void setScheduler(DelayScheduler* scheduler) { m_scheduler = scheduler ? scheduler : &m_timerScheduler; }
    // The save at quit: the first call writes, every later one (another signal, the last
    // window closing on the way out) does nothing, and so does every save after it, so windows
    // closing while the program ends can never empty the stored session. Returns why the file
    // could not be written, or nothing; inputsNotKept() tells what it could not keep. A failed
    // write, or an input not kept, ends the saves too unless `onFailure` keeps them: a quit the
    // user may still cancel when told what would not come back.
    enum class FinalSaveFailure { endsSaves, keepsSaves };
    std::optional<QString> saveFinalSession(FinalSaveFailure onFailure = FinalSaveFailure::endsSaves);
    bool hasSavedFinalSession() const { return m_finalSaved; }
    static QString backupFilePath() { return sessionFilePath() + QStringLiteral(".bak"); }

    // What the launch found about a stored project window's package, which that window tells
    // when it comes back (see loadSessionStates).
    struct RestoreNotice {
        enum class Kind {
            none,
            // The package changed on disk since the window's unsaved edits were made.
            packageChanged,
            // The package does not read (a newer format, damaged): the window came back without it.
            packageUnreadable,
            // The package is gone: the window came back from the session, marked edited.
            packageMissing,
            // The file that kept the window's input is gone or does not hold it: the window came
            // back with an empty input.
            keptInputUnreadable,
        };
        Kind kind = Kind::none;
        QString message;
        QString detail;

        bool operator==(const RestoreNotice&) const = default;
    };

    // The stored states: from the session file, read element by element (a state that does not
    // read is left out, and the user told); else, when that file is there but cannot be read or
    // none of its states reads, from its backup; else migrated from the legacy preference
    // entry. Only a regular file of at most storedFileLimit bytes is read. A file that does not
    // read whole is kept aside, and the backup stays as it is until a session file has been
    // written again. Each project window is set against its package as Open reads it (see
    // reconcileWithPackage in the source): `notices`, when given, gets what each state's window
    // has to tell, one per state. `problem`, when given, gets what the user is told about a
    // session file that could not be read whole (else it stays empty). Any thread; the launch
    // uses the background form below.
    static QList<WindowState> loadSessionStates(QString* problem = nullptr,
                                                QList<RestoreNotice>* notices = nullptr);
    // The launch's read: the file is read on the utility pool and `done` gets the states on
    // the main thread (unless `context` is gone), after sessionNotRead when the file could not
    // be read. From then until restoredState() is called
    // for each, they are part of every save; a save while the read still runs waits for it.
    void loadSessionInBackground(QObject* context, std::function<void(const QList<WindowState>&)> done);
    // The stored states whose windows have not opened yet, in stored order.
    const QList<WindowState>& statesToRestore() const { return m_statesToRestore; }
    // What the first of them has to tell when its window opens.
    RestoreNotice firstRestoreNotice() const;
    // The first of them now has its window.
    void restoredState();

signals:
    // The launch found the session file unreadable; `description` says what came back instead
    // and where the file is kept.
    void sessionNotRead(const QString& description);
    // After every attempt to write the session file.
    void sessionSaved(bool written);
    // An attempt that left the file as it was, with the reason (emitted before sessionSaved):
    // the windows open now would not come back at the next launch, so the user is told.
    void sessionSaveFailed(const QString& reason);
    // A save written without some windows' inputs (inputsNotKeptDescription; emitted before
    // sessionSaved): those windows would come back without them.
    void sessionInputsNotKept(const QString& description);

private:
    void takeLoadedStates();
    void cancelPendingSave();
    QList<TakenState> takeStates() const;
    void startWaitingWrite();
    // Emits the outcome of a write: why the file could not be written (or nothing), and the
    // inputs it could not keep.
    void reportWrite(const std::optional<QString>& failure, const QList<InputNotKept>& notKept);

    QList<std::pair<QUuid, Provider>> m_providers; // in registration order
    QList<std::pair<QUuid, Provider>> m_pendingRegistrations;
    TimerDelayScheduler m_timerScheduler{this};
    DelayScheduler* m_scheduler = &m_timerScheduler;
    DelayScheduler::Cancel m_pendingSave;
    struct LoadedSession {
        QList<WindowState> states;
        QList<RestoreNotice> notices;
    };
    QFuture<LoadedSession> m_load;
    bool m_loadTaken = true;
    QList<WindowState> m_statesToRestore;
    QList<RestoreNotice> m_noticesToRestore;
    bool m_finalSaved = false;
    QList<InputNotKept> m_inputsNotKept;
    // The background save being written, and the newest one taken since, waiting for it.
    bool m_writing = false;
    std::optional<std::pair<quint64, QList<TakenState>>> m_waiting;
    // Each window's encoded input and output as last saved, shared with the saves on the pool.
    std::shared_ptr<StoredForms> m_storedForms;
};

// What the last save of each window encoded of its two large texts, kept until they change:
// the input by its version, the output with the text it was encoded from (an output shared
// with it, or equal to it, is unchanged). Any thread.
class SessionManager::StoredForms {
public:
    struct Entry {
        quint64 inputVersion = 0;
        // Too large for the session file, which holds it empty: kept in its own file, or dropped.
        bool inputOverCap = false;
        std::optional<WindowState::KeptInput> keptInput;
        qint64 inputByteCount = 0;
        // Each a JSON array holding the one string, as Qt writes it: ["…"].
        QByteArray inputJson;
        QString output;
        bool outputDropped = false;
        QByteArray outputJson;

        bool inputDropped() const { return inputOverCap && !keptInput; }
    };

    std::optional<Entry> find(const QUuid& id);
    // The windows of the save just encoded; a window no longer saved is forgotten.
    void replace(QHash<QUuid, Entry> entries);

private:
    std::mutex m_mutex;
    QHash<QUuid, Entry> m_entries;
};
