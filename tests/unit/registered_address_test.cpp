/*
 * Tests the split of a one-line Chinese address into province, city, district and detail, the
 * joining of those parts, and the region data both rest on. A small fixture drives the
 * rule-by-rule cases, while the shipped asset is checked for its shape and with realistic
 * addresses. Both data sets are read once, on first use, and shared by the tests that need them.
 * expectSplits runs each address through the split and then joins the result again, so one table
 * row covers both directions.
 */
#include "pages/info_form_page/china_regions.h"
#include "pages/info_form_page/registered_address.h"
#include "support/test_helpers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// GoogleTest finds this printer by argument-dependent lookup, so it stands outside the unnamed
// namespace; a failed comparison then shows readable parts, with bars that make an empty one
// visible.
void PrintTo(const RegisteredAddressParts &parts, std::ostream *out)
{
    *out << '{' << parts.province.toStdString() << " | " << parts.city.toStdString() << " | "
         << parts.district.toStdString() << " | " << parts.detail.toStdString() << '}';
}

namespace {

std::string str(const QString &text) { return text.toStdString(); }

std::vector<std::string> strs(const QStringList &list)
{
    std::vector<std::string> out;
    for (const QString &item : list)
        out.push_back(item.toStdString());
    return out;
}

// Parsed on the first call and kept for the whole run. If the initialiser throws, the static stays
// uninitialised, the calling test fails with the message, and the next call tries again.
const ChinaRegions &fixtureRegions()
{
    static const ChinaRegions regions = [] {
        auto parsed = ChinaRegions::parse(readAll(QStringLiteral(VELTARO_TESTDATA_DIR "/regions/regions.json")));
        if (!parsed)
            throw std::runtime_error("region fixture is not JSON");
        return *parsed;
    }();
    return regions;
}

// Goes through the asynchronous load and the default path, so tests using it also depend on the
// asset being present in the test binary.
const ChinaRegions &shippedRegions()
{
    static const ChinaRegions regions = [] {
        auto loaded = runTask(ChinaRegions::load(ChinaRegions::defaultPath()));
        if (!loaded)
            throw std::runtime_error("shipped region asset did not load");
        return *loaded;
    }();
    return regions;
}

// One row: parts is the expected split of text, and full is what those parts join to. full can
// differ from text, since cut prefixes, short names and white space do not come back.
struct SplitCase {
    const char *label;
    const char *text;
    RegisteredAddressParts parts;
    const char *full;
};

void expectSplits(const ChinaRegions &regions, std::initializer_list<SplitCase> cases)
{
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.label);
        const RegisteredAddressParts parts = splitRegisteredAddress(QString::fromUtf8(c.text), regions);
        EXPECT_EQ(parts, c.parts);
        // Joins the parts the split really gave, not the expected ones, so a wrong split usually
        // shows up twice.
        EXPECT_EQ(str(composeRegisteredAddress(parts)), c.full);
    }
}

} // namespace

