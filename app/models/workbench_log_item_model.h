#pragma once

#include "utils/json_read.h"

#include <QMetaType>
#include <QString>

#include <optional>

enum class WorkbenchLogLevel { info, step, warn, error };

WorkbenchLogLevel workbenchLogLevelFromString(const std::optional<QString> &text);

// One line of a session's log, from the agent's log list or its event socket.
struct WorkbenchLogItemModel {
    QString timestamp;
    WorkbenchLogLevel level = WorkbenchLogLevel::info;
    QString event;
    QString message;
    std::optional<Json> payload; // an object when present

    static WorkbenchLogItemModel fromJson(const Json &json);
};

Q_DECLARE_METATYPE(WorkbenchLogItemModel)
