#pragma once

#include "pages/workbench_page/workbench_controller.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class AntButton;
class QLabel;
class WorkbenchBrowserHintCard;
class WorkbenchCredentialCard;
class WorkbenchEntrySelectorCard;
class WorkbenchLogView;
class WorkbenchSitePanel;
class WorkbenchStepCard;
class WorkbenchWaitingPromptCard;
class WorkbenchWarehouseSelectorCard;

// The workbench screen: draws its controller's state. Cards, chips and buttons are built once and
// updated in place. A burst of events is drawn once a frame, however many arrive; the action
// buttons follow every change at once.
// Closes with true when the session ended in success.
class WorkbenchPage : public QWidget {
    Q_OBJECT
public:
    WorkbenchPage(QString platform, QString title, Json options, WorkbenchPageOptions pageOptions = {},
                  QWidget *parent = nullptr);
    ~WorkbenchPage() override;

    static constexpr int kTopBarHeight = 56;
    static constexpr int kRefreshLabelMinWidth = 300;
    static constexpr int kRenderIntervalMs = 16;

    WorkbenchController *controller() const { return m_controller; }
    const QString &title() const { return m_title; }
    // The controller's state, for the screens that open this one.
    const QString &platform() const { return m_controller->platform(); }
    WorkbenchSessionStatus status() const { return m_controller->status(); }
    const QString &sessionId() const { return m_controller->sessionId(); }
    const std::optional<QString> &lastError() const { return m_controller->lastError(); }
    bool isLoading() const { return m_controller->isLoading(); }
    WorkbenchAgentService *agent() const { return m_controller->agent(); }
    WorkbenchWindowArranger *arranger() const { return m_controller->arranger(); }

    // Draws a pending change now instead of at the next frame.
    void flushView();
    // Times the screen was drawn, for tests.
    int renderCount() const { return m_renderCount; }

    // Controls, for tests.
    AntButton *backButton() const { return m_back; }
    AntButton *refreshButton() const { return m_refreshLink; }
    AntButton *refreshIconButton() const { return m_refreshIcon; }
    QLabel *titleLabel() const { return m_titleLabel; }
    AntButton *continueButton() const { return m_continue; }
    AntButton *stopButton() const { return m_stop; }
    AntButton *retryButton() const { return m_retry; }
    AntButton *homeButton() const { return m_home; }
    WorkbenchBrowserHintCard *hintCard() const { return m_hint; }
    WorkbenchEntrySelectorCard *entrySelector() const { return m_entrySelector; }
    WorkbenchWaitingPromptCard *waitingPrompt() const { return m_waitingPrompt; }
    WorkbenchCredentialCard *credentialCard() const { return m_credentials; }
    WorkbenchWarehouseSelectorCard *warehouseSelector() const { return m_warehouse; }
    WorkbenchStepCard *stepCard() const { return m_stepCard; }
    WorkbenchSitePanel *sitePanel() const { return m_sites; }
    WorkbenchLogView *logView() const { return m_log; }

signals:
    // The screen asks to be closed; a navigator pops it, a launcher closes its window.
    void closeRequested(bool result);

private:
    // Building and drawing (workbench_page_layout.cpp).
    void buildUi();
    QWidget *buildTopBar();
    QWidget *buildActionBar();
    void scheduleRender();
    void render();
    void renderTopBar();
    void renderActionBar();
    void restyle();

    const QString m_title;
    QPointer<WorkbenchController> m_controller; // closes itself once the screen is gone
    QTimer m_renderTimer;
    bool m_dirty = false;
    int m_renderCount = 0;

    QWidget *m_topBar = nullptr;
    AntButton *m_back = nullptr;
    QLabel *m_titleLabel = nullptr;
    AntButton *m_refreshLink = nullptr;
    AntButton *m_refreshIcon = nullptr;
    WorkbenchBrowserHintCard *m_hint = nullptr;
    WorkbenchWarehouseSelectorCard *m_warehouse = nullptr;
    WorkbenchCredentialCard *m_credentials = nullptr;
    WorkbenchEntrySelectorCard *m_entrySelector = nullptr;
    WorkbenchWaitingPromptCard *m_waitingPrompt = nullptr;
    WorkbenchStepCard *m_stepCard = nullptr;
    WorkbenchSitePanel *m_sites = nullptr;
    WorkbenchLogView *m_log = nullptr;
    QWidget *m_actionBar = nullptr;
    AntButton *m_continue = nullptr;
    AntButton *m_stop = nullptr;
    AntButton *m_retry = nullptr;
    AntButton *m_home = nullptr;
};
