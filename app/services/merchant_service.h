#pragma once

#include "models/upload_file_model.h"
#include "utils/app_exception.h"
#include "utils/http_client.h"
#include "utils/json_read.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

// Every failure of MerchantService towards its callers except the two recognition outcomes.
class MerchantServiceException : public AppException {
public:
    explicit MerchantServiceException(QString message)
        : AppException(QStringLiteral("MerchantServiceException"), std::move(message))
    {
    }
};

// The backend accepted a recognition but has no result yet; query it again later.
class DocumentOCRPendingException : public AppException {
public:
    explicit DocumentOCRPendingException(QString message)
        : AppException(QStringLiteral("DocumentOCRPendingException"), std::move(message))
    {
    }
};

// The recognition failed for good (bad picture, unsupported document, rejected).
class DocumentOCRFailedException : public AppException {
public:
    explicit DocumentOCRFailedException(QString message)
        : AppException(QStringLiteral("DocumentOCRFailedException"), std::move(message))
    {
    }
};

// Client of the merchant backend for the qualification materials: the profile record, the
// material files and document recognition. Addresses are built from AppConfig::zemblyBaseUrl()
// at each call; the merchant token is read from StorageService before every request and only
// sent to the backend's own scheme, host and port. Successful reads and saves are also left for
// the local agent (AgentProfileSync); that hand-over never affects the result.
class MerchantService {
public:
    MerchantService();
    ~MerchantService();
    MerchantService(const MerchantService &) = delete;
    MerchantService &operator=(const MerchantService &) = delete;

    QCoro::Task<Json> getProfile();
    QCoro::Task<QList<UploadFileModel>> getFiles();
    // Sends {"profile": record}; returns the record the backend kept, else the one sent.
    QCoro::Task<Json> saveProfileJson(Json record);
    // Saves the four sections as they are given.
    QCoro::Task<Json> saveProfile(Json company, Json extensions, Json legalPerson, Json shop);

    // Streams the file from disk as the multipart part "files". `mediaTypeFallback` ("image",
    // "video" or "document") is the model's type when the backend names none.
    QCoro::Task<UploadFileModel> uploadFile(QString filePath, DocumentType documentType, QString field,
                                            QString mediaTypeFallback, HttpProgress onProgress = {});
    QCoro::Task<void> deleteFile(QString fileId);
    // GET of an absolute address; never empty.
    QCoro::Task<QByteArray> fetchUrlBytes(QString address, HttpHeaders headers = {});

    // `documentType` is "business_license" or "id_card_front". Returns the recognised fields;
    // throws DocumentOCRPendingException while the backend is still working on it.
    QCoro::Task<Json> recognizeDocument(QString documentType, QString fileId, QString requestId);
    // {"status": "succeeded", "fields": {...}} or {"status": "processing"|"unknown", "request_id": id}.
    QCoro::Task<Json> queryRecognizeDocument(QString requestId);

    // True when `address` has the scheme, host and effective port of `baseUrl`.
    static bool _isERPRequest(const QUrl &address, const QString &baseUrl);
    // Against the current base address.
    static bool _isERPRequest(const QUrl &address);

private:
    // Shared with the requests in flight, so dropping the service while one runs is safe.
    std::shared_ptr<HttpClient> m_http;
};
