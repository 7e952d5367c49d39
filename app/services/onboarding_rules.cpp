#include "services/onboarding_rules.h"

namespace onboarding_rules {

bool _isCommonScope(const UploadFileModel &file)
{
    return file.scope.trimmed().isEmpty() || file.scope == QStringLiteral("common");
}

QString trimmedOf(const std::optional<QString> &value)
{
    return value ? value->trimmed() : QString();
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
