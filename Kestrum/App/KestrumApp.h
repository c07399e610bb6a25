#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class AppDelegate;
class MainMenu;

// What the command line asks of the desktop program.
struct LaunchRequest {
    QStringList files;               // as given; made absolute before use
    bool readsStandardInput = false; // "-"
    bool readsClipboard = false;     // "--from-clipboard"

    bool operator==(const LaunchRequest&) const = default;
};

// Nothing (and `error` set) for an option the program does not know.
std::optional<LaunchRequest> parseLaunchArguments(const QStringList& arguments, QString* error = nullptr);
QString launchUsage();

// The desktop program: its delegate and menus, the single-instance listener and the quit on
// the signals that ask it to end (TerminationSignals) and at the end of the desktop session.
// Main thread only.
class KestrumApp : public QObject {
    Q_OBJECT

public:
    explicit KestrumApp(QObject* parent = nullptr);
    ~KestrumApp() override;

    AppDelegate& delegate() const { return *m_delegate; }
    MainMenu& menu() const { return *m_menu; }

    // Runs the desktop program for `request` inside the existing QApplication; hands the
    // request to a running instance instead when there is one. Returns the exit status.
    static int run(const LaunchRequest& request);
    // The alert's message when a launch does not start (why follows it).
    static QString launchRefusedMessage() { return QStringLiteral("Kestrum did not start."); }

private:
    AppDelegate* m_delegate;
    MainMenu* m_menu;
};
