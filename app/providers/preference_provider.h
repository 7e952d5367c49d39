#pragma once

#include "utils/json_read.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

class PreferencesStore;

// A settings holder backed by one key of the preferences store: it starts with its default,
// reads the stored value in the background and tells listeners after every change.
class PreferenceProvider : public QObject {
    Q_OBJECT
public:
    // Finishes when the stored value has been read (tests and the root wait on it).
    QCoro::Task<void> loaded();

signals:
    void changed();
    void loadFinished();

protected:
    PreferenceProvider(PreferencesStore &store, QString key, QObject *parent);
    // Called by the subclass's constructor once its default is in place.
    void startLoading();
    // The stored value; not called when the user chose a value while loading.
    virtual void applyStored(const Json &value) = 0;
    // Stores a value the user chose, then notifies.
    QCoro::Task<void> storeChoice(Json value);

private:
    QCoro::Task<void> load();

    PreferencesStore &m_store;
    QString m_key;
    bool m_loaded = false;
    bool m_setByUser = false;
};
