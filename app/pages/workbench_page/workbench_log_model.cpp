/*
 * Turns agent log entries into display rows for a Qt view and keeps only the newest ones. An
 * appended entry is cleaned by makeRow and waits in the pending list until flush, run by the timer
 * or called directly, moves it into the ring. replaceAll bypasses the pending list and refills the
 * ring inside a model reset. The ring is described by a start slot and a row count, which pushBack
 * and dropFront change and data reads, so those two must run between the model's begin and end
 * calls.
 */
#include "pages/workbench_page/workbench_log_model.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <array>

namespace {

// Lines the agent adds for its own diagnosis; they mean nothing to the merchant.
constexpr std::array<QLatin1StringView, 9> kHiddenLinePrefixes = {
    QLatin1StringView("url:"),           QLatin1StringView("selector:"),      QLatin1StringView("stepcode:"),
    QLatin1StringView("stepname:"),      QLatin1StringView("entryurl:"),      QLatin1StringView("currenturl:"),
    QLatin1StringView("submitselector:"), QLatin1StringView("emailselector:"), QLatin1StringView("passwordselector:"),
};

const QString kNoTime = QStringLiteral("--:--:--");

} // namespace

// A capacity below 1 is raised to 1, so there is room for at least one row.
WorkbenchLogModel::WorkbenchLogModel(QObject *parent, int capacity)
    : QAbstractListModel(parent), m_capacity(std::max(1, capacity))
{
    m_drainTimer.setSingleShot(true);
    m_drainTimer.setInterval(kDrainIntervalMs);
    connect(&m_drainTimer, &QTimer::timeout, this, &WorkbenchLogModel::flush);
}

// A flat list: a valid parent is itself a row and has no children.
int WorkbenchLogModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_count; }

QVariant WorkbenchLogModel::data(const QModelIndex &index, int role) const
{
    // Also protects rowAt, whose modulo would divide by zero on an empty ring.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_count)
        return {};
    const Row &row = rowAt(index.row());
    switch (role) {
    case TimeRole:
        return row.time;
    case LevelRole:
        return int(row.level);
    case BadgeRole:
        return badgeText(row.level);
    case MessageRole:
    case Qt::ToolTipRole:
        return row.message;
    case Qt::DisplayRole:
        // What a screen reader reads for the row.
        return row.time + u' ' + badgeText(row.level) + u' ' + row.message;
    default:
        return {};
    }
}

QHash<int, QByteArray> WorkbenchLogModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(TimeRole, "time");
    names.insert(LevelRole, "level");
    names.insert(BadgeRole, "badge");
    names.insert(MessageRole, "message");
    return names;
}

WorkbenchLogModel::Row WorkbenchLogModel::makeRow(const WorkbenchLogItemModel &entry)
{
    // Entries of one second differ only in their fraction: parse once per second, not per entry.
    QString key = entry.timestamp;
    // Seconds end at index 19, so "2024-05-01T10:20:30.123456Z" becomes "2024-05-01T10:20:30Z".
    // The zone stays in the key because it changes the local time shown.
    if (key.size() > 20 && (key[19] == u'.' || key[19] == u',')) {
        qsizetype end = 20;
        while (end < key.size() && key[end].isDigit())
            ++end;
        key.remove(19, end - 19);
    }
    // The null test matters for the first row: an empty timestamp equals the initial null key, yet
    // its time must still be worked out.
    if (key != m_lastTimestamp || m_lastTime.isNull()) {
        m_lastTimestamp = key;
        const QString time = timeText(key);
        // Different keys can give the same text; keeping the old string lets the rows go on
        // sharing it.
        if (time != m_lastTime)
            m_lastTime = time;
    }
    return Row{m_lastTime, sanitizeLogMessage(entry.message), entry.level};
}

void WorkbenchLogModel::append(const WorkbenchLogItemModel &entry)
{
    // The pending list is held to the capacity too, by dropping its oldest row; flush relies on
    // that bound.
    m_pending.push_back(makeRow(entry));
    if (int(m_pending.size()) > m_capacity)
        m_pending.pop_front();
    // A running timer is not restarted, otherwise a steady stream of entries would keep postponing
    // the drain.
    if (!m_drainTimer.isActive())
        m_drainTimer.start();
}

