// The single-instance lock taken the way the host takes it at start: one holder per name, free
// again once the holder lets go, and a lock file left behind by an instance that died takes
// nothing away from the next start.
#include "single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QUuid>

#include <thread>

#include <gtest/gtest.h>

namespace {

// A fresh name whose lock and socket files go when the case ends (the lock file outlives its
// lock on purpose, so nothing else removes it).
struct UniqueName {
    QString value = QStringLiteral("Quorvex.Installation.SingleInstance.unit")
                    + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
#ifndef Q_OS_WIN
    QString file(const char *suffix) const { return SingleInstance::instanceFile(value, QLatin1StringView(suffix)); }
    ~UniqueName()
    {
        QFile::remove(file(".lock"));
        QFile::remove(file(".socket"));
    }
#endif
    operator QString() const { return value; }
};

} // namespace

TEST(HostSingleInstanceTest, OneHolderPerNameUntilItLetsGo)
{
    const UniqueName name;
    SingleInstance first(name);
    ASSERT_EQ(first.acquire(), SingleInstance::Result::Acquired);

    SingleInstance second(name);
    EXPECT_EQ(second.acquire(), SingleInstance::Result::AlreadyRunning);
    // Another name is another product instance.
    const UniqueName otherName;
    SingleInstance other(otherName);
    EXPECT_EQ(other.acquire(), SingleInstance::Result::Acquired);

    first.release();
    SingleInstance third(name);
    EXPECT_EQ(third.acquire(), SingleInstance::Result::Acquired);
    // Released twice (explicitly, then by the destructor): nothing happens the second time.
    third.release();
    third.release();
    SingleInstance fourth(name);
    EXPECT_EQ(fourth.acquire(), SingleInstance::Result::Acquired);
}

#ifndef Q_OS_WIN
// The lock is the kernel's, on an open file: a file an instance left behind when it died (with
// its process id, as the host writes it, or with anything else) is no lock, and the next start
// does not wait for it to go stale.
TEST(HostSingleInstanceTest, ALockFileLeftBehindIsNoLock)
{
    const UniqueName name;
    const QString path = name.file(".lock");
    const QByteArray leftovers[] = {QByteArray("1\n"), QByteArray("999999\nveltaro\nhost\n"), QByteArray()};
    for (const QByteArray &content : leftovers) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();

        SingleInstance next(name);
        EXPECT_EQ(next.acquire(), SingleInstance::Result::Acquired) << content.constData();
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    }
}

// A second start asks the first, over the socket beside the lock, to bring its window forward;
// a socket file left behind by an instance that died does not stand in the way.
TEST(HostSingleInstanceTest, ASecondStartReachesTheFirst)
{
    const UniqueName name;
    QFile stale(name.file(".socket"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    SingleInstance first(name);
    ASSERT_EQ(first.acquire(), SingleInstance::Result::Acquired);
    QSignalSpy activated(&first, &SingleInstance::activationRequested);
    std::thread second([name = name.value] {
        SingleInstance later(name);
        if (later.acquire() == SingleInstance::Result::AlreadyRunning)
            later.activateRunningInstance();
    });
    const bool reached = activated.wait(5000);
    second.join();
    EXPECT_TRUE(reached);
    EXPECT_EQ(activated.count(), 1);
}
#endif
