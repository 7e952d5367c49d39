#include "services/onboarding_rules.h"

#include <QHash>

namespace onboarding_rules {

bool _isCommonScope(const UploadFileModel &file)
{
    return file.scope.trimmed().isEmpty() || file.scope == QStringLiteral("common");
}

QString trimmedOf(const std::optional<QString> &value)
{
    return value ? value->trimmed() : QString();
}

QString materialLabel(const QString &fileType)
{
    static const QHash<QString, QString> kSlotLabels = {
        {QStringLiteral("license"), QStringLiteral(u"营业执照")},
        {QStringLiteral("idfront"), QStringLiteral(u"身份证人像面")},
        {QStringLiteral("idback"), QStringLiteral(u"身份证国徽面")},
        {QStringLiteral("lazadaholdinglicense"), QStringLiteral(u"手持营业执照")},
        {QStringLiteral("lazadaholdingidfront"), QStringLiteral(u"手持身份证正面照片")},
        {QStringLiteral("lazadaholdingidback"), QStringLiteral(u"手持身份证背面照片")},
        {QStringLiteral("shopeevideo"), QStringLiteral(u"视频资料")},
    };
    const QString trimmed = fileType.trimmed();
    return kSlotLabels.value(trimmed.toLower(), trimmed);
}

QString loadingMessage()
{
    return QStringLiteral(u"资料加载中，请稍后再试");
}

QString loadFailedMessage()
{
    return QStringLiteral(u"资料加载失败，请刷新页面后再试");
}

} // namespace onboarding_rules
