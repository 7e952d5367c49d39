#include "services/lazada_onboarding_preflight.h"

#include "services/onboarding_rules.h"

namespace {

bool hasAnyLabel(const QList<UploadFileModel> &files, const QStringList &labels)
{
    for (const UploadFileModel &file : files) {
        if (onboarding_rules::_isCommonScope(file) && labels.contains(onboarding_rules::materialLabel(file.fileType)))
            return true;
    }
    return false;
}

} // namespace

LazadaOnboardingPreflightResult validateLazadaOnboardingPreflight(bool loading, bool loadFailed,
                                                                  const QList<UploadFileModel> &uploadedFiles)
{
    LazadaOnboardingPreflightResult result;
    // Any file on hand means the load delivered something worth checking.
    if (loading && uploadedFiles.isEmpty()) {
        result.unavailableMessage = onboarding_rules::loadingMessage();
        return result;
    }
    if (loadFailed && uploadedFiles.isEmpty()) {
        result.unavailableMessage = onboarding_rules::loadFailedMessage();
        return result;
    }

    static const QList<QStringList> kRequiredGroups = {
        {QStringLiteral(u"手持营业执照")},
        {QStringLiteral(u"手持身份证正面照片"), QStringLiteral(u"手持身份证正面")},
        {QStringLiteral(u"手持身份证背面照片"), QStringLiteral(u"手持身份证背面")},
    };
    for (const QStringList &group : kRequiredGroups) {
        if (!hasAnyLabel(uploadedFiles, group))
            result.issues << QStringLiteral(u"缺少") + group.first();
    }
    return result;
}
