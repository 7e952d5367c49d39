#include "pages/info_form_page/china_regions.h"

#include "utils/json_read.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace {

const QString kCityDistricts = QStringLiteral("市辖区");
const QString kCatchAll = QStringLiteral("其他");

QStringList districtNames(const Json *list)
{
    QStringList names;
    if (!list || !list->is_array())
        return names;
    for (const Json &item : *list) {
        if (!item.is_object())
            continue;
        QString name = json_read::text(item, "n");
        if (!name.isEmpty() && name != kCityDistricts)
            names.append(std::move(name));
    }
    return names;
}

bool hasChildren(const Json &item)
{
    const Json *children = json_read::member(item, "d");
    return children && children->is_array() && !children->empty();
}

// Longest first; names of equal length keep their asset order so matching is repeatable.
QStringList matchOrder(QStringList names, bool skipCatchAll)
{
    if (skipCatchAll)
        names.removeIf([](const QString &name) { return name.startsWith(kCatchAll); });
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return names;
}

std::optional<ChinaRegions> readAndParse(const QString &path)
{
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return ChinaRegions::parse(file.readAll());
    } catch (...) {
        // Nothing may escape a pool thread; a failed read is a missing asset to the form.
        return std::nullopt;
    }
}

const QStringList kNoNames;

} // namespace

QString ChinaRegions::defaultPath() { return QStringLiteral(":/data/china_regions_level.min.json"); }

std::optional<ChinaRegions> ChinaRegions::parse(const QByteArray &json)
{
    const std::optional<Json> doc = json_read::parse(json);
    if (!doc)
        return std::nullopt;
    ChinaRegions regions;
    if (doc->is_array()) {
        for (const Json &item : *doc) {
            if (!item.is_object())
                continue;
            ChinaRegionProvince province{json_read::text(item, "n"), {}};
            if (province.name.isEmpty())
                continue;
            const Json *children = json_read::member(item, "d");
            if (hasChildren(item)) {
                if (std::any_of(children->begin(), children->end(),
                                [](const Json &child) { return child.is_object() && hasChildren(child); })) {
                    // A later city of the same name replaces the earlier one in its place.
                    QHash<QString, qsizetype> seen;
                    for (const Json &child : *children) {
                        if (!child.is_object())
                            continue;
                        ChinaRegionCity city{json_read::text(child, "n"), districtNames(json_read::member(child, "d"))};
                        if (city.name.isEmpty() || city.name == kCityDistricts)
                            continue;
                        if (const auto it = seen.constFind(city.name); it != seen.constEnd()) {
                            province.cities[*it] = std::move(city);
                        } else {
                            seen.insert(city.name, province.cities.size());
                            province.cities.append(std::move(city));
                        }
                    }
                } else {
                    // Municipalities list their districts directly.
                    province.cities.append({province.name, districtNames(children)});
                }
            }
            regions.addProvince(std::move(province));
        }
    }
    regions.buildIndexes();
    return regions;
}

QCoro::Task<std::optional<ChinaRegions>> ChinaRegions::load(QString path)
{
    auto promise = std::make_shared<QPromise<std::optional<ChinaRegions>>>();
    QFuture<std::optional<ChinaRegions>> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path = std::move(path)] {
        promise->addResult(readAndParse(path));
        promise->finish();
    });
    co_return co_await qCoro(future).waitForFinished();
}

void ChinaRegions::addProvince(ChinaRegionProvince province)
{
    if (const auto it = m_provinceIndex.constFind(province.name); it != m_provinceIndex.constEnd()) {
        m_provinces[*it] = std::move(province);
        return;
    }
    m_provinceIndex.insert(province.name, m_provinces.size());
    m_provinces.append(std::move(province));
}

void ChinaRegions::buildIndexes()
{
    m_provinceMatchOrder = matchOrder(provinceOptions(), false);
    m_cityIndex.clear();
    m_cityMatchOrder.clear();
    m_districtMatchOrder.clear();
    for (const ChinaRegionProvince &province : std::as_const(m_provinces)) {
        QHash<QString, qsizetype> cities;
        QStringList cityNames;
        QList<QStringList> districts;
        for (qsizetype i = 0; i < province.cities.size(); ++i) {
            const ChinaRegionCity &city = province.cities.at(i);
            cities.insert(city.name, i);
            cityNames.append(city.name);
            districts.append(matchOrder(city.districts, true));
        }
        m_cityIndex.append(std::move(cities));
        m_cityMatchOrder.append(matchOrder(std::move(cityNames), true));
        m_districtMatchOrder.append(std::move(districts));
    }
}

bool ChinaRegions::isEmpty() const { return m_provinces.isEmpty(); }

const QList<ChinaRegionProvince> &ChinaRegions::provinces() const { return m_provinces; }

QStringList ChinaRegions::provinceOptions() const
{
    QStringList names;
    names.reserve(m_provinces.size());
    for (const ChinaRegionProvince &province : m_provinces)
        names.append(province.name);
    return names;
}

QStringList ChinaRegions::cityOptions(const QString &province) const
{
    QStringList names;
    if (const ChinaRegionProvince *found = findProvince(province)) {
        names.reserve(found->cities.size());
        for (const ChinaRegionCity &city : found->cities)
            names.append(city.name);
    }
    return names;
}

QStringList ChinaRegions::districtOptions(const QString &province, const QString &city) const
{
    const ChinaRegionCity *found = findCity(province, city);
    return found ? found->districts : QStringList();
}

const ChinaRegionProvince *ChinaRegions::findProvince(const QString &name) const
{
    const auto it = m_provinceIndex.constFind(name);
    return it == m_provinceIndex.constEnd() ? nullptr : &m_provinces.at(*it);
}

const ChinaRegionCity *ChinaRegions::findCity(const QString &province, const QString &city) const
{
    const auto p = m_provinceIndex.constFind(province);
    if (p == m_provinceIndex.constEnd())
        return nullptr;
    const QHash<QString, qsizetype> &cities = m_cityIndex.at(*p);
    const auto c = cities.constFind(city);
    return c == cities.constEnd() ? nullptr : &m_provinces.at(*p).cities.at(*c);
}

const QStringList &ChinaRegions::provinceMatchOrder() const { return m_provinceMatchOrder; }

const QStringList &ChinaRegions::cityMatchOrder(const QString &province) const
{
    const auto p = m_provinceIndex.constFind(province);
    return p == m_provinceIndex.constEnd() ? kNoNames : m_cityMatchOrder.at(*p);
}

const QStringList &ChinaRegions::districtMatchOrder(const QString &province, const QString &city) const
{
    const auto p = m_provinceIndex.constFind(province);
    if (p == m_provinceIndex.constEnd())
        return kNoNames;
    const QHash<QString, qsizetype> &cities = m_cityIndex.at(*p);
    const auto c = cities.constFind(city);
    return c == cities.constEnd() ? kNoNames : m_districtMatchOrder.at(*p).at(*c);
}
