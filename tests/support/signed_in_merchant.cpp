#include "support/signed_in_merchant.h"

#include "config/app_config.h"
#include "services/device_login_service.h"
#include "services/storage_service.h"
#include "support/merchant_backend_sim.h"
#include "support/test_helpers.h"

#include <QDir>

void signInAtStandIn(const MerchantBackendSim &sim, const QString &workDir, const QString &documentsDir)
{
    writeFile(QDir(workDir).filePath(QStringLiteral("config.ini")), "zemblyBaseUrl=" + sim.baseUrlText().toUtf8() + "\n");
    AppConfig::resetForTests();
    runTask(StorageService::resetInstance(documentsDir).initialize());
    DeviceLoginService login;
    const DeviceLoginResult session = runTask(login.login(sim.password(), sim.username()));
    runTask(StorageService::instance().saveLoginSession(session.devices.value(0).deviceCode, session.merchantToken,
                                                        sim.password(), true, sim.username()));
}
