/*
 * Checks the encrypted text envelope and the JSON map files built on it, from single strings up to
 * exchange with node. The fixture puts a known data key under a temporary HOME, so a test can open
 * what encryptFromUtf8 made with aes_gcm directly, or seal bytes of its own and hand them to
 * decryptToUtf8. Reading tries more than writing does: text without the prefix passes through and
 * a legacy key is accepted, while new envelopes use the data key. The key cache and the pass
 * phrase override outlive a test object, so the fixture resets them around each test.
 */
#include "services/agent_data_crypto.h"
#include "services/agent_local_secrets.h"
#include "support/test_helpers.h"
#include "utils/aes_gcm.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// 64 hex digits, so 32 bytes once decoded: the size of an AES-256 key. The key file holds this hex
// text, while aes_gcm calls need QByteArray::fromHex of it.
const QByteArray kKeyHex = "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f";

// Texts that exercise the UTF-8 path: empty, multi-byte, four-byte, a leading BOM, line breaks.
const QString kSampleTexts[] = {
    QString(),
    QStringLiteral("{\"shop\":\"plain\"}"),
    QStringLiteral(u"店铺名称：深圳市示例贸易有限公司 — ñ"),
    QStringLiteral(u"emoji 🛒📦 and \U0001F600"),
    QStringLiteral(u"\uFEFFstarts with a byte-order mark"),
    QStringLiteral("line one\nline two\r\n\ttabbed"),
    QString(5000, QLatin1Char('x')),
};

// Gives each test its own home folder with a data key file in it. Members are constructed before
// SetUp and destroyed after TearDown, so HOME points to the temporary folder during both.
class AgentDataCryptoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A key cached by an earlier test would hide the file written next, so the cache goes
        // first and the key is then read from this test's home.
        AgentLocalSecrets::resetDataKeyCache();
        writeFile(QDir(m_home.path()).filePath(QStringLiteral(".store-agent/agent-data-key")), kKeyHex);
    }
    void TearDown() override
    {
        // The folder with the key file is about to be deleted, and the cached key must not outlive
        // it into a test that uses another home.
        AgentLocalSecrets::resetDataKeyCache();
        // The override belongs to the process, not to this object.
        // LegacyKeyIsTheFallbackForReadingOnly sets one, which would otherwise change the legacy
        // key for the tests after it.
        AgentDataCrypto::setLegacyPassPhrase(std::nullopt);
    }

    QString path(const QString &name) const { return QDir(m_home.path()).filePath(name); }

    // Seals raw bytes under a key of the test's choice. encryptFromUtf8 offers neither: it takes a
    // QString and picks the key itself, so envelopes under a foreign key or around invalid UTF-8
    // have to come from here.
    static QString sealed(const QByteArray &key, const QByteArray &plain)
    {
        return AgentDataCrypto::sealEnvelope(key, plain);
    }

    // Must stay declared before m_homeEnv, whose initializer reads this path; members are
    // initialized in declaration order.
    QTemporaryDir m_home;
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
    // The default legacy key is expected in one test, so a pass phrase set in the developer's own
    // environment must not reach it.
    ScopedEnv m_noLegacyEnv{AgentDataCrypto::kLegacyPassPhraseEnv};
};

