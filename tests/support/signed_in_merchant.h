#pragma once

#include <QString>

class MerchantBackendSim;

// Points the app at the stand-in (config.ini in the working folder `workDir`), opens a fresh store
// in `documentsDir` and signs the stand-in's merchant in, as the sign-in screen would.
void signInAtStandIn(const MerchantBackendSim &sim, const QString &workDir, const QString &documentsDir);
