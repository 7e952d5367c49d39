#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

struct ChinaRegionCity {
    QString name;
    QStringList districts;
};

struct ChinaRegionProvince {
    QString name;
    QList<ChinaRegionCity> cities;
};

// The province → city → district lists behind the registered-address drop-downs, read from the
// asset the app carries. Built once, then only read.
class ChinaRegions {
public:
    static QString defaultPath();
    // None when the bytes are not JSON (a damaged file). JSON that is not a list gives empty data.
    static std::optional<ChinaRegions> parse(const QByteArray &json);
    // Reads and parses on a worker thread; none when the file is missing, unreadable or damaged.
    static QCoro::Task<std::optional<ChinaRegions>> load(QString path);

    bool isEmpty() const;
    const QList<ChinaRegionProvince> &provinces() const;

    // In asset order.
    QStringList provinceOptions() const;
    // Empty for a province (or city) the data lacks.
    QStringList cityOptions(const QString &province) const;
    QStringList districtOptions(const QString &province, const QString &city) const;

    const ChinaRegionProvince *findProvince(const QString &name) const;
    const ChinaRegionCity *findCity(const QString &province, const QString &city) const;

    // The names an address is matched against, longest first (asset order among equal lengths).
    // Cities and districts whose names begin with "其他" are catch-alls and left out.
    const QStringList &provinceMatchOrder() const;
    const QStringList &cityMatchOrder(const QString &province) const;
    const QStringList &districtMatchOrder(const QString &province, const QString &city) const;

private:
    void addProvince(ChinaRegionProvince province);
    void buildIndexes();

    QList<ChinaRegionProvince> m_provinces;
    QHash<QString, qsizetype> m_provinceIndex;
    // Per province, in the order of m_provinces.
    QList<QHash<QString, qsizetype>> m_cityIndex;
    QStringList m_provinceMatchOrder;
    QList<QStringList> m_cityMatchOrder;
    // Per province, then per city.
    QList<QList<QStringList>> m_districtMatchOrder;
};
