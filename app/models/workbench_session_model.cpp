#include "models/workbench_session_model.h"

namespace {

std::optional<QString> textOrNone(const Json &object, std::string_view key)
{
    const Json *value = json_read::member(object, key);
    return value ? json_read::textOf(*value) : std::nullopt;
}

QString textOr(const Json &object, std::string_view key, const QString &fallback = {})
{
    return textOrNone(object, key).value_or(fallback);
}

std::optional<int> integerFromText(const Json &object, std::string_view key)
{
    const auto text = textOrNone(object, key);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int value = text->trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

WorkbenchSessionStatus workbenchSessionStatusFromString(const std::optional<QString> &text)
{
    const QString lower = text.value_or(QString()).toLower();
    if (lower == u"running")
        return WorkbenchSessionStatus::running;
    if (lower == u"waiting_user")
        return WorkbenchSessionStatus::waitingUser;
    if (lower == u"success")
        return WorkbenchSessionStatus::success;
    if (lower == u"failed")
        return WorkbenchSessionStatus::failed;
    if (lower == u"stopped")
        return WorkbenchSessionStatus::stopped;
    return WorkbenchSessionStatus::idle;
}

WorkbenchCurrentStep WorkbenchCurrentStep::fromJson(const Json &json)
{
    WorkbenchCurrentStep step;
    step.stepCode = textOr(json, "stepCode");
    step.stepName = textOr(json, "stepName");
    step.startedAt = textOrNone(json, "startedAt");
    step.timeoutAt = textOrNone(json, "timeoutAt");
    step.stepIndex = integerFromText(json, "stepIndex");
    step.stepTotal = integerFromText(json, "stepTotal");
    return step;
}

WorkbenchSiteStatus WorkbenchSiteStatus::fromJson(const Json &json)
{
    WorkbenchSiteStatus site;
    site.siteCode = textOr(json, "siteCode");
    site.status = textOr(json, "status", QStringLiteral("pending"));
    site.phase = textOr(json, "phase");
    site.message = textOr(json, "message");
    return site;
}

WorkbenchSessionModel WorkbenchSessionModel::fromJson(const Json &json)
{
    WorkbenchSessionModel model;
    model.sessionId = textOr(json, "sessionId");
    model.platform = textOrNone(json, "platform");
    model.status = workbenchSessionStatusFromString(textOrNone(json, "status"));
    if (const Json *step = json_read::member(json, "currentStep"); step && step->is_object())
        model.currentStep = WorkbenchCurrentStep::fromJson(*step);
    model.lastError = textOrNone(json, "lastError");
    const Json *retryable = json_read::member(json, "retryable");
    model.retryable = retryable && retryable->is_boolean() && retryable->get<bool>();
    model.retryMode = textOrNone(json, "retryMode");
    model.retryStepName = textOrNone(json, "retryStepName");
    if (const Json *sites = json_read::member(json, "siteStatuses"); sites && sites->is_array())
        for (const Json &site : *sites)
            if (site.is_object())
                model.siteStatuses << WorkbenchSiteStatus::fromJson(site);
    return model;
}

QRect WorkbenchPrimaryWorkArea::toRect() const
{
    // QRect's right edge is inclusive; the agent's rectangle ends at x + width.
    return QRect(QPoint(x, y), QPoint(x + width, y + height));
}
