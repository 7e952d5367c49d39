#pragma once

#include "utils/json_read.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// The user's small preferences (theme, language, display name) in one JSON file under the
// per-user application-support folder. Every write replaces the file atomically.
class PreferencesStore {
public:
    // The file in the application-support folder (Quorvex/Veltaro).
    static PreferencesStore &instance();
    explicit PreferencesStore(QString filePath);

    const QString &filePath() const { return m_filePath; }

    QCoro::Task<std::optional<Json>> get(QString key);
    QCoro::Task<void> set(QString key, Json value);

    // Points the process-wide store at another file (tests).
    static void setInstanceFileForTests(const QString &filePath);

private:
    Json load() const;
    void save(const Json &document) const;

    QString m_filePath;
};
