#pragma once

#include "pages/main_page/dashboard_rules.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

// The dashboard's modal dialogs. Each is a coroutine that ends when its dialog closes, however it
// closes (also when its window goes away).
namespace dashboard_dialogs {

struct PreflightDialogContent {
    QString title;
    QString intro;
    QStringList issues;
    QStringList secondList;
    std::optional<QString> secondHeading; // "补充提醒" when none
    std::optional<QString> confirmLabel;  // no confirm button when none
};

enum class PreflightChoice { dismissed, fillMaterials, confirmed };

QCoro::Task<PreflightChoice> showOnboardingPreflightDialog(QWidget *context, PreflightDialogContent content);

// "保存" hands the platform key and the typed password to `save`; the dialog closes when it
// answers true and stays open with the typed value otherwise.
using SavePassword = std::function<QCoro::Task<bool>(QString platformKey, QString password)>;
QCoro::Task<void> showAccountInfoDialog(QWidget *context, QString titleLine, dashboard_rules::AccountInfo info,
                                        SavePassword save);

// The typed phone, trimmed and valid; none when cancelled.
QCoro::Task<std::optional<QString>> showEditShopContactDialog(QWidget *context, QString titleLine, QString currentPhone);

QCoro::Task<void> showDeviceInfoDialog(QWidget *context, QString username, QString deviceAddress);

// "•" as many as the password has characters, at least 8 and at most 24.
QString maskedPassword(const QString &password);
// The host of a device address; "-" when it has none.
QString deviceHost(const QString &address);

} // namespace dashboard_dialogs
