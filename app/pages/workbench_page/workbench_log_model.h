#pragma once

#include "models/workbench_log_item_model.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QTimer>

#include <deque>
#include <vector>

// The rows of a session's log, oldest first. Producers may append thousands of entries a second:
// appends wait in a pending list that a one-shot timer drains about once a frame, so a drain
// costs the view at most one removal (the overflow) and one insertion (the block). Rows live in
// a ring buffer; past the capacity the oldest are dropped. Each row is cleaned and its time
// formatted once, when it arrives.
class WorkbenchLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        TimeRole = Qt::UserRole + 1, // "HH:mm:ss" or "--:--:--"
        LevelRole,                   // int of WorkbenchLogLevel
        BadgeRole,                   // "INFO", "STEP", "WARN" or "ERROR"
        MessageRole,                 // the cleaned message, possibly several lines
    };

    static constexpr int kDefaultCapacity = 100000;
    static constexpr int kDrainIntervalMs = 16;

    explicit WorkbenchLogModel(QObject *parent = nullptr, int capacity = kDefaultCapacity);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void append(const WorkbenchLogItemModel &entry);
    void append(const QList<WorkbenchLogItemModel> &entries);
    // Drops the rows and anything pending, then shows `entries` (their newest `capacity()`).
    void replaceAll(const QList<WorkbenchLogItemModel> &entries);
    void clear();
    // Drains the pending entries now instead of on the timer.
    void flush();

    int capacity() const { return m_capacity; }
    int pendingCount() const { return int(m_pending.size()); }

    static QString sanitizeLogMessage(const QString &message);
    // The local wall-clock time of an ISO-8601 timestamp, or "--:--:--".
    static QString timeText(const QString &timestamp);
    static QString badgeText(WorkbenchLogLevel level);

private:
    struct Row {
        QString time;
        QString message;
        WorkbenchLogLevel level = WorkbenchLogLevel::info;
    };

    Row makeRow(const WorkbenchLogItemModel &entry);
    const Row &rowAt(int row) const { return m_ring[(m_start + size_t(row)) % m_ring.size()]; }
    void pushBack(Row &&row);
    void dropFront(int count);
    void resetStorage();

    int m_capacity;
    std::vector<Row> m_ring;
    size_t m_start = 0; // slot of the oldest row
    int m_count = 0;
    std::deque<Row> m_pending;
    QTimer m_drainTimer;
    // Rows of the same second share one time string.
    QString m_lastTimestamp; // without its fraction
    QString m_lastTime;
};
