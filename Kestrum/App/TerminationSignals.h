#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the signals that ask the program to end (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1,
// SIGUSR2) into a Qt signal on the main thread, and keeps those that report a failed write
// (SIGPIPE, SIGXFSZ) from ending it: the write fails with its error instead. The handler only
// writes one byte to a socket pair (nothing else is safe there); the event loop reads it. One
// instance per process; its end gives the signals their defaults back.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    void terminationRequested(int signalNumber);

private:
    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
};
