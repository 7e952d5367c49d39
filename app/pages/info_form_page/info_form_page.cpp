#include "pages/info_form_page/info_form_page.h"

#include "components/ant_button.h"
#include "components/ant_dialog.h"
#include "components/toast.h"
#include "my_app.h"
#include "pages/info_form_page/form_widgets.h"
#include "pages/info_form_page/upload_slot_card.h"
#include "pages/login_page/login_page.h"
#include "providers/locale_provider.h"
#include "utils/error_hooks.h"
#include "utils/navigator.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

InfoFormPage::InfoFormPage(std::function<void()> onComplete, InfoFormPageOptions options, QWidget *parent)
    : QWidget(parent), m_onComplete(std::move(onComplete)), m_options(std::move(options)),
      m_form(new InfoFormController({m_options.regionDataPath}, this))
{
    setObjectName(QStringLiteral("infoFormPage"));
    buildUi();
    m_fields = {{InfoFormField::legalName, m_legalName},     {InfoFormField::idNumber, m_idNumber},
                {InfoFormField::phone, m_phone},             {InfoFormField::email, m_email},
                {InfoFormField::companyName, m_companyName}, {InfoFormField::creditCode, m_creditCode},
                {InfoFormField::storeNameEn, m_storeNameEn}, {InfoFormField::invitationCode, m_invitationCode}};
    connectInputs();
    connectForm();
    renderAll();
    m_form->start();
}

InfoFormPage::~InfoFormPage() = default;

void InfoFormPage::connectForm()
{
    connect(m_form, &InfoFormController::message, this, [this](const QString &text) { Toast::show(this, text); });
    connect(m_form, &InfoFormController::busyChanged, this, [this] {
        renderBusy();
        renderBanner();
    });
    connect(m_form, &InfoFormController::syncTimesChanged, this, &InfoFormPage::renderSyncTimes);
    connect(m_form, &InfoFormController::fieldChanged, this, &InfoFormPage::renderField);
    connect(m_form, &InfoFormController::fieldErrorChanged, this, &InfoFormPage::renderFieldError);
    connect(m_form, &InfoFormController::addressChanged, this, &InfoFormPage::renderAddress);
    connect(m_form, &InfoFormController::addressWarningChanged, this,
            [this] { m_addressWarningLabel->setVisible(m_form->addressWarning()); });
    connect(m_form, &InfoFormController::entityTypeChanged, this, &InfoFormPage::renderEntityType);
    connect(m_form, &InfoFormController::filesChanged, this, &InfoFormPage::renderFiles);
    connect(m_form, &InfoFormController::slotChanged, this, &InfoFormPage::renderSlot);
    connect(m_form, &InfoFormController::progressChanged, this, [this](const QString &slotKey, double fraction) {
        if (UploadSlotCard *card = m_slotCards.value(slotKey))
            card->setProgress(fraction);
    });
}

void InfoFormPage::connectInputs()
{
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        const InfoFormField field = it.key();
        connect(it.value()->input(), &QLineEdit::textChanged, this, [this, field](const QString &text) {
            if (!m_writingField)
                m_form->editField(field, text);
        });
    }
    connect(m_addressDetail, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_writingField)
            m_form->editField(InfoFormField::addressDetail, m_addressDetail->toPlainText());
    });
    connect(m_provinceBox, &QComboBox::activated, this,
            [this](int index) { m_form->chooseProvince(m_provinceBox->itemText(index)); });
    connect(m_cityBox, &QComboBox::activated, this,
            [this](int index) { m_form->chooseCity(m_cityBox->itemText(index)); });
    connect(m_districtBox, &QComboBox::activated, this,
            [this](int index) { m_form->chooseDistrict(m_districtBox->itemText(index)); });
    connect(m_entityType, &QComboBox::activated, this,
            [this](int index) { m_form->chooseEntityType(m_entityType->itemText(index)); });
}

// The app's own language switch reaches the page also where no toolkit translation is installed
// (then no LanguageChange arrives).
void InfoFormPage::followLocale()
{
    MyApp *app = MyApp::of(this);
    LocaleProvider *locale = app ? app->localeProvider() : nullptr;
    if (locale == m_locale)
        return;
    if (m_locale)
        disconnect(m_locale, nullptr, this, nullptr);
    m_locale = locale;
    if (m_locale)
        connect(m_locale, &LocaleProvider::changed, this, &InfoFormPage::renderLanguage);
    renderLanguage();
}

bool InfoFormPage::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
        followLocale();
        break;
    case QEvent::LanguageChange:
        renderLanguage();
        break;
    default:
        break;
    }
    return handled;
}

// --- Actions that ask first or leave the screen -------------------------------------------------

QCoro::Task<void> InfoFormPage::_goNext()
{
    QPointer<InfoFormPage> self(this);
    auto next = m_form->_goNext();
    const bool done = co_await std::move(next);
    // The toast lives on the window, so it outlasts this page.
    if (done && self && m_onComplete) {
        auto complete = m_onComplete;
        complete();
    }
}

QCoro::Task<void> InfoFormPage::_handleManualRefresh()
{
    if (m_form->isBusy())
        co_return;
    QPointer<InfoFormPage> self(this);
    if (m_form->isDirty()) {
        const QString title = QStringLiteral("确认刷新同步");
        const QString text =
            QStringLiteral("检测到当前页面有未保存的改动，刷新同步会用服务端最新资料覆盖你正在填写的内容，是否继续？");
        auto ask = AntDialog::confirm(this, title, text, QStringLiteral("取消"), QStringLiteral("继续刷新"));
        const bool go = co_await std::move(ask);
        if (!go || !self)
            co_return;
    }
    auto load = m_form->_hydrateFromRemote(true, true);
    co_await std::move(load);
}

QCoro::Task<void> InfoFormPage::_logout()
{
    if (m_form->isBusy())
        co_return;
    QPointer<InfoFormPage> self(this);
    auto signingOut = m_form->signOut();
    co_await std::move(signingOut);
    if (!self)
        co_return;
    if (Navigator *navigator = Navigator::of(this))
        navigator->clearAndPush(new LoginPage);
}