// Expected results follow the data's full names, not the spelling in the address: 广东深圳南山区 gives
// 广东省, 深圳市, 南山区. When a level is not found, it stays empty and the remaining text lands in the
// detail, so 广东省某县某路1号 keeps 某县某路1号 and loses nothing. White space is dropped around the cuts but
// kept inside the detail, as in "科技园 1号".
TEST(RegisteredAddressSplit, FindsTheRegionsAndCutsThemFromTheDetail)
{
    expectSplits(fixtureRegions(), {
        {"plain address", "广东省深圳市南山区科技园1号",
         {"广东省", "深圳市", "南山区", "科技园1号"}, "广东省深圳市南山区科技园1号"},
        {"free-trade-zone prefix formed with the short province name",
         "广东省广州市南沙区中国（广东）自由贸易试验区南沙街1号",
         {"广东省", "广州市", "南沙区", "南沙街1号"}, "广东省广州市南沙区南沙街1号"},
        {"half-width brackets and a space after the prefix",
         "广东省广州市南沙区中国(广东)自由贸易试验区 南沙街1号",
         {"广东省", "广州市", "南沙区", "南沙街1号"}, "广东省广州市南沙区南沙街1号"},
        {"municipality: its name is not dropped before the prefix, so the prefix stays",
         "上海市浦东新区中国（上海）自由贸易试验区张江路1号",
         {"上海市", "上海市", "浦东新区", "中国（上海）自由贸易试验区张江路1号"},
         "上海市浦东新区中国（上海）自由贸易试验区张江路1号"},
        {"municipality written once", "北京市朝阳区建国路1号",
         {"北京市", "北京市", "朝阳区", "建国路1号"}, "北京市朝阳区建国路1号"},
        {"names without 省 and 市", "广东深圳南山区科技园1号",
         {"广东省", "深圳市", "南山区", "科技园1号"}, "广东省深圳市南山区科技园1号"},
        {"white space after each cut, ideographic space included", "  广东省\u3000深圳市 南山区\t科技园 1号 ",
         {"广东省", "深圳市", "南山区", "科技园 1号"}, "广东省深圳市南山区科技园 1号"},
        {"苏州片区 names the industrial park", "江苏省苏州市中国（江苏）自由贸易试验区苏州片区星湖街1号",
         {"江苏省", "苏州市", "苏州工业园区", "星湖街1号"}, "江苏省苏州市苏州工业园区星湖街1号"},
        {"catch-all city names are never matched", "江苏省其他地区某路1号",
         {"江苏省", "", "", "其他地区某路1号"}, "江苏省其他地区某路1号"},
        {"no city named, several to choose from", "广东省某县某路1号",
         {"广东省", "", "", "某县某路1号"}, "广东省某县某路1号"},
        {"province without cities", "海南省海口市龙华路1号",
         {"海南省", "", "", "海口市龙华路1号"}, "海南省海口市龙华路1号"},
        {"no province: everything is the detail", "深圳市南山区科技园1号",
         {"", "", "", "深圳市南山区科技园1号"}, "深圳市南山区科技园1号"},
        {"empty", "", {}, ""},
        {"blank", " \u3000\t", {}, ""},
    });
}

// Guards against choosing a region by data order or name length alone. In 广东省深圳市南山区吉林路1号 the short
// form 吉林 also matches a province, yet the one written first must win and 吉林路1号 must stay whole in
// the detail.
TEST(RegisteredAddressSplit, ANameFurtherOnDoesNotOutrankTheOneWrittenFirst)
{
    expectSplits(fixtureRegions(), {
        // 吉林省 comes first in the data and is as long as 广东省.
        {"province named in the street", "广东省深圳市南山区吉林路1号",
         {"广东省", "深圳市", "南山区", "吉林路1号"}, "广东省深圳市南山区吉林路1号"},
        {"city named in the street", "广东省深圳市南山区广州街1号",
         {"广东省", "深圳市", "南山区", "广州街1号"}, "广东省深圳市南山区广州街1号"},
        {"district named in the street", "北京市海淀区朝阳区政府对面",
         {"北京市", "北京市", "海淀区", "朝阳区政府对面"}, "北京市海淀区朝阳区政府对面"},
        // "吉林" inside the province's own name is not the city 吉林市.
        {"city that shares the province's name, other city", "吉林省长春市朝阳区人民大街1号",
         {"吉林省", "长春市", "朝阳区", "人民大街1号"}, "吉林省长春市朝阳区人民大街1号"},
        {"city that shares the province's name", "吉林省吉林市船营区北京路1号",
         {"吉林省", "吉林市", "船营区", "北京路1号"}, "吉林省吉林市船营区北京路1号"},
        {"city that shares the province's name, province left out", "吉林市船营区北京路1号",
         {"吉林省", "吉林市", "船营区", "北京路1号"}, "吉林省吉林市船营区北京路1号"},
    });
}

