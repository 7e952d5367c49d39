/*
 * Splits a one-line Chinese address into province, city, district and detail, and joins such parts
 * again. The search goes from the top level down: each match narrows the names tried for the next
 * level, and its place in the text is closed to the levels below. The region names found are then
 * cut from the front of the address, and what is left becomes the detail. Without a province the
 * city and district stay empty.
 */
#include "pages/info_form_page/registered_address.h"

#include "pages/info_form_page/china_regions.h"

#include <QStringList>

#include <algorithm>
#include <initializer_list>
#include <optional>

namespace {

const QString kProvinceSuffix = QStringLiteral("省");
const QString kCitySuffix = QStringLiteral("市");
const QString kSuzhouPark = QStringLiteral("苏州工业园区");
const QString kSuzhouParkAlias = QStringLiteral("苏州片区");
const QString kFreeTradeZone = QStringLiteral("自由贸易试验区");

// A half-open range of positions in the address: `start` is included, `end` is not.
struct Span {
    qsizetype start = 0;
    qsizetype end = 0;
};

// "江苏省" without "省" is "江苏"; a name that does not end in the suffix comes back unchanged.
QString withoutSuffix(const QString &name, const QString &suffix)
{
    return name.endsWith(suffix) ? name.chopped(suffix.size()) : name;
}

// Where `needle` first occurs outside the names already found for the levels above: "吉林省长春市"
// holds "吉林", but that is the province talking, not the city 吉林市.
std::optional<Span> firstFreeOccurrence(const QString &text, const QString &needle, std::initializer_list<Span> taken)
{
    if (needle.isEmpty())
        return std::nullopt;
    for (qsizetype from = 0;;) {
        const qsizetype at = text.indexOf(needle, from);
        if (at < 0)
            return std::nullopt;
        const Span span{at, at + needle.size()};
        // Only an occurrence lying wholly within a taken span is skipped; one that merely overlaps
        // it still counts.
        const bool inside = std::any_of(taken.begin(), taken.end(), [&](const Span &t) {
            return span.start >= t.start && span.end <= t.end;
        });
        if (!inside)
            return span;
        // Moves on by one character, not by the length of the needle, so overlapping occurrences
        // are seen too.
        from = at + 1;
    }
}

// `name` is the full listed name even when the text holds a shorter form or the alias; `span`
// covers what the text really holds.
struct Match {
    QString name;
    Span span;
};

// `names` come longest first, so keeping only strictly earlier starts leaves the longest name
// among those that start earliest.
std::optional<Match> earliestMatch(const QString &text, const QStringList &names, const QString &suffix,
                                   std::initializer_list<Span> taken)
{
    std::optional<Match> best;
    for (const QString &name : names) {
        std::optional<Span> found = firstFreeOccurrence(text, name, taken);
        QStringList alternatives;
        if (!suffix.isEmpty() && name.endsWith(suffix))
            alternatives.append(name.chopped(suffix.size()));
        if (name == kSuzhouPark)
            alternatives.append(kSuzhouParkAlias);
        for (const QString &alternative : std::as_const(alternatives)) {
            const std::optional<Span> other = firstFreeOccurrence(text, alternative, taken);
            // On an equal start the full name stays, so its longer span is the one closed to lower
            // levels. In "吉林省长春市" the province covers 0 to 3, not just the "吉林" at 0 to 2.
            if (other && (!found || other->start < found->start))
                found = other;
        }
        if (found && (!best || found->start < best->span.start))
            best = Match{name, *found};
    }
    return best;
}

// Cuts known region names from the front, over and over, until the text starts with something
// else; the same names further back stay. "江苏省南京市鼓楼区中山路1号" loses three names and leaves "中山路1号".
QString stripKnownPrefixes(QString text, const RegisteredAddressParts &found)
{
    const QString province = withoutSuffix(found.province, kProvinceSuffix);
    QStringList candidates;
    // The free trade zone may be written with the short or the full province name, and with ASCII,
    // full-width or no brackets.
    for (const QString &name : {province, found.province}) {
        candidates << QStringLiteral("中国(") + name + QStringLiteral(")自由贸易试验区")
                   << QStringLiteral("中国（") + name + QStringLiteral("）自由贸易试验区")
                   << QStringLiteral("中国") + name + kFreeTradeZone;
    }
    candidates << kFreeTradeZone;
    if (found.district == kSuzhouPark)
        candidates << kSuzhouParkAlias;
    candidates << found.district << found.city << withoutSuffix(found.city, kCitySuffix) << found.province
               << province;
    // Every text starts with the empty string, so an empty candidate would cut nothing and keep
    // the loop below running forever.
    candidates.removeAll(QString());
    // Longest first, so "江苏省" is tried before "江苏", which would leave a stray "省" behind.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });

    for (bool cut = true; cut && !text.isEmpty();) {
        cut = false;
        for (const QString &candidate : std::as_const(candidates)) {
            if (!text.startsWith(candidate))
                continue;
            qsizetype next = candidate.size();
            while (next < text.size() && text.at(next).isSpace())
                ++next;
            text.remove(0, next);
            cut = true;
            break;
        }
    }
    return text.trimmed();
}

} // namespace

RegisteredAddressParts splitRegisteredAddress(const QString &text, const ChinaRegions &regions)
{
    const QString address = text.trimmed();
    RegisteredAddressParts parts;
    if (address.isEmpty())
        return parts;

    if (const auto province = earliestMatch(address, regions.provinceMatchOrder(), kProvinceSuffix, {})) {
        parts.province = province->name;
        const auto city =
            earliestMatch(address, regions.cityMatchOrder(parts.province), kCitySuffix, {province->span});
        std::optional<Span> citySpan;
        if (city) {
            parts.city = city->name;
            citySpan = city->span;
        } else if (const QStringList cities = regions.cityOptions(parts.province); cities.size() == 1) {
            parts.city = cities.first();
        }
        const QStringList &districts = regions.districtMatchOrder(parts.province, parts.city);
        // Districts are searched without a suffix, so they must appear in full, apart from the one
        // alias.
        const auto district = citySpan ? earliestMatch(address, districts, {}, {province->span, *citySpan})
                                       : earliestMatch(address, districts, {}, {province->span});
        if (district)
            parts.district = district->name;
    }

    parts.detail = stripKnownPrefixes(address, parts);
    return parts;
}

// With 北京市 as both province and city, 朝阳区 and 建国路1号 give "北京市朝阳区建国路1号".
QString composeRegisteredAddress(const RegisteredAddressParts &parts)
{
    const QString province = parts.province.trimmed();
    const QString city = parts.city.trimmed();
    QString full = province;
    if (city != province)
        full += city;
    full += parts.district.trimmed();
    full += parts.detail.trimmed();
    return full;
}

bool isCompleteRegisteredAddress(const RegisteredAddressParts &parts)
{
    return !parts.province.trimmed().isEmpty() && !parts.city.trimmed().isEmpty() &&
           !parts.district.trimmed().isEmpty() && !parts.detail.trimmed().isEmpty();
}
