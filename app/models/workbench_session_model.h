#pragma once

#include "utils/json_read.h"

#include <QList>
#include <QMetaType>
#include <QRect>
#include <QString>

#include <optional>

enum class WorkbenchSessionStatus { idle, running, waitingUser, success, failed, stopped };

WorkbenchSessionStatus workbenchSessionStatusFromString(const std::optional<QString> &text);

struct WorkbenchCurrentStep {
    QString stepCode;
    QString stepName;
    std::optional<QString> startedAt; // ISO-8601
    std::optional<QString> timeoutAt; // ISO-8601
    std::optional<int> stepIndex;
    std::optional<int> stepTotal;

    static WorkbenchCurrentStep fromJson(const Json &json);
};

struct WorkbenchSiteStatus {
    QString siteCode;
    QString status = QStringLiteral("pending");
    QString phase;
    QString message;

    static WorkbenchSiteStatus fromJson(const Json &json);
};

struct WorkbenchSessionModel {
    QString sessionId;
    std::optional<QString> platform; // the label the session was started with, when the agent says
    WorkbenchSessionStatus status = WorkbenchSessionStatus::idle;
    std::optional<WorkbenchCurrentStep> currentStep;
    std::optional<QString> lastError;
    bool retryable = false;
    std::optional<QString> retryMode;
    std::optional<QString> retryStepName;
    QList<WorkbenchSiteStatus> siteStatuses;

    static WorkbenchSessionModel fromJson(const Json &json);
};

// The primary display's work area as the agent measures it.
struct WorkbenchPrimaryWorkArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    // Left x, top y, right x + width, bottom y + height.
    QRect toRect() const;
};

Q_DECLARE_METATYPE(WorkbenchSessionStatus)
