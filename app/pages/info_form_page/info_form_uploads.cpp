// What the slots ask the merchant first (the file, the confirmation) and the previews.

#include "pages/info_form_page/info_form_page.h"

#include "components/ant_dialog.h"
#include "components/image_preview_dialog.h"
#include "components/toast.h"
#include "l10n/app_localizations.h"
#include "pages/info_form_page/upload_slot_card.h"
#include "services/merchant_service.h"
#include "utils/error_hooks.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace {

// Sent with both the in-app image fetch and the download in _openDownloadedFile.
const QByteArray kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36";

// Extensions a material file may have; anything else is saved as ".bin" so a crafted name cannot
// make the system run the copy as a program.
const QStringList kPreviewExtensions{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                     QStringLiteral(".bmp"), QStringLiteral(".gif"),  QStringLiteral(".webp"),
                                     QStringLiteral(".pdf"), QStringLiteral(".mp4"),  QStringLiteral(".mov"),
                                     QStringLiteral(".webm")};

// Builds the Referer value: scheme, host and port, without path or query. QUrl::port() gives -1
// when the address names no port, so only an explicit one is appended.
QString originOf(const QUrl &url)
{
    QString origin = url.scheme() + QStringLiteral("://") + url.host();
    if (url.port() > 0)
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

// Resolves to the chosen path, or to nullopt when the dialog is dismissed. The arguments are taken
// by value because the coroutine outlives the call, while `parent` is used only before the
// suspension.
QCoro::Task<std::optional<QString>> pickWithDialog(QWidget *parent, QString title, QStringList extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    auto *dialog = new QFileDialog(parent ? parent->window() : nullptr, title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // A title "X" with the extensions jpg and png becomes the filter "X (*.jpg *.png)".
    dialog->setNameFilter(QStringLiteral("%1 (%2)").arg(title, patterns.join(QLatin1Char(' '))));
    // The selection is read while the dialog still exists; the shared route resumes us also when
    // the dialog goes away with its window.
    auto picked = std::make_shared<std::optional<QString>>();
    // The lambda and the coroutine share `picked`, so the result does not depend on the dialog
    // still existing when the coroutine resumes. value(0) yields an empty string, not an
    // assertion, if the selection is empty.
    auto shown = AntDialog::run(dialog, [dialog, picked](int result) {
        if (result == QDialog::Accepted)
            *picked = dialog->selectedFiles().value(0);
    });
    co_await std::move(shown);
    co_return *picked;
}

bool openWithSystem(const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

} // namespace

// Picks one file for the slot and hands it to the form controller. A slot that cannot take an
// upload returns before any dialog opens; a picker set in m_options takes the place of the
// built-in dialog.
QCoro::Task<void> InfoFormPage::_pickAndUpload(UploadSlot slot)
{
    if (!m_form->canUpload(slot))
        co_return;
    // The page can be destroyed while the picker is open. The QPointer then reads null, and `this`
    // and m_form must not be touched after that.
    QPointer<InfoFormPage> self(this);
    auto picker = m_options.pickFile ? m_options.pickFile : pickWithDialog;
    auto picking = picker(this, slot.label, upload_slots::allowedExtensions(slot));
    const std::optional<QString> picked = co_await std::move(picking);
    if (!self)
        co_return;
    if (!picked) {
        Toast::show(this, QStringLiteral("未选择文件"));
        co_return;
    }
    auto uploading = m_form->upload(slot, *picked);
    co_await std::move(uploading);
}

// Asks for confirmation and then lets the controller delete the file. A blank id, or one whose
// deletion is already running, is dropped before the question appears, so repeated clicks do not
// stack dialogs for it.
QCoro::Task<void> InfoFormPage::_deleteUploadedFile(UploadSlot slot, UploadFileModel file)
{
    const QString id = file.id.trimmed();
    if (id.isEmpty() || m_form->isDeleting(id))
        co_return;
    QPointer<InfoFormPage> self(this);
    const AppLocalizations *catalogue = AppLocalizations::of(this);
    const bool chinese = !catalogue || catalogue->isChinese();
    const QString title = chinese ? QStringLiteral("确认删除") : QStringLiteral("Confirm Delete");
    // The two-argument arg() fills both places in one pass; chained calls would also replace a
    // "%2" that happened to occur in the file name.
    const QString text = QStringLiteral("确定要删除“%1”吗？删除后，%2需要重新上传。").arg(file.name, slot.label);
    auto ask = AntDialog::confirm(this, title, text, QStringLiteral("取消"), title, true);
    const bool confirmed = co_await std::move(ask);
    if (!confirmed || !self)
        co_return;
    auto removal = m_form->deleteFile(slot, file);
    co_await std::move(removal);
}

// Only the extension of the original name survives, in lower case: "Scan.PDF" with 5 gives
// "profile-preview-5.pdf". A name without a dot, or one like "a.tar.gz" whose last part is not
// listed, gets ".bin".
QString InfoFormPage::previewCopyName(const QString &fileName, qint64 micros)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    QString extension = dot >= 0 ? fileName.mid(dot).toLower() : QString();
    if (!kPreviewExtensions.contains(extension))
        extension = QStringLiteral(".bin");
    return QStringLiteral("profile-preview-") + QString::number(micros) + extension;
}

// Shows images in a dialog inside the application and sends other types to _openDownloadedFile.
// The address is checked first, because both routes fetch it and derive the Referer from it.
QCoro::Task<void> InfoFormPage::_previewFile(UploadFileModel file)
{
    const QString address = file.path.value_or(QString()).trimmed();
    if (address.isEmpty()) {
        Toast::show(this, QStringLiteral("当前附件暂无可预览地址"));
        co_return;
    }
    const QUrl url(address);
    // Requiring a host also turns away local paths and other addresses that name no server.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        Toast::show(this, QStringLiteral("附件地址无效，无法预览"));
        co_return;
    }
    if (file.documentType != DocumentType::image) {
        auto open = _openDownloadedFile(file);
        co_await std::move(open);
        co_return;
    }
    QPointer<InfoFormPage> self(this);
    std::shared_ptr<MerchantService> service = m_form->merchantService();
    HttpHeaders headers{{"User-Agent", kBrowserAgent},
                        {"Accept", "image/avif,image/webp,image/apng,image/*,*/*;q=0.8"},
                        {"Referer", originOf(url).toUtf8()}};
    // The loader owns a share of the service and copies of its inputs, so it needs nothing from
    // the page. openCopy does need the page and therefore goes through the QPointer.
    auto loader = [service, address, headers]() { return service->fetchUrlBytes(address, headers); };
    auto openCopy = [self, file] {
        if (self)
            startDetached(self->_openDownloadedFile(file));
    };
    auto shown = ImagePreviewDialog::show(this, file.fileType, loader, openCopy);
    co_await std::move(shown);
}