void WorkbenchLogModel::append(const QList<WorkbenchLogItemModel> &entries)
{
    // Entries that would be dropped in the same drain anyway are not even cleaned.
    const qsizetype skip = std::max<qsizetype>(0, entries.size() - m_capacity);
    for (qsizetype i = skip; i < entries.size(); ++i) {
        m_pending.push_back(makeRow(entries[i]));
        if (int(m_pending.size()) > m_capacity)
            m_pending.pop_front();
    }
    if (!m_pending.empty() && !m_drainTimer.isActive())
        m_drainTimer.start();
}

void WorkbenchLogModel::replaceAll(const QList<WorkbenchLogItemModel> &entries)
{
    beginResetModel();
    resetStorage();
    // Only the newest entries are converted: 150000 entries at a capacity of 100000 skip the first
    // 50000.
    const qsizetype skip = std::max<qsizetype>(0, entries.size() - m_capacity);
    m_ring.reserve(size_t(entries.size() - skip));
    for (qsizetype i = skip; i < entries.size(); ++i)
        pushBack(makeRow(entries[i]));
    endResetModel();
}

void WorkbenchLogModel::clear()
{
    beginResetModel();
    resetStorage();
    endResetModel();
}

// Leaves the ring empty with its start at slot 0, as pushBack needs to fill it in order. Callers
// wrap it in a model reset, since the rows vanish without a removal signal.
void WorkbenchLogModel::resetStorage()
{
    m_drainTimer.stop();
    m_pending.clear();
    m_ring.clear();
    m_ring.shrink_to_fit();
    m_start = 0;
    m_count = 0;
}

void WorkbenchLogModel::flush()
{
    m_drainTimer.stop();
    if (m_pending.empty())
        return;
    const int incoming = int(m_pending.size()); // never above the capacity
    // With capacity 100, 95 rows and 10 pending, 5 rows go and 90 remain, so the new block becomes
    // rows 90 to 99. As incoming never exceeds the capacity, overflow never exceeds m_count.
    const int overflow = std::max(0, m_count + incoming - m_capacity);
    if (overflow > 0) {
        beginRemoveRows({}, 0, overflow - 1);
        dropFront(overflow);
        endRemoveRows();
    }
    beginInsertRows({}, m_count, m_count + incoming - 1);
    for (Row &row : m_pending)
        pushBack(std::move(row));
    // Cleared before endInsertRows, because a slot run by that signal may append, and clearing
    // afterwards would lose its entry.
    m_pending.clear();
    endInsertRows();
}

void WorkbenchLogModel::pushBack(Row &&row)
{
    // Slots emptied by dropFront are reused first: with 5 slots, start 3 and 2 rows, the next row
    // goes to slot (3 + 2) % 5 = 0.
    if (size_t(m_count) < m_ring.size()) {
        m_ring[(m_start + size_t(m_count)) % m_ring.size()] = std::move(row);
    } else {
        // Growing: straighten the ring first so the new slot is its end.
        if (m_start != 0) {
            // Reached when a ring still below the capacity has wrapped. With capacity 100 and 95
            // slots, dropping 5 rows and adding 10 refills slots 0 to 4, then needs new slots
            // while the oldest row sits in slot 5.
            std::rotate(m_ring.begin(), m_ring.begin() + ptrdiff_t(m_start), m_ring.end());
            m_start = 0;
        }
        // Room doubles from 1024 but is capped at the capacity, so at the default the step after
        // 65536 is 100000, not 131072.
        if (m_ring.size() == m_ring.capacity())
            m_ring.reserve(std::min(size_t(m_capacity), std::max<size_t>(1024, m_ring.size() * 2)));
        m_ring.push_back(std::move(row));
    }
    ++m_count;
}

void WorkbenchLogModel::dropFront(int count)
{
    // Overwriting with an empty row releases its strings now; the slot itself stays for pushBack.
    // The count must not exceed m_count.
    for (int i = 0; i < count; ++i)
        m_ring[(m_start + size_t(i)) % m_ring.size()] = Row{};
    m_start = (m_start + size_t(count)) % m_ring.size();
    m_count -= count;
}

