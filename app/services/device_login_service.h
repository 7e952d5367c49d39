#pragma once

#include "models/device_item_model.h"
#include "utils/app_exception.h"
#include "utils/http_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class DeviceLoginServiceException : public AppException {
public:
    explicit DeviceLoginServiceException(QString message)
        : AppException(QStringLiteral("DeviceLoginServiceException"), std::move(message))
    {
    }
};

struct DeviceLoginResult {
    QList<DeviceItemModel> devices; // in the order of the answer, only non-blank codes
    std::optional<QString> merchantToken; // trimmed
};

// Signs a merchant in at the merchant backend: the merchant's devices and the merchant token.
class DeviceLoginService {
public:
    // Uses AppConfig::zemblyBaseUrl() as it is at construction.
    DeviceLoginService();
    ~DeviceLoginService();
    DeviceLoginService(const DeviceLoginService &) = delete;
    DeviceLoginService &operator=(const DeviceLoginService &) = delete;

    // `username` comes trimmed, `password` as typed. Every expected failure is a
    // DeviceLoginServiceException whose message is the text the user reads.
    QCoro::Task<DeviceLoginResult> login(QString password, QString username);

private:
    std::shared_ptr<HttpClient> m_http;
};
