#pragma once

#include "components/update_dialog.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>

class Navigator;
class UpdateService;

struct UpdateFlowOptions {
    // Null: the process-wide service.
    UpdateService *service = nullptr;
    std::chrono::milliseconds interval{std::chrono::seconds(60)};
    // What the flow reports on standard output; tests read it here.
    std::function<void(const QString &line)> print;
    // Passed to the forced-update dialog.
    UpdateDialogHooks dialog;

    // The interval from "config.ini" (`updateCheckIntervalSeconds`), else 60 s.
    static std::chrono::milliseconds configuredInterval();
};

// When the app looks for a new release: once after the first frame, then on a timer. Normal
// releases are prepared in the background; a forced one opens the update dialog over the current
// screen.
class UpdateFlow : public QObject {
    Q_OBJECT
public:
    // `root` is the window the dialog must sit in; `navigator` gives the current screen.
    UpdateFlow(QWidget *root, Navigator *navigator, UpdateFlowOptions options, QObject *parent = nullptr);

    // Runs one check as soon as the event loop is free; the host calls it after the first frame.
    void _checkForUpdateAfterFirstFrame();
    QCoro::Task<void> _runUpdateCheck();

    bool isDialogShowing() const { return m_dialogShowing; }
    bool isCheckRunning() const { return m_checkRunning; }

private:
    void print(const QString &line) const;
    UpdateService &service() const;

    QPointer<QWidget> m_root;
    QPointer<Navigator> m_navigator;
    UpdateFlowOptions m_options;
    QTimer m_timer;
    bool m_dialogShowing = false;
    bool m_checkRunning = false;
    // Skipped releases already reported in this run.
    QSet<QString> m_skipPrinted;
};
