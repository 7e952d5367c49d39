// libFuzzer target for the readers of outside data: merchant profile records and file entries as
// the backend sends them, the agent hand-over built from them, the mainland address splitter, the
// agent data envelope, the host channel's message bytes, the port-sweep outputs (netstat and
// /proc/net/tcp), config.ini, `reg query` output, and the release manifest with the record a
// download leaves for the next start. Any input must give a value or an expected error, never a crash.

#include "config/ini_text.h"
#include "models/pending_update_record.h"
#include "models/update_info_model.h"
#include "services/app_install_paths.h"
#include "engine/method_codec.h"
#include "models/company_model.h"
#include "platform/process_tools.h"
#include "models/legal_person_model.h"
#include "models/merchant_profile_record.h"
#include "models/profile_detail_response.h"
#include "models/shop_model.h"
#include "models/upload_file_model.h"
#include "services/agent_data_crypto.h"
#include "services/agent_local_secrets.h"
#include "services/agent_profile_sync.h"
#include "utils/app_exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

struct Outcome {
    bool done = false;
    std::optional<QString> text;
};

QCoro::Task<void> decryptInto(QString input, Outcome &out)
{
    try {
        out.text = co_await AgentDataCrypto::decryptToUtf8(std::move(input));
    } catch (const AppException &) {
        // Expected for damaged envelopes.
    }
    out.done = true;
}

// The key is read from a fixed file once; the task never waits on anything else.
void decrypt(const QString &input)
{
    Outcome out;
    decryptInto(input, out);
    while (!out.done)
        QCoreApplication::processEvents();
}

void readRecord(const Json &json)
{
    const MerchantProfileRecord record(json);
    (void)record.legalPerson().toJson();
    (void)record.company().toJson();
    (void)record.shop().toJson();
    (void)record.registrationPasswords();
    (void)record.registrationPassword("lazada");
    (void)record.openacctProfile();
    (void)record.tiktokSgCrossBorderProfile();
    (void)record.updatedAt();

    const ProfileDetailResponse detail = ProfileDetailResponse::fromData(json_read::objectOrEmpty(json, "data"));
    for (const Json &entry : detail.files) {
        const UploadFileModel file = UploadFileModel::fromFileEntry(entry, QStringLiteral("https://merchant.example"));
        (void)file.sizeFormatted();
        (void)file.toJson().dump();
    }

    const Json patch = AgentProfileSync::buildAgentDataJsonPatchFromDetailResponse(json);
    (void)patch.dump();
    const Json normalized =
        AgentProfileSync::_normalizeDetailResponseForAgent(json, QStringLiteral("https://merchant.example:8443"));
    (void)normalized.dump(2, ' ', false, Json::error_handler_t::replace);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // A private home with a fixed data key, so the fuzzer never touches the user's secrets.
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QDir().mkpath(home.filePath(QStringLiteral(".store-agent")));
    QFile key(home.filePath(QStringLiteral(".store-agent/agent-data-key")));
    if (!key.open(QIODevice::WriteOnly))
        std::abort();
    key.write("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    key.close();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    if (const std::optional<Json> json = json_read::parse(bytes))
        readRecord(*json);

    const QString text = QString::fromUtf8(bytes);
    const CnAddressParts parts = AgentProfileSync::_parseCnAddress(text);
    (void)AgentProfileSync::_buildRegionText(parts);

    // Bytes from the other side of the window channel.
    try {
        (void)engine::codec::decodeValue(bytes);
    } catch (const engine::CodecError &) {
    }
    try {
        (void)engine::codec::decodeMethodCall(bytes);
    } catch (const engine::CodecError &) {
    }
    try {
        (void)engine::codec::decodeResult(bytes);
    } catch (const engine::CodecError &) {
    }
    // What the port sweep reads, for a port taken from the input itself.
    const std::string raw(bytes.constData(), size_t(bytes.size()));
    const int port = size >= 2 ? (data[0] << 8 | data[1]) : 17321;
    (void)process_tools::parseNetstatListeningPids(raw, port);
    (void)process_tools::parseProcNetTcpListeningInodes(raw, port);

    // Settings a deployment writes, and what `reg query` prints.
    const IniText ini = IniText::parse(bytes);
    (void)ini.value(QStringLiteral("zemblyBaseUrl"));
    (void)ini.value(QStringLiteral("updateManifestAlternates"));
    (void)AppInstallPaths::_parsePathValueFromRegStdout(text);

    // The release manifest and the record a download leaves for the next start.
    if (const std::optional<Json> json = json_read::parse(bytes)) {
        try {
            const UpdateInfoModel manifest = UpdateInfoModel::fromJson(*json);
            (void)manifest.metadataValidationMessage();
            (void)manifest.installerFileName();
            (void)_isNewerVersion(manifest.normalizedVersion(), QStringLiteral("1.1.16"));
            (void)manifest.toJson().dump();
        } catch (const UpdateManifestError &) {
        }
        (void)_PendingUpdateRecord::fromJson(*json).toJson();
    }

    decrypt(text);
    // Also as an envelope body, to reach the Base64 and decryption paths with arbitrary bytes.
    decrypt(QStringLiteral("AGENT1:") + QString::fromLatin1(bytes.toBase64()));
    decrypt(QStringLiteral("AGENT1:") + QString::fromLatin1(bytes));
    return 0;
}
