// The single-instance lock's name: a user's environment renames it only in builds with the
// development switches, so a release cannot be started twice by setting a variable.
#include "instance_name.h"

#include <gtest/gtest.h>

TEST(HostInstanceNameTest, TheVariableCountsOnlyInBuildsWithTheSwitches)
{
    const QString product = QStringLiteral("Quorvex.Installation.SingleInstance");
    struct Case {
        bool switches;
        QString requested;
        QString expected;
    };
    const Case cases[] = {
        {false, QStringLiteral("Other"), product},
        {false, QString(), product},
        {true, QStringLiteral("Other"), QStringLiteral("Other")},
        {true, QStringLiteral("  "), product},
        {true, QString(), product},
    };
    for (const Case &c : cases)
        EXPECT_EQ(instance_name::choose(c.switches, c.requested), c.expected)
            << c.switches << " '" << c.requested.toStdString() << "'";
}