// Parts are trimmed before they are compared and joined: "上海市" and " 上海市 " count as the same name,
// so it is written once. An address is complete only when no part is blank; a detail made of an
// ordinary and an ideographic space therefore counts as missing, although the other three still
// join.
TEST(RegisteredAddressCompose, JoinsTrimmedPartsAndWritesAMunicipalityOnce)
{
    struct Case {
        RegisteredAddressParts parts;
        const char *full;
        bool complete;
    } cases[] = {
        {{" 广东省 ", "深圳市\u3000", " 南山区", "科技园1号 "}, "广东省深圳市南山区科技园1号", true},
        {{"上海市", " 上海市 ", "黄浦区", "外滩1号"}, "上海市黄浦区外滩1号", true},
        {{"广东省", "", "南山区", "科技园1号"}, "广东省南山区科技园1号", false},
        {{"", "", "", "科技园1号"}, "科技园1号", false},
        {{"广东省", "深圳市", "南山区", " \u3000"}, "广东省深圳市南山区", false},
        {{}, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.full);
        EXPECT_EQ(str(composeRegisteredAddress(c.parts)), c.full);
        EXPECT_EQ(isCompleteRegisteredAddress(c.parts), c.complete);
    }
}

// Separates two outcomes a caller can tell apart: an unset optional for bytes that are not valid
// JSON, and a set but empty ChinaRegions for valid JSON whose top level is not an array.
TEST(ChinaRegionsParse, DamagedBytesGiveNothingAndOtherJsonGivesEmptyData)
{
    for (const char *damaged : {"", "[{\"n\": \"广东省\"", "省市区", "[1,]"}) {
        SCOPED_TRACE(damaged);
        EXPECT_FALSE(ChinaRegions::parse(damaged));
    }
    for (const char *notAList : {"{\"n\": \"广东省\", \"d\": []}", "\"广东省\"", "42", "null"}) {
        SCOPED_TRACE(notAList);
        const auto regions = ChinaRegions::parse(notAList);
        // Stops the test here if nothing was returned, because the next lines dereference the
        // optional.
        ASSERT_TRUE(regions);
        EXPECT_TRUE(regions->isEmpty());
        EXPECT_TRUE(regions->provinceOptions().isEmpty());
    }
}

