/*
 * Ties the screen to its controller. The constructor creates the controller, builds the widgets,
 * connects the signals and only then starts the session. From there a state change takes two
 * paths: the buttons are redrawn at once, while everything else is marked dirty and drawn by a
 * single-shot timer through flushView() and render(). Both paths read the controller afresh
 * instead of carrying data in the signal, so a late draw shows the newest state.
 */
#include "pages/workbench_page/workbench_page.h"

#include "components/ant_button.h"
#include "components/toast.h"
#include "pages/workbench_page/workbench_cards.h"
#include "pages/workbench_page/workbench_log_view.h"
#include "pages/workbench_page/workbench_status_widgets.h"
#include "utils/error_hooks.h"

WorkbenchPage::WorkbenchPage(QString platform, QString title, Json options, WorkbenchPageOptions pageOptions,
                             QWidget *parent)
    : QWidget(parent), m_title(std::move(title)),
      m_controller(new WorkbenchController(std::move(platform), std::move(options), std::move(pageOptions)))
{
    m_renderTimer.setSingleShot(true);
    m_renderTimer.setInterval(kRenderIntervalMs);
    connect(&m_renderTimer, &QTimer::timeout, this, &WorkbenchPage::flushView);
    // Needs the controller, whose log model it hands to the log view, and makes the widgets that
    // the slots connected below will touch.
    buildUi();
    connect(m_controller, &WorkbenchController::stateChanged, this, &WorkbenchPage::scheduleRender);
    connect(m_controller, &WorkbenchController::toastRequested, this,
            [this](const QString &message) { Toast::show(this, message); });
    connect(m_controller, &WorkbenchController::closeRequested, this, &WorkbenchPage::closeRequested);
    // Started last, so that anything the session emits, even straight away, finds the slots
    // connected.
    startDetached(m_controller->_initSession());
}

WorkbenchPage::~WorkbenchPage()
{
    // The controller has no QObject parent, so deleting the page does not delete it. It is
    // disconnected first so that signals raised by close() cannot reach a page that is being
    // destroyed.
    if (m_controller) {
        disconnect(m_controller, nullptr, this, nullptr);
        m_controller->close();
    }
}

// The buttons follow at once, so that what the session is and what the screen offers never
// disagree; they change only when the status or busy flag does. Cards, chips, the step and the
// texts only mark the screen: one draw at the end of the frame catches up with a whole burst.
void WorkbenchPage::scheduleRender()
{
    if (!m_controller)
        return;
    renderActionBar();
    m_dirty = true;
    // A running timer is left alone: changes at 0, 5 and 10 ms are drawn together at about 16 ms.
    // Restarting it each time would let a steady stream of events put the draw off indefinitely.
    if (!m_renderTimer.isActive())
        m_renderTimer.start();
}

void WorkbenchPage::flushView()
{
    m_renderTimer.stop();
    if (!m_dirty || !m_controller)
        return;
    // Cleared before drawing, so a change signalled during render() marks the screen again and
    // gets its own draw.
    m_dirty = false;
    render();
}

void WorkbenchPage::render()
{
    ++m_renderCount;
    const WorkbenchController &c = *m_controller;
    const WorkbenchScreenState state = c.screenState();
    const WorkbenchCardVisibility visible = WorkbenchPrompts::visibility(state);

    m_hint->setVisible(visible.browserHint);
    if (visible.browserHint)
        m_hint->setText(WorkbenchPrompts::_browserHintMessage(state));

    m_warehouse->setVisible(visible.warehouseSelector);
    if (visible.warehouseSelector)
        m_warehouse->setState(c.warehouseMode(), c.isBusy());

    m_credentials->setVisible(visible.credentialCard);
    if (visible.credentialCard)
        m_credentials->setOptions(c.sessionOptions());

    // One of the selector, the waiting prompt or the step card.
    const bool stepCard = !visible.entrySelector && !visible.waitingPrompt && c.currentStep().has_value();
    m_entrySelector->setVisible(visible.entrySelector);
    if (visible.entrySelector) {
        WorkbenchEntrySelectorState selector = WorkbenchEntrySelectorState::forFlow(c.flow(), c.isBusy(), c.lastError());
        selector.chosen = c.keptEntryMode();
        m_entrySelector->setState(selector);
    }
    m_waitingPrompt->setVisible(visible.waitingPrompt);
    if (visible.waitingPrompt)
        m_waitingPrompt->setText(WorkbenchPrompts::waitingPromptText(state));
    m_stepCard->setVisible(stepCard);
    if (stepCard)
        m_stepCard->setStep(*c.currentStep(), c.status());

    m_sites->setVisible(!c.siteStatuses().isEmpty());
    if (!c.siteStatuses().isEmpty())
        m_sites->setSites(c.siteStatuses(), c.flow().lazada);

    m_log->setLoading(c.isLoading());
    renderActionBar();
}

void WorkbenchPage::renderActionBar()
{
    using S = WorkbenchSessionStatus;
    const WorkbenchController &c = *m_controller;
    const S status = c.status();
    const bool ended = status == S::success || status == S::failed || status == S::stopped;
    // A start that never reached the agent ends like a failure: offer a fresh start, not a stop.
    const bool failed = status == S::failed || (c.hasStartFailed() && status == S::idle);

    m_continue->setVisible(status == S::waitingUser);
    m_continue->setEnabled(!c.isBusy());
    // After a failed start the status is still idle, so `ended` is false and `failed` is true;
    // both tests are needed to hide this button.
    m_stop->setVisible(!ended && !failed);
    m_stop->setEnabled(!c.isBusy());
    m_retry->setVisible(failed);
    m_retry->setEnabled(!c.isBusy());
    // The in-place label also needs the failed status: a start that failed while idle has no step
    // to resume and offers a restart.
    const bool inPlace = c.isRetryable() && c.retryMode() == QLatin1String("current_step");
    m_retry->setText(inPlace && status == S::failed ? QStringLiteral("重试当前步骤") : QStringLiteral("重新开始"));
    m_home->setVisible(ended || failed);
    const AntButtonType homeType = failed ? AntButtonType::default_ : AntButtonType::primary;
    if (m_home->type() != homeType)
        m_home->setType(homeType);
}
