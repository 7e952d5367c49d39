/*
 * Chooses the lock's name: current() gathers the build switch and the environment variable,
 * choose() decides from its arguments alone.
 */
#include "instance_name.h"

namespace instance_name {

QString choose(bool switchesHonoured, const QString &requested)
{
    if (!switchesHonoured || requested.trimmed().isEmpty())
        return QString::fromLatin1(kProduct);
    // Outer blanks are dropped, so " test " gives "test".
    return requested.trimmed();
}

QString current()
{
#ifdef VELTARO_DEV_SWITCHES
    constexpr bool honoured = true;
#else
    constexpr bool honoured = false;
#endif
    return choose(honoured, qEnvironmentVariable("VELTARO_INSTANCE_NAME"));
}

} // namespace instance_name
