#pragma once

#include "utils/app_exception.h"
#include "utils/http_client.h"
#include "utils/json_read.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

class OpenacctServiceException : public AppException {
public:
    explicit OpenacctServiceException(QString message)
        : AppException(QStringLiteral("OpenacctServiceException"), std::move(message))
    {
    }
};

// Asks the signed-in device's merchant backend about the LianLian account opening. The device
// code kept at sign-in is the base address; no merchant token is sent.
class OpenacctService {
public:
    static constexpr const char *kPathPrefix = "/api/management/merchant/lianlian/lianlian";

    OpenacctService();
    ~OpenacctService();
    OpenacctService(const OpenacctService &) = delete;
    OpenacctService &operator=(const OpenacctService &) = delete;

    // Each returns the answer's "data" object (empty when the answer has none).
    QCoro::Task<Json> getOpenacctDetail();
    QCoro::Task<Json> getOpenacctStatus();
    QCoro::Task<Json> getSessionStatus(QString userId);

private:
    QCoro::Task<Json> get(QString endpoint, QList<QPair<QString, QString>> query);

    std::shared_ptr<HttpClient> m_http;
};