// Mixes good entries with malformed ones to show that a bad entry is skipped alone, without
// spoiling its neighbours. A skipped parent takes its children along: 不该出现区 sits under the
// placeholder 市辖区 and never appears, nor does 无名市 under the unnamed province. Names are trimmed,
// so " 广东省 " is looked up as 广东省.
TEST(ChinaRegionsParse, ReadsThreeAndTwoLevelProvincesInAssetOrder)
{
    const auto regions = ChinaRegions::parse(R"([
        {"n": " 广东省 ", "d": [
            {"n": "市辖区", "d": [{"n": "不该出现区"}]},
            {"n": "深圳市", "d": [{"n": "南山区"}, {"n": "市辖区"}, {"n": "  "}, "福田区", {"n": 12}, {"n": "福田区"}]},
            {"n": "", "d": [{"n": "无名区"}]},
            {"n": "东莞市", "d": []},
            {"n": "中山市", "d": "石岐街道"},
            "佛山市"
        ]},
        {"n": "北京市", "d": [{"n": "朝阳区", "d": []}, {"n": "市辖区"}, {"n": "海淀区"}]},
        {"n": "海南省", "d": []},
        {"n": "澳门"},
        {"n": "", "d": [{"n": "无名市", "d": [{"n": "无名区"}]}]},
        {"d": []},
        "湖南省",
        {"n": "甘肃省", "d": [{"n": "兰州市", "d": [{"n": "城关区"}]}]}
    ])");
    ASSERT_TRUE(regions);
    EXPECT_EQ(strs(regions->provinceOptions()),
              (std::vector<std::string>{"广东省", "北京市", "海南省", "澳门", "甘肃省"}));
    // One city with districts makes the level a city level; cities without any keep their place.
    EXPECT_EQ(strs(regions->cityOptions(QStringLiteral("广东省"))),
              (std::vector<std::string>{"深圳市", "东莞市", "中山市"}));
    // The order proves which 福田区 was used: the bare string stands before the number 12 and the
    // object after it, so a result ending in 福田区 comes from the object. The number itself is read
    // as the text "12".
    EXPECT_EQ(strs(regions->districtOptions(QStringLiteral("广东省"), QStringLiteral("深圳市"))),
              (std::vector<std::string>{"南山区", "12", "福田区"}));
    // An empty list and a "d" that is not a list end the same way: the city is kept, with no
    // districts.
    EXPECT_TRUE(regions->districtOptions(QStringLiteral("广东省"), QStringLiteral("东莞市")).isEmpty());
    EXPECT_TRUE(regions->districtOptions(QStringLiteral("广东省"), QStringLiteral("中山市")).isEmpty());
    // Districts listed directly belong to one city named like the province.
    EXPECT_EQ(strs(regions->cityOptions(QStringLiteral("北京市"))), (std::vector<std::string>{"北京市"}));
    EXPECT_EQ(strs(regions->districtOptions(QStringLiteral("北京市"), QStringLiteral("北京市"))),
              (std::vector<std::string>{"朝阳区", "海淀区"}));
    // A province with an empty list and one without "d" are both still offered as provinces; they
    // just have no cities.
    EXPECT_TRUE(regions->cityOptions(QStringLiteral("海南省")).isEmpty());
    EXPECT_TRUE(regions->cityOptions(QStringLiteral("澳门")).isEmpty());
    // Unknown names.
    EXPECT_TRUE(regions->cityOptions(QStringLiteral("湖南省")).isEmpty());
    EXPECT_TRUE(regions->districtOptions(QStringLiteral("广东省"), QStringLiteral("广州市")).isEmpty());
    EXPECT_TRUE(regions->districtOptions(QStringLiteral("湖南省"), QStringLiteral("深圳市")).isEmpty());
}

// Covers a path that does not exist, a file cut off in the middle of its JSON, and a folder given
// as the file. All three give an unset result rather than an exception or empty data.
TEST(ChinaRegionsLoad, GivesNothingForAMissingOrDamagedFile)
{
    QTemporaryDir dir;
    const QString damaged = dir.filePath(QStringLiteral("damaged.json"));
    writeFile(damaged, "[{\"n\": \"广东省\", \"d\": [");
    EXPECT_FALSE(runTask(ChinaRegions::load(dir.filePath(QStringLiteral("missing.json")))));
    EXPECT_FALSE(runTask(ChinaRegions::load(damaged)));
    EXPECT_FALSE(runTask(ChinaRegions::load(dir.path())));

    const auto fixture = runTask(ChinaRegions::load(QStringLiteral(VELTARO_TESTDATA_DIR "/regions/regions.json")));
    ASSERT_TRUE(fixture);
    // Loading from disk must agree with parsing the same bytes directly, down to the order of the
    // provinces.
    EXPECT_EQ(fixture->provinceOptions(), fixtureRegions().provinceOptions());
}