// Downloads the attachment to a temporary copy and opens that with the configured opener or the
// system default. Failures end in a toast as long as the page still exists.
QCoro::Task<void> InfoFormPage::_openDownloadedFile(UploadFileModel file)
{
    QPointer<InfoFormPage> self(this);
    const QString address = file.path.value_or(QString()).trimmed();
    std::shared_ptr<MerchantService> service = m_form->merchantService();
    const HttpHeaders headers{{"User-Agent", kBrowserAgent},
                              {"Accept", "*/*"},
                              {"Referer", originOf(QUrl(address)).toUtf8()}};
    QString path;
    bool failed = false;
    // Up to the check of `self` this works on locals only, since the page may be gone when the
    // download resumes. Errors are noted in `failed` and reported after that check.
    try {
        QByteArray bytes = co_await service->fetchUrlBytes(address, headers);
        // Milliseconds scaled to the microseconds previewCopyName is given, so the last three
        // digits are zeros.
        const qint64 micros = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000;
        path = QDir(QDir::tempPath()).filePath(previewCopyName(file.name, micros));
        QFile out(path);
        // Never reuse or follow an existing file; only the user may read the copy.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || out.write(bytes) != bytes.size() || !out.flush()) {
            failed = true;
        }
        // The copy is complete and closed before its path reaches another program.
        out.close();
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed) {
        Toast::show(this, QStringLiteral("附件加载失败，请稍后重试"));
        co_return;
    }
    auto opener = m_options.openFile ? m_options.openFile : openWithSystem;
    bool opened = false;
    try {
        opened = opener(path);
    } catch (...) {
        Toast::show(this, QStringLiteral("附件加载失败，请稍后重试"));
        co_return;
    }
    // An opener that returns false means no program took the file, which gets a different message
    // from one that throws.
    if (!opened)
        Toast::show(this, QStringLiteral("无法打开附件，请检查系统默认程序配置"));
}
