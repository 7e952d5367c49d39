#include "product_icon.h"

// Outside any namespace: the resource's init function is global.
static void initHostIcons() { Q_INIT_RESOURCE(host_icons); }

QIcon productIcon()
{
    // The resource lives in a static library, so nothing pulls it in unless it is named here.
    initHostIcons();
    QIcon icon;
    for (const int size : {16, 32, 64, 256})
        icon.addFile(QStringLiteral(":/host/tavrel_%1.png").arg(size), QSize(size, size));
    return icon;
}