TEST(ChinaRegionsAsset, IsBuiltIntoTheApp)
{
    QFile file(ChinaRegions::defaultPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Pins the compact form without spaces and 北京市 as the first entry, so reformatting or
    // reordering the asset fails here.
    EXPECT_TRUE(file.readAll().startsWith("[{\"n\":\"北京市\""));
}

// An address form needs a choice at each level, so no province may lack cities and no city may
// lack districts. Administrative grouping labels such as 市辖区 must not be offered as places; for
// districts, even a name merely containing 直辖 is refused.
TEST(ChinaRegionsAsset, EveryCityOffersDistrictsAndNoPlaceholderIsAPlace)
{
    const ChinaRegions &regions = shippedRegions();
    EXPECT_EQ(regions.provinces().size(), 31);
    const QStringList placeholders{QStringLiteral("市辖区"), QStringLiteral("县"), QStringLiteral("省直辖县级行政区划"),
                                   QStringLiteral("自治区直辖县级行政区划")};
    qsizetype cities = 0;
    for (const ChinaRegionProvince &province : regions.provinces()) {
        SCOPED_TRACE(str(province.name));
        EXPECT_FALSE(province.cities.isEmpty());
        cities += province.cities.size();
        for (const ChinaRegionCity &city : province.cities) {
            SCOPED_TRACE(str(city.name));
            EXPECT_FALSE(placeholders.contains(city.name));
            EXPECT_FALSE(city.districts.isEmpty());
            for (const QString &district : city.districts)
                EXPECT_FALSE(district.contains(QStringLiteral("直辖")) || placeholders.contains(district))
                    << str(district);
        }
    }
    // A lower bound rather than an exact count, so it catches a large loss of cities without
    // pinning the number.
    EXPECT_GT(cities, 330);

    // Cities without districts carry their towns; county-level units directly under a province are cities.
    const struct {
        const char *province, *city, *district;
    } places[] = {
        {"广东省", "东莞市", "松山湖"},   {"广东省", "中山市", "石岐街道"}, {"甘肃省", "嘉峪关市", "雄关街道"},
        {"海南省", "儋州市", "那大镇"},   {"海南省", "琼海市", "嘉积镇"},   {"河南省", "济源市", "沁园街道"},
        {"湖北省", "仙桃市", "沙嘴街道"}, {"北京市", "北京市", "朝阳区"},   {"重庆市", "重庆市", "城口县"},
    };
    for (const auto &place : places) {
        SCOPED_TRACE(place.city);
        EXPECT_TRUE(regions.districtOptions(QString::fromUtf8(place.province), QString::fromUtf8(place.city))
                        .contains(QString::fromUtf8(place.district)));
    }
    // A municipality has exactly one city, named like itself, which keeps the three-level lookup
    // the same for all provinces.
    EXPECT_EQ(strs(regions.cityOptions(QStringLiteral("上海市"))), (std::vector<std::string>{"上海市"}));
}

// Repeats key rules on the full data, where many more names compete for a match than in the
// fixture. The last two rows need the shipped third level: 松山湖 is cut as a district of 东莞市, and
// 沙嘴街道 as one of 仙桃市.
TEST(ChinaRegionsAsset, SplitsRealAddresses)
{
    expectSplits(shippedRegions(), {
        {"plain address", "广东省深圳市南山区科技园1号",
         {"广东省", "深圳市", "南山区", "科技园1号"}, "广东省深圳市南山区科技园1号"},
        {"province named in the street", "广东省深圳市南山区吉林路1号",
         {"广东省", "深圳市", "南山区", "吉林路1号"}, "广东省深圳市南山区吉林路1号"},
        {"city that shares the province's name", "吉林省长春市朝阳区人民大街1号",
         {"吉林省", "长春市", "朝阳区", "人民大街1号"}, "吉林省长春市朝阳区人民大街1号"},
        {"free-trade zone", "广东省广州市南沙区中国（广东）自由贸易试验区南沙街1号",
         {"广东省", "广州市", "南沙区", "南沙街1号"}, "广东省广州市南沙区南沙街1号"},
        {"municipality", "上海市浦东新区中国（上海）自由贸易试验区张江路1号",
         {"上海市", "上海市", "浦东新区", "中国（上海）自由贸易试验区张江路1号"},
         "上海市浦东新区中国（上海）自由贸易试验区张江路1号"},
        {"city listed with its towns", "广东省东莞市松山湖科技十路1号",
         {"广东省", "东莞市", "松山湖", "科技十路1号"}, "广东省东莞市松山湖科技十路1号"},
        {"county-level city under the province", "湖北省仙桃市沙嘴街道钱沟路1号",
         {"湖北省", "仙桃市", "沙嘴街道", "钱沟路1号"}, "湖北省仙桃市沙嘴街道钱沟路1号"},
    });
}