// Drops the diagnostic lines and trailing spaces but keeps the indentation of inner lines. The
// closing trim removes blank lines at both ends, and a message of hidden lines alone becomes
// empty.
QString WorkbenchLogModel::sanitizeLogMessage(const QString &message)
{
    QString out;
    out.reserve(message.size());
    bool first = true;
    for (QStringView line : QStringView(message).split(u'\n')) {
        qsizetype end = line.size();
        while (end > 0 && line[end - 1].isSpace())
            --end;
        line = line.first(end);
        qsizetype begin = 0;
        while (begin < line.size() && line[begin].isSpace())
            ++begin;
        // Only the match ignores indentation: "  StepCode: x" is hidden, while a kept line is
        // copied with its leading spaces.
        const QStringView lead = line.sliced(begin);
        const bool hidden = std::any_of(kHiddenLinePrefixes.begin(), kHiddenLinePrefixes.end(),
                                        [lead](QLatin1StringView prefix) {
                                            return lead.startsWith(prefix, Qt::CaseInsensitive);
                                        });
        if (hidden)
            continue;
        if (!first)
            out += u'\n';
        out += line;
        first = false;
    }
    return out.trimmed();
}

QString WorkbenchLogModel::timeText(const QString &timestamp)
{
    // Date, optional time with optional seconds and fraction, optional zone; "T", "t" or a space
    // between date and time. Any number of fraction digits (the agent writes microseconds).
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*([Zz]|[+-]\d{2}(?::?\d{2})?)?$)"));
    const QRegularExpressionMatch match = pattern.match(timestamp.trimmed());
    if (!match.hasMatch())
        return kNoTime;
    const QDate date(match.capturedView(1).toInt(), match.capturedView(2).toInt(), match.capturedView(3).toInt());
    // Groups that did not match read as 0, so a date alone means midnight.
    const QTime time(match.capturedView(4).toInt(), match.capturedView(5).toInt(), match.capturedView(6).toInt());
    // The pattern checks digits only; month 13 or hour 25 is rejected here.
    if (!date.isValid() || !time.isValid())
        return kNoTime;
    const QStringView zone = match.capturedView(8);
    QDateTime moment;
    // A timestamp without a zone is taken as local time already.
    if (zone.isEmpty()) {
        moment = QDateTime(date, time, Qt::LocalTime);
    } else if (zone.compare(u"z", Qt::CaseInsensitive) == 0) {
        moment = QDateTime(date, time, Qt::UTC);
    } else {
        const int sign = zone.front() == u'-' ? -1 : 1;
        const int hours = zone.sliced(1, 2).toInt();
        const QStringView rest = zone.sliced(3);
        // Taking the last two characters handles "+0530" and "+05:30" alike, and "+05" gives 0
        // minutes. "-03:30" becomes -(3 * 3600 + 30 * 60) = -12600 seconds.
        const int minutes = rest.isEmpty() ? 0 : rest.right(2).toInt();
        if (hours > 23 || minutes > 59)
            return kNoTime;
        moment = QDateTime(date, time, Qt::OffsetFromUTC, sign * (hours * 3600 + minutes * 60));
    }
    if (!moment.isValid())
        return kNoTime;
    return moment.toLocalTime().time().toString(QStringLiteral("HH:mm:ss"));
}

QString WorkbenchLogModel::badgeText(WorkbenchLogLevel level)
{
    // Static strings let all rows share the same text instead of building it on each paint.
    static const QString info = QStringLiteral("INFO");
    static const QString step = QStringLiteral("STEP");
    static const QString warn = QStringLiteral("WARN");
    static const QString error = QStringLiteral("ERROR");
    switch (level) {
    case WorkbenchLogLevel::step:
        return step;
    case WorkbenchLogLevel::warn:
        return warn;
    case WorkbenchLogLevel::error:
        return error;
    case WorkbenchLogLevel::info:
        break;
    }
    return info;
}
