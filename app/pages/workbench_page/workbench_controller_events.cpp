// How the session's events change the workbench's state.

#include "pages/workbench_page/workbench_controller.h"

#include "pages/workbench_page/workbench_log_model.h"
#include "utils/error_hooks.h"

#include <QDebug>

namespace {

bool isBlank(const std::optional<QString> &text) { return !text || text->trimmed().isEmpty(); }

// A value of another type counts the same as a missing key: a number under "stepName" gives
// nullopt here instead of an exception from get.
std::optional<QString> payloadText(const Json &payload, std::string_view key)
{
    const Json *value = json_read::member(payload, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

std::optional<int> payloadInt(const Json &payload, std::string_view key)
{
    const Json *value = json_read::member(payload, key);
    if (!value || !value->is_number())
        return std::nullopt;
    // Any JSON number is read as a double and cut toward zero, so 3 and 3.0 both give 3.
    return int(value->get<double>());
}

// Keys whose values never reach a log line, whatever peer sent them.
bool isSecretKey(const std::string &key)
{
    // Substring matching on the lower-cased key catches compound names as well, such as
    // "accessToken" or "PASSWORD_hint".
    const QString lower = QString::fromStdString(key).toLower();
    return lower.contains(QLatin1String("password")) || lower.contains(QLatin1String("token"))
        || lower.contains(QLatin1String("secret"));
}

// Works on its own copy, so the entry itself keeps its real values for the state changes in
// _onEvent. A secret key's whole value is replaced, even when it is an object or an array; other
// containers are walked to any depth.
Json withoutSecrets(Json value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            it.value() = isSecretKey(it.key()) ? Json("***") : withoutSecrets(it.value());
    } else if (value.is_array()) {
        for (Json &item : value)
            item = withoutSecrets(item);
    }
    return value;
}

void logMerchantEvent(const WorkbenchLogItemModel &entry)
{
    // The three texts are filled in by one arg call, so a "%1" inside the message is not replaced
    // in turn.
    QString line = QStringLiteral("[Agent][%1] %2 %3").arg(entry.timestamp, entry.event, entry.message);
    try {
        const Json payload = entry.payload ? withoutSecrets(*entry.payload) : Json("");
        // The text on the right is complete before it is appended, so when dump throws, for
        // example on invalid UTF-8, the line has no dangling " payload=".
        line += QStringLiteral(" payload=") + QString::fromStdString(payload.dump());
    } catch (...) {
        // A payload that cannot be written out is left off the line.
    }
    qInfo().noquote() << line;
}

} // namespace

void WorkbenchController::_onEvent(const WorkbenchLogItemModel &entry)
{
    // Runs before the repeat check, so a replayed merchant event is still written to the
    // application log.
    if (entry.event == QLatin1String("merchant.profile.request") || entry.event == QLatin1String("merchant.profile.detail")
        || entry.event == QLatin1String("merchant.profile.error"))
        logMerchantEvent(entry);

    // The agent replays a session's recent events to a socket that (re)connects: one that was
    // shown already changes nothing.
    m_lastEventRepeated = !rememberEntry(entry);
    if (m_lastEventRepeated)
        return;
    ++m_eventCount;
    m_log->append(entry);
    if (m_collectingLive)
        m_liveEntries << entry;

    // Without a payload the lookups below find nothing, and the step and site statuses stay as
    // they were.
    const Json payload = entry.payload.value_or(Json::object());
    if (entry.event == QLatin1String("site.status_changed")) {
        if (const Json *sites = json_read::member(payload, "siteStatuses"); sites && sites->is_array()) {
            // The new list replaces the old one as a whole: an empty array clears it, while a
            // missing or non-array value leaves it alone. Elements that are not objects are
            // skipped.
            QList<WorkbenchSiteStatus> decoded;
            decoded.reserve(qsizetype(sites->size()));
            for (const Json &site : *sites)
                if (site.is_object())
                    decoded << WorkbenchSiteStatus::fromJson(site);
            m_siteStatuses = std::move(decoded);
        }
    } else if (entry.event == QLatin1String("session.failed")) {
        const auto error = payloadText(payload, "error");
        // A blank error falls back to the entry's own message.
        m_lastError = isBlank(error) ? entry.message : error->trimmed();
        const Json *retryable = json_read::member(payload, "retryable");
        // Only a JSON true allows a retry; 1 or "true" counts as false.
        m_retryable = retryable && retryable->is_boolean() && retryable->get<bool>();
        m_retryMode = payloadText(payload, "retryMode");
        m_retryStepName = payloadText(payload, "retryStepName");
    } else if (entry.event == QLatin1String("session.retrying")) {
        m_retryable = false;
        m_retryMode.reset();
        m_retryStepName.reset();
        m_lastError.reset();
    }
    const auto stepCode = payloadText(payload, "stepCode");
    const auto stepName = payloadText(payload, "stepName");
    // Any kind of event may carry a step, but it replaces the current one only when both code and
    // name have text.
    if (!isBlank(stepCode) && !isBlank(stepName)) {
        WorkbenchCurrentStep step;
        step.stepCode = *stepCode;
        step.stepName = *stepName;
        step.stepIndex = payloadInt(payload, "stepIndex");
        step.stepTotal = payloadInt(payload, "stepTotal");
        // Numbers the event leaves out are carried over: after step 2 of 5, an event naming a step
        // without numbers still shows 2 of 5. The two times below are not carried over and become
        // empty when absent.
        if (!step.stepIndex && m_currentStep)
            step.stepIndex = m_currentStep->stepIndex;
        if (!step.stepTotal && m_currentStep)
            step.stepTotal = m_currentStep->stepTotal;
        step.startedAt = payloadText(payload, "startedAt");
        step.timeoutAt = payloadText(payload, "timeoutAt");
        m_currentStep = step;
    }
    changed();
}

// Depends on the flag set by the latest _onEvent call, so a status must be delivered after its own
// event and before the next one.
void WorkbenchController::_onStatusChange(WorkbenchSessionStatus status)
{
    // Sent right after its event: a replayed event's status is history, not news.
    if (m_lastEventRepeated)
        return;
    m_status = status;
    changed();
    // The status is stored and announced before the automatic return starts, so that task already
    // finds the session marked as successful.
    if (status == WorkbenchSessionStatus::success && m_flow.shopee
        && _readSessionOption("authFlow").value_or(QString()) == QLatin1String("shop_authorize"))
        startDetached(_autoReturnAfterSuccess());
}