TEST_F(AgentDataCryptoTest, RoundTripsWithTheEnvelopeLayout)
{
    // The empty QString in the samples gives the shortest envelope, and the 5000 characters give
    // one far longer than a cipher block.
    for (const QString &text : kSampleTexts) {
        SCOPED_TRACE(text.left(40).toStdString());
        const QString envelope = runTask(AgentDataCrypto::encryptFromUtf8(text));
        ASSERT_TRUE(envelope.startsWith(QStringLiteral("AGENT1:")));
        // mid(7) drops the seven characters of "AGENT1:". The aborting option makes a stray
        // character fail the decoding, where the default would skip it and hide malformed output.
        const auto body = QByteArray::fromBase64Encoding(envelope.mid(7).toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
        ASSERT_TRUE(body);
        // A 12-byte nonce and a 16-byte tag surround a ciphertext as long as the UTF-8 text. The
        // empty sample gives 28 bytes, the 5000 letters give 5028. The size is counted in UTF-8
        // bytes, not in QString's UTF-16 units.
        EXPECT_EQ(body.decoded.size(), 12 + text.toUtf8().size() + 16);
        // The layout is nonce | ciphertext | tag under the file's key, no associated data.
        EXPECT_EQ(aes_gcm::open(QByteArray::fromHex(kKeyHex), *body).value_or("<failed>"), text.toUtf8());
        EXPECT_EQ(runTask(AgentDataCrypto::decryptToUtf8(envelope)), text);
    }
}

TEST_F(AgentDataCryptoTest, FreshNonceEveryTime)
{
    const QString text = QStringLiteral("same text");
    const QString a = runTask(AgentDataCrypto::encryptFromUtf8(text));
    const QString b = runTask(AgentDataCrypto::encryptFromUtf8(text));
    EXPECT_NE(a, b);
    // Sixteen Base64 characters carry exactly 12 bytes, so this compares the two nonces alone.
    // Under GCM a nonce must not repeat with the same key: that would expose relations between the
    // texts and weaken the tag.
    EXPECT_NE(a.mid(7, 16), b.mid(7, 16));
    EXPECT_EQ(runTask(AgentDataCrypto::decryptToUtf8(a)), text);
    EXPECT_EQ(runTask(AgentDataCrypto::decryptToUtf8(b)), text);
}

TEST_F(AgentDataCryptoTest, PlainTextPassesThroughTrimmed)
{
    // Text without the prefix is returned as it is apart from the blanks at its ends, so files
    // kept in plain text stay readable.
    EXPECT_EQ(runTask(AgentDataCrypto::decryptToUtf8(QStringLiteral("  {\"a\": 1}\n"))), QStringLiteral("{\"a\": 1}"));
    // Only the exact prefix marks an envelope.
    EXPECT_EQ(runTask(AgentDataCrypto::decryptToUtf8(QStringLiteral("agent1:AAAA"))), QStringLiteral("agent1:AAAA"));
    // An envelope with blanks around it is still one.
    const QString envelope = runTask(AgentDataCrypto::encryptFromUtf8(QStringLiteral("inner")));
    EXPECT_EQ(runTask(AgentDataCrypto::decryptToUtf8(QStringLiteral("\n ") + envelope + QStringLiteral(" \n"))),
              QStringLiteral("inner"));
}

TEST_F(AgentDataCryptoTest, LegacyKeyIsTheFallbackForReadingOnly)
{
    // The legacy key is the plain SHA-256 of the pass phrase's bytes. Spelling the default out
    // here pins it: a changed default would leave files sealed under it unreadable.
    const QByteArray defaultLegacyKey = aes_gcm::sha256("Zephyr-Quill.Marten9Basalt.Kq7wu3x");
    EXPECT_EQ(AgentDataCrypto::legacyKey().toHex(), defaultLegacyKey.toHex());
    // The data key from the fixture's file is present but does not fit this envelope, so the text
    // can only come from the fallback.
    EXPECT_EQ(runTask(AgentDataCrypto::decryptToUtf8(sealed(defaultLegacyKey, "old file"))), QStringLiteral("old file"));

    // New envelopes are never made with the legacy key.
    const QString fresh = runTask(AgentDataCrypto::encryptFromUtf8(QStringLiteral("new")));
    const auto body = QByteArray::fromBase64(fresh.mid(7).toLatin1());
    // A failed open yields no value. The tag check is what tells the keys apart, so success here
    // would mean the envelope was sealed under the legacy key.
    EXPECT_FALSE(aes_gcm::open(defaultLegacyKey, body));

    // The pass phrase is a setting: environment first, an explicit value over it.
    {
        // Lives only in this block, so the variable is restored at its end; the explicit phrase
        // set below lasts until TearDown clears it.
        ScopedEnv env(AgentDataCrypto::kLegacyPassPhraseEnv, "phrase from the environment");
        EXPECT_EQ(AgentDataCrypto::legacyKey().toHex(), aes_gcm::sha256("phrase from the environment").toHex());
        AgentDataCrypto::setLegacyPassPhrase(QStringLiteral(u"短语"));
        // The environment variable is still set at this point, so the match shows that the
        // explicit phrase wins. The two Chinese characters are hashed as their six UTF-8 bytes.
        EXPECT_EQ(AgentDataCrypto::legacyKey().toHex(), aes_gcm::sha256(QStringLiteral(u"短语").toUtf8()).toHex());
        EXPECT_EQ(runTask(AgentDataCrypto::decryptToUtf8(sealed(AgentDataCrypto::legacyKey(), "x"))), QStringLiteral("x"));
        // Only one legacy key is in force at a time. With the phrase replaced, the default key is
        // no longer tried, and an envelope that neither key opens is an error.
        EXPECT_THROW(runTask(AgentDataCrypto::decryptToUtf8(sealed(defaultLegacyKey, "x"))), AgentDataCryptoException);
    }
}

// Covers each stage at which an envelope can fail: Base64 decoding, the minimum length, the tag
// check, and the UTF-8 check on the decrypted bytes. Text with the prefix must not fall back to
// being passed through as plain text.
TEST_F(AgentDataCryptoTest, DamagedEnvelopesAreErrors)
{
    const QByteArray dataKey = QByteArray::fromHex(kKeyHex);
    const QString good = sealed(dataKey, "payload");
    QByteArray tamperedBody = QByteArray::fromBase64(good.mid(7).toLatin1());
    // Flips the lowest bit of the last byte, which belongs to the tag. For "payload" the body is
    // 12 + 7 + 16 = 35 bytes, so byte 34 changes while nonce and ciphertext stay intact.
    tamperedBody[tamperedBody.size() - 1] = char(tamperedBody.back() ^ 1);

    struct Case {
        const char *name;
        QString envelope;
    };
    // 27 bytes is one short of nonce plus tag, while 28 is long enough to reach the tag check and
    // fails there. The sealed cases with odd bytes decrypt correctly and must be refused
    // afterwards, not patched with replacement characters. In the cut sequence, 0xE5 announces
    // three bytes but only two are there.
    const Case cases[] = {
        {"not Base64", QStringLiteral("AGENT1:@@@not base64@@@")},
        {"empty body", QStringLiteral("AGENT1:")},
        {"27 bytes", QStringLiteral("AGENT1:") + QString::fromLatin1(QByteArray(27, 'a').toBase64())},
        {"28 bytes of noise", QStringLiteral("AGENT1:") + QString::fromLatin1(QByteArray(28, 'a').toBase64())},
        {"flipped tag bit", QStringLiteral("AGENT1:") + QString::fromLatin1(tamperedBody.toBase64())},
        {"another key", sealed(aes_gcm::sha256("someone else"), "payload")},
        {"overlong slash", sealed(dataKey, "\xc0\xaf")},
        {"encoded surrogate", sealed(dataKey, "\xed\xa0\x80")},
        {"cut multi-byte sequence", sealed(dataKey, "ok \xe5\xba")},
        {"lone continuation byte", sealed(dataKey, "\x80")},
        {"invalid UTF-8 under the legacy key", sealed(AgentDataCrypto::legacyKey(), "\xff")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(runTask(AgentDataCrypto::decryptToUtf8(c.envelope)), AgentDataCryptoException);
    }
    // A 28-byte body is the empty text, not an error.
    EXPECT_EQ(runTask(AgentDataCrypto::decryptToUtf8(sealed(dataKey, ""))), QString());
}

TEST_F(AgentDataCryptoTest, JsonMapFileRoundTrip)
{
    // Nothing in the test creates agent/src/data, so the write also has to make the missing parent
    // folders.
    const QString file = path(QStringLiteral("agent/src/data/Profile.json"));
    Json map = Json::object();
    // "zeta" goes in before "alpha" on purpose: a map that sorts its keys would swap them, and the
    // checks on dump() below would show it.
    map["zeta"] = "first";
    map["alpha"] = {{"nested", true}, {"n", 3}};
    map["名称"] = u8"值";
    runTask(AgentDataCrypto::writeEncryptedJsonMap(file, map));

    const QByteArray raw = readAll(file);
    ASSERT_TRUE(raw.startsWith("AGENT1:"));
    EXPECT_TRUE(raw.endsWith('\n'));
    // The only line feed is the one at the end, so the Base64 body is a single unbroken line.
    EXPECT_EQ(raw.count('\n'), 1);
    EXPECT_FALSE(raw.contains("first"));
    // Inside: two-space indented JSON in the map's own key order.
    EXPECT_EQ(runTask(AgentDataCrypto::decryptToUtf8(QString::fromLatin1(raw))).toStdString(), map.dump(2));
    // The first 12 characters reach up to the value of the first key. This pins insertion order
    // and indentation, which the comparison above cannot do alone, since both of its sides use
    // dump(2).
    EXPECT_EQ(map.dump(2).substr(0, 12), "{\n  \"zeta\": ");

    const auto back = runTask(AgentDataCrypto::readEncryptedJsonMap(file));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dump(), map.dump());

    // Writing again replaces the file as a whole.
    runTask(AgentDataCrypto::writeEncryptedJsonMap(file, Json{{"only", 1}}));
    EXPECT_EQ(runTask(AgentDataCrypto::readEncryptedJsonMap(file))->dump(), R"({"only":1})");
}

// Separates "no map" from an error. A missing or blank file, and valid JSON that is not an object,
// give an empty result without a throw, whether or not the content is enveloped.
TEST_F(AgentDataCryptoTest, ReadJsonMapOutcomes)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> content; // none: no file
        std::optional<std::string> expected; // none: no map
    };
    const QByteArray dataKey = QByteArray::fromHex(kKeyHex);
    const Case cases[] = {
        {"missing file", std::nullopt, std::nullopt},
        {"empty file", QByteArray(), std::nullopt},
        {"blank file", QByteArray(" \n\n"), std::nullopt},
        {"plain JSON object", QByteArray(" {\"a\": \"b\"}\n"), R"({"a":"b"})"},
        {"plain JSON list", QByteArray("[1, 2]"), std::nullopt},
        {"enveloped list", sealed(dataKey, "[{\"a\":1}]").toLatin1() + "\n", std::nullopt},
        {"enveloped string", sealed(dataKey, "\"text\"").toLatin1(), std::nullopt},
        {"enveloped object", sealed(dataKey, "{\"k\": [1]}").toLatin1(), R"({"k":[1]})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("read-case.json"));
        // The cases share one path, so a file left by the case before would be read by a case that
        // has no content.
        QFile::remove(file);
        if (c.content)
            writeFile(file, *c.content);
        const auto map = runTask(AgentDataCrypto::readEncryptedJsonMap(file));
        // Stops the test on a mismatch, so *c.expected below is reached only when it holds a
        // value.
        ASSERT_EQ(map.has_value(), c.expected.has_value());
        if (map)
            EXPECT_EQ(map->dump(), *c.expected);
    }
}

