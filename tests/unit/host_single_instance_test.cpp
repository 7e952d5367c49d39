// The single-instance lock taken the way the host takes it at start: one holder per name, free
// again once the holder lets go, and a lock file left behind by an instance that died takes
// nothing away from the next start.
#include "single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

QString uniqueName()
{
    return QStringLiteral("Quorvex.Installation.SingleInstance.unit")
           + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

} // namespace

TEST(HostSingleInstanceTest, OneHolderPerNameUntilItLetsGo)
{
    const QString name = uniqueName();
    SingleInstance first(name);
    ASSERT_EQ(first.acquire(), SingleInstance::Result::Acquired);

    SingleInstance second(name);
    EXPECT_EQ(second.acquire(), SingleInstance::Result::AlreadyRunning);
    // Another name is another product instance.
    SingleInstance other(uniqueName());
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
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QString name = uniqueName();
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".lock");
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
    QFile::remove(path);
}
#endif
