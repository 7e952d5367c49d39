#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QLocale>
#include <QObject>
#include <QString>

class PreferencesStore;

// The UI language: "zh" or "en".
class LocaleProvider : public QObject {
    Q_OBJECT
public:
    explicit LocaleProvider(PreferencesStore &store, QObject *parent = nullptr);
    const QString &currentLanguageCode() const { return m_languageCode; }
    QLocale locale() const { return QLocale(m_languageCode); }
    // Sets the language, stores its code, then tells listeners.
    QCoro::Task<void> setLocale(QString languageCode);
    QCoro::Task<void> loaded();

signals:
    void changed();
    void loadFinished();

private:
    QCoro::Task<void> load();

    PreferencesStore &m_store;
    QString m_languageCode = QStringLiteral("zh");
    bool m_loaded = false;
    bool m_setByUser = false;
};