// The counterpart of ReadJsonMapOutcomes: content that is there but cannot be decoded must throw.
// If it came back as "no map", a caller could take a damaged file for an absent one and write over
// it.
TEST_F(AgentDataCryptoTest, ReadJsonMapErrorsReachTheCaller)
{
    const QByteArray dataKey = QByteArray::fromHex(kKeyHex);
    // Broken plain JSON, broken JSON inside a good envelope, a key that does not fit, bad Base64,
    // and plain JSON with a byte that is not UTF-8. They fail at different steps but reach the
    // caller as the same exception type.
    const QByteArray contents[] = {
        "{\"unterminated\": ",
        sealed(dataKey, "{not json").toLatin1(),
        sealed(aes_gcm::sha256("other"), "{}").toLatin1(),
        "AGENT1:%%%%",
        "{\"bad utf-8\": \"\xff\"}",
    };
    for (const QByteArray &content : contents) {
        SCOPED_TRACE(content.toStdString());
        const QString file = path(QStringLiteral("broken.json"));
        writeFile(file, content);
        EXPECT_THROW(runTask(AgentDataCrypto::readEncryptedJsonMap(file)), AgentDataCryptoException);
    }
}

// The agent reads and writes these envelopes with node:crypto; both directions must agree.
class AgentEnvelopeInteropTest : public AgentDataCryptoTest {
protected:
    // Runs the agent-side script once over a batch (node starts slowly).
    static QStringList runNode(const char *mode, const QStringList &items, const QProcessEnvironment &env)
    {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty()) {
            // ADD_FAILURE is used because the ASSERT macros return without a value and do not
            // compile in a function that returns one. A missing node therefore fails the test
            // instead of skipping it.
            ADD_FAILURE() << "node is not on PATH";
            return {};
        }
        Json input = Json::array();
        for (const QString &item : items)
            input.push_back(item.toStdString());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(node, {QStringLiteral(VELTARO_TESTDATA_DIR "/agent_envelope/envelope.mjs"), QString::fromLatin1(mode)});
        process.write(QByteArray::fromStdString(input.dump()));
        // Ends the script's input once the pending data is written; a reader that waits for the
        // end of stdin would otherwise hang until the timeout.
        process.closeWriteChannel();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "node did not finish";
            return {};
        }
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        QStringList out;
        const auto parsed = json_read::parse(process.readAllStandardOutput());
        for (const Json &item : parsed.value_or(Json::array()))
            out.append(QString::fromStdString(item.get<std::string>()));
        // This check does not stop the test, and output that fails to parse counts as an empty
        // array. Callers therefore assert the size again before they index the list.
        EXPECT_EQ(out.size(), items.size());
        return out;
    }
    static QProcessEnvironment withKey(const QByteArray &hex)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ENVELOPE_KEY_HEX"), QString::fromLatin1(hex));
        return env;
    }
    // Texts cross the process border as Base64 because JSON strings must be valid Unicode, and one
    // test sends bytes that are not.
    static QString base64(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }
    static QByteArray unbase64(const QString &text) { return QByteArray::fromBase64(text.toLatin1()); }
};

