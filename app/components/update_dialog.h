#pragma once

#include "components/ant_dialog.h"
#include "models/update_info_model.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class AntButton;
class AntSpinner;
class QLabel;
class QProgressBar;
class QWidget;
class UpdateService;

enum class _UpdatePhase { prompt, downloading, installing, done };

struct UpdateDialogHooks {
    // Null: the process-wide service.
    UpdateService *service = nullptr;
    // Runs once the installer has started, before the process ends (stops the agent within its
    // limits, so the installer does not meet files in use).
    std::function<QCoro::Task<void>()> beforeExit;
    // Ends the process; the default leaves the event loop with the code.
    std::function<void(int code)> exitProcess;
    std::chrono::milliseconds exitDelay{500};
};

// The update dialog: asks, downloads with a progress bar, starts the installer and ends the app.
// A forced release cannot be dismissed.
class UpdateDialog : public AntDialog {
    Q_OBJECT
public:
    UpdateDialog(QWidget *screen, UpdateInfoModel manifest, UpdateDialogHooks hooks);

    // Opens the dialog over `screen`, window-modal; what it was closed with, false when closed
    // without a value.
    static QCoro::Task<bool> show(QWidget *screen, UpdateInfoModel manifest, UpdateDialogHooks hooks = {});
    using AntDialog::show;

    // The notes as the dialog shows them: cut after kMaxNotesCharacters characters or
    // kMaxNotesLines lines, with "…" where the cut is. A label laid out with megabytes of text
    // holds the dialog up for seconds.
    static constexpr int kMaxNotesCharacters = 2000;
    static constexpr int kMaxNotesLines = 40;
    static QString displayedNotes(const QString &notes);

    _UpdatePhase phase() const { return m_phase; }
    // True once the installer has started: the dialog only waits for the process to end.
    bool isExiting() const { return m_exiting; }
    double progress() const { return m_progress; }
    const std::optional<QString> &error() const { return m_error; }

    void reject() override;

private:
    void setPhase(_UpdatePhase phase);
    void setProgress(double progress);
    QCoro::Task<void> _startUpdate();
    UpdateService &service() const;

    UpdateInfoModel m_manifest;
    UpdateDialogHooks m_hooks;
    _UpdatePhase m_phase = _UpdatePhase::prompt;
    double m_progress = 0;
    std::optional<QString> m_error;
    bool m_exiting = false;

    QWidget *m_promptPane;
    QWidget *m_downloadPane;
    QWidget *m_installPane;
    QLabel *m_doneText;
    QProgressBar *m_bar;
    QLabel *m_percent;
    AntButton *m_later = nullptr;
    AntButton *m_update;
    AntButton *m_retry;
    AntButton *m_ok;
};
