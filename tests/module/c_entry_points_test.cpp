// The module reaches SQLite and OpenSSL through entry points of its own that open the libraries on
// first use. This program is built the same way: nothing links the two libraries.
#include "module/lazy_library.h"
#include "support/test_helpers.h"
#include "utils/aes_gcm.h"
#include "utils/ed25519.h"
#include "utils/kv_store.h"
#include "utils/startup_log.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

bool isLoaded(const char *fileName)
{
#ifdef _WIN32
    return GetModuleHandleA(fileName) != nullptr;
#else
    void *handle = dlopen(fileName, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
#endif
}

QByteArray fromHex(const char *hex) { return QByteArray::fromHex(hex); }

// Declared first, so it runs before any other test here has opened a store or a cipher.
TEST(CEntryPoints, EachLibraryIsOpenedByItsFirstCallNotByTheProgramStart)
{
    ASSERT_FALSE(isLoaded(VELTARO_SQLITE_LIBRARY_FILE)) << "linked, not opened on first use";
    ASSERT_FALSE(isLoaded(VELTARO_CRYPTO_LIBRARY_FILE)) << "linked, not opened on first use";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        auto plain = KvStore::open(dir.filePath(QStringLiteral("plain.sqlite")));
        plain->put(QStringLiteral("username"), Json("13800000000"));
    }
    EXPECT_TRUE(isLoaded(VELTARO_SQLITE_LIBRARY_FILE));
    EXPECT_FALSE(isLoaded(VELTARO_CRYPTO_LIBRARY_FILE)) << "a plain store needs no cipher";
    EXPECT_EQ(KvStore::open(dir.filePath(QStringLiteral("plain.sqlite")))->get(QStringLiteral("username")),
              Json("13800000000"));

    const QByteArray key(aes_gcm::kKeySize, '\x5a');
    {
        auto secure = KvStore::open(dir.filePath(QStringLiteral("secure.sqlite")), key);
        secure->put(QStringLiteral("merchantToken"), Json("token-1"));
    }
    EXPECT_TRUE(isLoaded(VELTARO_CRYPTO_LIBRARY_FILE));
    EXPECT_EQ(KvStore::open(dir.filePath(QStringLiteral("secure.sqlite")), key)->get(QStringLiteral("merchantToken")),
              Json("token-1"));
    // The cipher really runs: the value is not in the file, and another key is refused.
    QFile file(dir.filePath(QStringLiteral("secure.sqlite")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("token-1"));
    EXPECT_THROW(KvStore::open(dir.filePath(QStringLiteral("secure.sqlite")), QByteArray(aes_gcm::kKeySize, '\x01')),
                 KvStoreException);
}

TEST(CEntryPoints, SealingAndSignaturesGoThroughTheOpenedLibrary)
{
    const QByteArray key(aes_gcm::kKeySize, '\x11');
    const QByteArray sealed = aes_gcm::seal(key, QByteArrayLiteral("password"), QByteArrayLiteral("password"));
    EXPECT_EQ(aes_gcm::open(key, sealed, QByteArrayLiteral("password")), QByteArrayLiteral("password"));
    EXPECT_EQ(aes_gcm::open(key, sealed, QByteArrayLiteral("username")), std::nullopt);
    EXPECT_NE(aes_gcm::randomBytes(16), aes_gcm::randomBytes(16));

    // RFC 8032, test 1 (the empty message).
    const QByteArray publicKey = fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    QByteArray signature = fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                                   "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(ed25519::verify(publicKey, QByteArray(), signature));
    signature[10] = char(signature[10] ^ 0x01);
    EXPECT_FALSE(ed25519::verify(publicKey, QByteArray(), signature));
}

// A missing file, or a file without one of the functions, leaves every entry empty and the reason
// in the startup log once.
TEST(LazyLibraryTest, AMissingLibraryOrFunctionLeavesEveryEntryEmptyWithTheReason)
{
#ifdef _WIN32
    const char *missingFile = "veltaro-no-such-library.dll";
#else
    const char *missingFile = "libveltaro-no-such-library.so.9";
#endif
    struct Case {
        const char *file;
        const char *symbols[2];
        std::string expectedStart;
    } cases[] = {
        {missingFile, {"sqlite3_open_v2", "sqlite3_close"}, std::string("Cannot load ") + missingFile + ": "},
        {VELTARO_SQLITE_LIBRARY_FILE,
         {"sqlite3_open_v2", "sqlite3_no_such_function"},
         std::string("Cannot load ") + VELTARO_SQLITE_LIBRARY_FILE + ": it has no sqlite3_no_such_function"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        void *entries[2] = {reinterpret_cast<void *>(1), reinterpret_cast<void *>(1)};
        LazyLibrary library(c.file, c.symbols, entries, 2);
        EXPECT_FALSE(library.open());
        EXPECT_FALSE(library.open()) << "a second call opens nothing again";
        EXPECT_EQ(library.failure().substr(0, c.expectedStart.size()), c.expectedStart);
        EXPECT_EQ(entries[0], nullptr);
        EXPECT_EQ(entries[1], nullptr);

        ASSERT_TRUE(startup_log::flush(std::chrono::seconds(5)));
        QFile log(scratchStartupLog());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray line = "[NativeLibrary] " + QByteArray::fromStdString(library.failure());
        EXPECT_EQ(log.readAll().count(line), 1);
    }
}

TEST(LazyLibraryTest, AnOpenedLibraryFillsEveryEntry)
{
    const char *symbols[] = {"sqlite3_libversion", "sqlite3_libversion_number"};
    void *entries[2] = {};
    LazyLibrary library(VELTARO_SQLITE_LIBRARY_FILE, symbols, entries, 2);
    ASSERT_TRUE(library.open()) << library.failure();
    EXPECT_TRUE(library.failure().empty());
    const auto versionNumber = reinterpret_cast<int (*)()>(entries[1]);
    ASSERT_NE(versionNumber, nullptr);
    EXPECT_GE(versionNumber(), 3000000);
}

} // namespace