TEST_F(AgentEnvelopeInteropTest, NodeDecryptsWhatTheAppWrites)
{
    QStringList envelopes;
    for (const QString &text : kSampleTexts)
        envelopes.append(runTask(AgentDataCrypto::encryptFromUtf8(text)));
    // A data file as written for the agent, line feed included.
    const QString file = path(QStringLiteral("data.json"));
    const Json map{{"storeName", u8"示例"}};
    runTask(AgentDataCrypto::writeEncryptedJsonMap(file, map));
    envelopes.append(QString::fromLatin1(readAll(file)));

    const QStringList plain = runNode("decrypt", envelopes, withKey(kKeyHex));
    ASSERT_EQ(plain.size(), envelopes.size());
    // Envelopes were appended in sample order with the file's content last, so index i matches
    // sample i and back() is the file.
    for (qsizetype i = 0; i < std::size(kSampleTexts); ++i)
        EXPECT_EQ(unbase64(plain[i]), kSampleTexts[i].toUtf8()) << i;
    EXPECT_EQ(unbase64(plain.back()).toStdString(), map.dump(2));
}

TEST_F(AgentEnvelopeInteropTest, AppDecryptsWhatNodeWrites)
{
    QStringList inputs;
    for (const QString &text : kSampleTexts)
        inputs.append(base64(text.toUtf8()));
    const QStringList envelopes = runNode("encrypt", inputs, withKey(kKeyHex));
    ASSERT_EQ(envelopes.size(), inputs.size());
    for (qsizetype i = 0; i < envelopes.size(); ++i) {
        ASSERT_TRUE(envelopes[i].startsWith(QStringLiteral("AGENT1:")));
        EXPECT_EQ(runTask(AgentDataCrypto::decryptToUtf8(envelopes[i])), kSampleTexts[i]) << i;
    }

    // Invalid UTF-8 encrypted by the agent side is refused here too.
    const QStringList invalid = runNode("encrypt", {base64("\xed\xa0\x80")}, withKey(kKeyHex));
    ASSERT_EQ(invalid.size(), 1);
    EXPECT_THROW(runTask(AgentDataCrypto::decryptToUtf8(invalid[0])), AgentDataCryptoException);

    // Files of earlier versions: the agent side with the legacy pass phrase.
    QProcessEnvironment legacy = QProcessEnvironment::systemEnvironment();
    // No ENVELOPE_KEY_HEX is set here, unlike in withKey. The phrase comes from the app itself, so
    // both sides derive the legacy key from the same text.
    legacy.insert(QStringLiteral("ENVELOPE_PASSPHRASE"), AgentDataCrypto::legacyPassPhrase());
    const QStringList old = runNode("encrypt", {base64("{\"legacy\": true}")}, legacy);
    ASSERT_EQ(old.size(), 1);
    writeFile(path(QStringLiteral("old.json")), old[0].toLatin1() + "\n");
    // The fixture's data key cannot open this file, so the read covers the whole path at once:
    // trailing line feed, legacy fallback, then JSON.
    const auto map = runTask(AgentDataCrypto::readEncryptedJsonMap(path(QStringLiteral("old.json"))));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->dump(), R"({"legacy":true})");
}

} // namespace
