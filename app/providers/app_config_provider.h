#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

class PreferencesStore;

// The display name (window and task title). Nobody in the app writes it; an installer may.
class AppConfigProvider : public QObject {
    Q_OBJECT
public:
    explicit AppConfigProvider(PreferencesStore &store, QObject *parent = nullptr);
    const QString &appName() const { return m_appName; }
    // Finishes when the stored value has been read (tests and the root wait on it).
    QCoro::Task<void> loaded();

signals:
    void changed();
    void loadFinished();

private:
    QCoro::Task<void> load();

    PreferencesStore &m_store;
    QString m_appName = QStringLiteral("Veltaro");
    bool m_loaded = false;
    bool m_setByUser = false;
};
