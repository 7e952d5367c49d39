// What the materials form shows and where: the header, the material cards, the action column.

#include "pages/info_form_page/info_form_page.h"

#include "components/ant_button.h"
#include "components/ant_spinner.h"
#include "components/ant_card.h"
#include "components/onboarding/section_card.h"
#include "l10n/app_localizations.h"
#include "pages/info_form_page/form_icons.h"
#include "pages/info_form_page/form_widgets.h"
#include "pages/info_form_page/upload_slot_card.h"
#include "pages/info_form_page/upload_slot_grid.h"
#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"
#include "utils/error_hooks.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Fixed accents that do not follow the theme; colours that should follow it are taken from
// AntTheme::color() instead.
const QColor kRequiredBadge(0xB1, 0x84, 0x46);
const QColor kOptionalBadge(0x54, 0x71, 0x8B);
const QColor kStatusBlue(0x16, 0x77, 0xFF);
const QColor kWarningOrange(0xFA, 0x8C, 0x16);
constexpr int kPageMargin = AntSpacing::xl;
constexpr int kColumnGap = 20;

// The role becomes the dynamic property "antText", through which a style sheet can select the
// label; without a role the property stays unset. The label has no parent until a layout takes it.
QLabel *plainText(const QString &text, const char *role = nullptr, int size = AntFontSize::body)
{
    auto *label = new WrappedLabel(text);
    label->setFont(AntTheme::font(size));
    if (role)
        label->setProperty("antText", QString::fromLatin1(role));
    return label;
}

// Stacks the widgets in the order given. Adding them to the layout makes the new widget their
// parent, so they are destroyed with it, and the caller only has to place the result.
QWidget *column(std::initializer_list<QWidget *> children, int spacing)
{
    auto *widget = new QWidget;
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *child : children)
        layout->addWidget(child);
    return widget;
}

// A widget no wider than `maxWidth`, centred in the space it is given.
QWidget *centred(QWidget *child, int maxWidth)
{
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    // The child alone has a stretch factor, so it takes the width first, up to its maximum. What
    // is left is shared by the two side spacers: with 1400 pixels and a maximum of 1200, each side
    // gets 100.
    row->addStretch(0);
    child->setMaximumWidth(maxWidth);
    row->addWidget(child, 1);
    row->addStretch(0);
    return holder;
}

QComboBox *dropDown(const QString &hint)
{
    auto *box = new QComboBox;
    box->setPlaceholderText(hint);
    box->setAccessibleName(hint);
    box->setMinimumHeight(36);
    // Ignoring the size hint keeps a long region name from widening its box, so the three address
    // boxes can share their row evenly and the form can shrink.
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    box->setFont(AntTheme::font(AntFontSize::body));
    return box;
}




} // namespace

// Builds both columns first, then the scroll area and the row that hold them. The action column
// starts beside the scroll area; arrangeWorkspace() later moves this same widget instead of
// building a second one.
void InfoFormPage::buildUi()
{
    auto *page = new QVBoxLayout(this);
    // There is no bottom margin here because the scrolled content brings its own. The cards can
    // thus run to the window's edge while scrolling and still end with a gap.
    page->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, 0);
    page->setSpacing(AntSpacing::lg);
    page->addWidget(centred(buildPageHeader(), AntLayout::pageMaxWidth));

    m_materialColumn = buildMaterialColumn();
    m_actionColumn = buildActionColumn();

    m_scroll = new QScrollArea;
    // Makes the content follow the width of the viewport. With the horizontal bar switched off as
    // well, the cards must fit the width, since there is no way to scroll sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *scrollContent = new QWidget;
    scrollContent->setObjectName(QStringLiteral("infoFormScrollContent"));
    m_scrollColumn = new QVBoxLayout(scrollContent);
    // The small right margin keeps the cards clear of the vertical scroll bar.
    m_scrollColumn->setContentsMargins(0, 0, AntSpacing::xs, kPageMargin);
    m_scrollColumn->setSpacing(kColumnGap);
    m_scrollColumn->addWidget(m_materialColumn);
    m_scroll->setWidget(scrollContent);

    m_workspace = new QWidget;
    m_workspaceRow = new QHBoxLayout(m_workspace);
    m_workspaceRow->setContentsMargins(0, 0, 0, 0);
    m_workspaceRow->setSpacing(kColumnGap);
    // The scroll area takes all the width that the fixed action column leaves. That column is
    // aligned to the top so it keeps its natural height instead of stretching.
    m_workspaceRow->addWidget(m_scroll, 1);
    m_actionColumn->setFixedWidth(kActionColumnWidth);
    m_workspaceRow->addWidget(m_actionColumn, 0, Qt::AlignTop);
    page->addWidget(centred(m_workspace, AntLayout::pageMaxWidth), 1);

    // Comes last because it works on the scroll area and the banner icon created above. The
    // connection repeats it whenever the theme changes.
    restyle();
    connect(AntTheme::notifier(), &AntTheme::changed, this, &InfoFormPage::restyle);
}

QWidget *InfoFormPage::buildPageHeader()
{
    m_header = new QWidget;
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(AntSpacing::md);

    auto *tile = new QLabel;
    tile->setObjectName(QStringLiteral("infoFormHeaderIcon"));
    tile->setFixedSize(48, 48);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(FormIcons::icon(FormIcons::Name::assignment, AntTheme::color(AntColor::primary)).pixmap(26, 26));
    row->addWidget(tile, 0, Qt::AlignTop);

    auto *title = plainText(QStringLiteral("商户资料采集"), nullptr, AntFontSize::heading);
    // Replaces the regular weight plainText() has set, keeping the size.
    title->setFont(AntTheme::font(AntFontSize::heading, QFont::DemiBold));
    auto *subtitle = plainText(
        QStringLiteral("请按企业入驻资料要求依次填写基础信息并上传对应附件，完成后进入平台授权流程。"), "secondary");
    // The stretch gives the title block the free width, which pushes the buttons to the right
    // edge.
    row->addWidget(column({title, subtitle}, AntSpacing::xxs), 1);

    // The button handlers start a coroutine and return at once, so the window stays responsive
    // while the request runs.
    m_headerRefresh = new AntButton(
        QStringLiteral("刷新同步"), [this] { startDetached(_handleManualRefresh()); }, AntButtonType::default_,
        AntButtonSize::middle, FormIcons::icon(FormIcons::Name::refresh, AntTheme::color(AntColor::onSurface)));
    m_headerSignOut = new AntButton(
        QStringLiteral("退出登录"), [this] { startDetached(_logout()); }, AntButtonType::default_,
        AntButtonSize::middle, FormIcons::icon(FormIcons::Name::signOut, AntTheme::color(AntColor::onSurface)));
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(AntSpacing::xs);
    buttons->addStretch(1);
    buttons->addWidget(m_headerRefresh);
    buttons->addWidget(m_headerSignOut);
    m_headerRefreshTime = plainText(QString(), "secondary", AntFontSize::small);
    // Without this the time would wrap under the narrow button group instead of staying on one
    // line.
    m_headerRefreshTime->setWordWrap(false);
    m_headerRefreshTime->setAlignment(Qt::AlignRight);
    auto *actions = new QVBoxLayout;
    actions->setSpacing(AntSpacing::xxs);
    actions->addLayout(buttons);
    actions->addWidget(m_headerRefreshTime);
    row->addLayout(actions);
    return m_header;
}

QWidget *InfoFormPage::buildMaterialColumn()
{
    auto *widget = new QWidget;
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(AntSpacing::sm);

    auto *banner = new QWidget;
    banner->setObjectName(QStringLiteral("syncBanner"));
    // Lets a plain QWidget paint the background that restyle() assigns to it by object name.
    banner->setAttribute(Qt::WA_StyledBackground);
    auto *bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(AntSpacing::md, AntSpacing::sm, AntSpacing::md, AntSpacing::sm);
    bannerRow->setSpacing(AntSpacing::xs);
    m_bannerIcon = new QLabel;
    bannerRow->addWidget(m_bannerIcon);
    m_bannerText = plainText(QString());
    bannerRow->addWidget(m_bannerText, 1);
    layout->addWidget(banner);

    m_syncBar = new QProgressBar;
    // An empty range turns the bar into a moving busy indicator, as the length of a sync is not
    // known in advance.
    m_syncBar->setRange(0, 0);
    m_syncBar->setTextVisible(false);
    m_syncBar->setFixedHeight(3);
    m_syncBar->setAccessibleName(QStringLiteral("正在同步"));
    // Keeps its room when hidden so the cards do not jump when a load starts.
    QSizePolicy barPolicy = m_syncBar->sizePolicy();
    barPolicy.setRetainSizeWhenHidden(true);
    m_syncBar->setSizePolicy(barPolicy);
    layout->addWidget(m_syncBar);

    // Creates every slot card and registers it by slot key. This has to happen before the section
    // builders below run, because they look the cards up in m_slotCards and would get null for a
    // key not yet inserted.
    for (const UploadSlot &slot : upload_slots::all()) {
        auto *card = new UploadSlotCard(slot);
        m_slotCards.insert(slot.key, card);
        // The handlers copy the slot, since the loop variable is gone when a button is pressed.
        // Picking a file goes through the page, while recognition goes straight to the controller.
        connect(card, &UploadSlotCard::uploadRequested, this, [this, slot] { startDetached(_pickAndUpload(slot)); });
        connect(card, &UploadSlotCard::recognizeRequested, this,
                [this, slot] { startDetached(m_form->_recognizeDocument(slot)); });
        connect(card, &UploadSlotCard::previewRequested, this, [this, card] {
            // The file is read from the card at the moment of the click, so the handler acts on
            // the file now in the slot, and an empty slot does nothing. The delete handler works
            // the same way.
            if (card->state().file)
                startDetached(_previewFile(*card->state().file));
        });
        connect(card, &UploadSlotCard::deleteRequested, this, [this, slot, card] {
            if (card->state().file)
                startDetached(_deleteUploadedFile(slot, *card->state().file));
        });
    }

    auto *cards = column({buildLicenseCard(), buildIdCardCard(), buildLazadaCard(), buildShopeeCard()}, AntSpacing::xl);
    m_subjectCard = new AntCard(QStringLiteral("一、主体资质信息"), cards);
    m_subjectCard->setTitleIcon(FormIcons::icon(FormIcons::Name::verifiedUser, AntTheme::color(AntColor::primary)));
    layout->addWidget(m_subjectCard);
    layout->addStretch(1);
    return widget;
}

// Takes a pointer and a count so that a single card can be passed by its address as easily as an
// array. The pointer is only read during the call, so a caller's local variable is enough. Each
// grid is also recorded in m_grids.
UploadSlotGrid *InfoFormPage::buildSlotGrid(UploadSlotCard *const *cards, int count)
{
    QList<QWidget *> widgets;
    for (int i = 0; i < count; ++i)
        widgets << cards[i];
    auto *grid = new UploadSlotGrid(widgets);
    m_grids << grid;
    return grid;
}

// Assembles the licence section: the upload slot on top and, below it, a separate card with the
// company details. The input widgets are kept in members so the page can reach them after the
// section is built.
QWidget *InfoFormPage::buildLicenseCard()
{
    UploadSlotCard *license = m_slotCards.value(QStringLiteral("license"));

    m_entityType = new QComboBox;
    // The entries are the same constants that _applyOCRFields() stores as the entity type, so a
    // recognised type matches one of them by text.
    m_entityType->addItems({info_form_record::kEnterprise, info_form_record::kSoleTrader});
    m_entityType->setAccessibleName(QStringLiteral("企业资质类型"));
    m_entityType->setMinimumHeight(36);
    m_entityType->setFont(AntTheme::font(AntFontSize::body));
    auto *entityRow = new QWidget;
    auto *entityLayout = new QHBoxLayout(entityRow);
    entityLayout->setContentsMargins(0, 0, 0, 0);
    entityLayout->setSpacing(AntSpacing::md);
    QLabel *entityLabel = FormWidgets::fieldLabel(QStringLiteral("企业资质类型"), true);
    // This row is laid out by hand, so it borrows the label width of FormTextField to line up with
    // the fields below it.
    entityLabel->setFixedWidth(FormTextField::kLabelWidth);
    // Ties the label to the drop-down, which also lets assistive tools name the control.
    entityLabel->setBuddy(m_entityType);
    entityLayout->addWidget(entityLabel);
    entityLayout->addWidget(m_entityType, 1);

    m_invitationCode = new FormTextField(QStringLiteral("TikTok 入驻邀请码（选填）"),
                                         QStringLiteral("如有邀请码请填写，没有可留空"), false);
    m_companyName = new FormTextField(QStringLiteral("公司名称"), QStringLiteral("请输入公司名称"), true);
    m_creditCode = new FormTextField(QStringLiteral("统一社会信用代码"), QStringLiteral("请输入统一社会信用代码"), true);
    m_storeNameEn = new FormTextField(QStringLiteral("店铺英文名"), QStringLiteral("请输入店铺英文名"), false);

    m_addressDetail = new QPlainTextEdit;
    m_addressDetail->setPlaceholderText(QStringLiteral("输入你的详细地址"));
    m_addressDetail->setAccessibleName(QStringLiteral("输入你的详细地址"));
    // A multi-line editor would otherwise insert a tab character, and keyboard users could not
    // leave the field with Tab.
    m_addressDetail->setTabChangesFocus(true);
    m_addressDetail->setFont(AntTheme::font(AntFontSize::body));
    // Room for three lines plus 18 pixels for frame and padding: at a line spacing of 20 that
    // makes 78. The font has to be set first, as the metrics come from it.
    m_addressDetail->setFixedHeight(m_addressDetail->fontMetrics().lineSpacing() * 3 + 18);

    // The wording is fixed, and the label is kept in a member so that it can be shown or hidden
    // with the controller's address warning.
    m_addressWarningLabel = plainText(QStringLiteral("注册地址识别错误，请手动填写"), "error");
    m_addressWarningLabel->setAccessibleName(m_addressWarningLabel->text());

    auto *info = column({entityRow, m_invitationCode, m_companyName, m_creditCode,
                         FormWidgets::sectionHeader(FormIcons::icon(FormIcons::Name::location, kStatusBlue),
                                                    QStringLiteral("注册地址"), true),
                         buildAddressSelector(), m_addressDetail, m_addressWarningLabel,
                         FormWidgets::sectionHeader(FormIcons::icon(FormIcons::Name::shop, kStatusBlue),
                                                    QStringLiteral("平台扩展信息"), false),
                         m_storeNameEn},
                        AntSpacing::md);
    // A card of its own, apart from the slot, so that these fields can be hidden until a licence
    // is uploaded while the upload slot stays in view.
    m_licenseInfoCard = new SectionCard(QStringLiteral("营业执照信息"), nullptr, info);

    auto *content = column({buildSlotGrid(&license, 1), m_licenseInfoCard}, AntSpacing::md);
    return new SectionCard(QStringLiteral("营业执照"), FormWidgets::pill(QStringLiteral("必传材料"), kRequiredBadge),
                           content);
}

// Builds a loading row, a failure box and the three drop-downs one above the other. All of them
// exist from the start and are kept in members, so a change in the region data only needs a change
// of visibility.
QWidget *InfoFormPage::buildAddressSelector()
{
    auto *selector = new QWidget;
    auto *layout = new QVBoxLayout(selector);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(AntSpacing::xxs);

    m_regionLoadingBox = new QWidget;
    auto *loadingRow = new QHBoxLayout(m_regionLoadingBox);
    loadingRow->setContentsMargins(AntSpacing::sm, AntSpacing::xs, AntSpacing::sm, AntSpacing::xs);
    loadingRow->addWidget(new AntSpinner(14));
    m_regionStatus = plainText(QStringLiteral("正在加载省市区数据..."), "secondary");
    loadingRow->addWidget(m_regionStatus, 1);
    layout->addWidget(m_regionLoadingBox);

    m_regionFailedBox = new QWidget;
    m_regionFailedBox->setObjectName(QStringLiteral("regionFailedBox"));
    m_regionFailedBox->setAttribute(Qt::WA_StyledBackground);
    QColor fill = kWarningOrange;
    // The box is filled with the warning colour at 10% opacity, and its border and text use the
    // same colour in full.
    fill.setAlphaF(0.1);
    // The rule names the object, so the border is drawn round the box only and not round the label
    // inside it.
    m_regionFailedBox->setStyleSheet(QStringLiteral("#regionFailedBox { background: %1; border: 1px solid %2; "
                                                    "border-radius: 6px; }")
                                         .arg(AntTheme::cssColor(fill), AntTheme::cssColor(kWarningOrange)));
    auto *failedRow = new QHBoxLayout(m_regionFailedBox);
    failedRow->setContentsMargins(AntSpacing::sm, AntSpacing::xs, AntSpacing::sm, AntSpacing::xs);
    auto *failedText = plainText(QStringLiteral("省市区数据加载失败，请重新打开页面后重试。"));
    failedText->setStyleSheet(QStringLiteral("color: %1;").arg(AntTheme::cssColor(kWarningOrange)));
    failedText->setAccessibleName(failedText->text());
    failedRow->addWidget(failedText, 1);
    layout->addWidget(m_regionFailedBox);

    m_addressRow = new QWidget;
    auto *row = new QHBoxLayout(m_addressRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(AntSpacing::xs);
    m_provinceBox = dropDown(QStringLiteral("省份"));
    m_cityBox = dropDown(QStringLiteral("城市"));
    m_districtBox = dropDown(QStringLiteral("地区"));
    // Each box gets a small visible label with its placeholder text, because the placeholder
    // disappears once something is chosen. Equal stretch gives the three pairs the same width.
    for (QComboBox *box : {m_provinceBox, m_cityBox, m_districtBox}) {
        // Screen readers on Linux read a drop-down by its selection and find its name through
        // the label it belongs to.
        auto *label = plainText(box->placeholderText(), "secondary", AntFontSize::small);
        label->setBuddy(box);
        row->addWidget(column({label, box}, AntSpacing::xxs), 1);
    }
    layout->addWidget(m_addressRow);

    m_addressError = plainText(QString(), "error", AntFontSize::small);
    // Starts hidden because there is no message yet, and an empty label would still take up a
    // line.
    m_addressError->hide();
    layout->addWidget(m_addressError);
    return selector;
}

QWidget *InfoFormPage::buildIdCardCard()
{
    // The order of the array is the order in the grid: front side first, then back.
    UploadSlotCard *sides[] = {m_slotCards.value(QStringLiteral("idFront")), m_slotCards.value(QStringLiteral("idBack"))};
    m_legalName = new FormTextField(QStringLiteral("法人姓名"), QStringLiteral("请输入法人姓名"), true);
    m_idNumber = new FormTextField(QStringLiteral("证件号码"), QStringLiteral("请输入法人证件号码"), true);
    m_phone = new FormTextField(QStringLiteral("手机号"), QStringLiteral("请输入手机号"), true);
    // Input hints only suggest a fitting on-screen keyboard. They do not check what is typed, so
    // validation of the phone number and the e-mail address is still needed.
    m_phone->input()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    m_email = new FormTextField(QStringLiteral("法人邮箱"), QStringLiteral("请输入法人邮箱"), true);
    m_email->input()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    // Like the licence details, these fields sit in a card apart from the slots, so they can stay
    // hidden until one side of the ID card is uploaded.
    m_legalInfoCard = new SectionCard(QStringLiteral("法人信息"), nullptr,
                                      column({m_legalName, m_idNumber, m_phone, m_email}, AntSpacing::md));
    auto *content = column({buildSlotGrid(sides, 2), m_legalInfoCard}, AntSpacing::md);
    return new SectionCard(QStringLiteral("法人身份证"), FormWidgets::pill(QStringLiteral("必传材料"), kRequiredBadge),
                           content);
}

// An optional section: it consists of a heading, an explanation and three upload slots, with no
// text fields to fill in. The keys must match those in upload_slots::all(), or the lookup returns
// null.
QWidget *InfoFormPage::buildLazadaCard()
{
    UploadSlotCard *cards[] = {m_slotCards.value(QStringLiteral("lazadaHoldingLicense")),
                               m_slotCards.value(QStringLiteral("lazadaHoldingIdFront")),
                               m_slotCards.value(QStringLiteral("lazadaHoldingIdBack"))};
    auto *content = column(
        {FormWidgets::sectionHeader(FormIcons::icon(FormIcons::Name::badge, kStatusBlue),
                                    QStringLiteral("Lazada 企业资料需要的手持材料（可先上传，开店时自动带入）"), false),
         plainText(QStringLiteral("手持身份证正面和背面请分别上传一张；文件支持 PDF、JPG、JPEG、PNG，单个文件不超过 10MB。"),
                   "secondary"),
         buildSlotGrid(cards, 3)},
        AntSpacing::sm);
    return new SectionCard(QStringLiteral("Lazada 开店手持材料"),
                           FormWidgets::pill(QStringLiteral("按需上传"), kOptionalBadge), content);
}

// Built like the Lazada section but with a single slot, whose address is passed to the grid as an
// array of one.
QWidget *InfoFormPage::buildShopeeCard()
{
    UploadSlotCard *video = m_slotCards.value(QStringLiteral("shopeeVideo"));
    auto *content = column(
        {FormWidgets::sectionHeader(FormIcons::icon(FormIcons::Name::videoCamera, kStatusBlue),
                                    QStringLiteral("Shopee 开店视频资料（开通 Shopee 店铺必传，其他平台可跳过）"), false),
         plainText(QStringLiteral("仅在开通 Shopee 虾皮店铺时才需要法人手持营业执照原件的视频，不开 Shopee "
                                  "可跳过此项。如需开通，请按下方说明录制并上传，系统会以「视频资料」类型同步给自动化流程。"),
                   "secondary"),
         buildSlotGrid(&video, 1)},
        AntSpacing::sm);
    return new SectionCard(QStringLiteral("Shopee 开店视频资料"),
                           FormWidgets::pill(QStringLiteral("按需上传"), kOptionalBadge), content);
}

// Builds the summary card and the card with the buttons as one movable widget. No width is set
// here, because that depends on whether the column stands beside the cards or below them.
QWidget *InfoFormPage::buildActionColumn()
{
    m_summaryChip = FormWidgets::pill(QStringLiteral("MATERIAL STATUS"), kStatusBlue, true);
    // Only a starting text; the label is a member so that the count can be replaced as files
    // arrive.
    m_summaryCount = plainText(QStringLiteral("0 / 3"));
    m_summaryCount->setFont(AntTheme::font(36, QFont::Bold));
    m_summaryText = plainText(QString(), "secondary");
    auto *chipRow = new QWidget;
    auto *chipLayout = new QHBoxLayout(chipRow);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->addWidget(m_summaryChip);
    chipLayout->addStretch(1);
    auto *summary = new AntCard(QString(), column({chipRow, m_summaryCount, m_summaryText}, AntSpacing::xs));

    const QColor iconColor = AntTheme::color(AntColor::onSurface);
    m_refresh = new AntButton(
        QStringLiteral("刷新同步"), [this] { startDetached(_handleManualRefresh()); }, AntButtonType::default_,
        AntButtonSize::middle, FormIcons::icon(FormIcons::Name::refresh, iconColor));
    // Saving calls the controller directly, whereas refresh, next and sign-out go through the
    // page's own coroutines.
    m_save = new AntButton(
        QStringLiteral("保存"), [this] { startDetached(m_form->_saveDraft()); }, AntButtonType::default_, AntButtonSize::middle,
        FormIcons::icon(FormIcons::Name::save, iconColor));
    // The icon is white to stand out on the filled primary button; the other buttons use the
    // theme's text colour.
    m_next = new AntButton(
        QStringLiteral("下一步"), [this] { startDetached(_goNext()); }, AntButtonType::primary,
        AntButtonSize::large, FormIcons::icon(FormIcons::Name::forward, QColor(Qt::white)));
    m_signOut = new AntButton(
        QStringLiteral("退出登录"), [this] { startDetached(_logout()); }, AntButtonType::default_,
        AntButtonSize::middle, FormIcons::icon(FormIcons::Name::signOut, iconColor));
    auto *title = plainText(QStringLiteral("操作区"));
    title->setFont(AntTheme::font(AntFontSize::cardTitle, QFont::DemiBold));
    m_actionRefreshTime = plainText(QString(), "secondary", AntFontSize::small);
    auto *actions = new AntCard(
        QString(),
        column({title,
                plainText(QStringLiteral("当前页面会把连连开户与 TikTok 新加坡跨境开店资料一起保存。建议先刷新同步，再补齐字段与附件。"),
                          "secondary"),
                m_refresh, m_save, m_next, m_signOut, m_actionRefreshTime},
               AntSpacing::sm));

    auto *widget = new QWidget;
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(AntSpacing::md);
    layout->addWidget(summary);
    layout->addWidget(actions);
    return widget;
}

// The arrangement depends on the width alone, so each resize, including the first one when the
// page is shown, is the moment to check it.
void InfoFormPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeWorkspace();
}

void InfoFormPage::arrangeWorkspace()
{
    // The usable width is the page less both side margins, capped like the centred workspace. With
    // margins of 24, a page 1000 wide has 952 available. The cast gives std::min two operands of
    // the same type.
    const int available = std::min(width() - 2 * kPageMargin, int(AntLayout::pageMaxWidth));
    const bool twoColumn = available >= kTwoColumnWidth;
    // Most resizes do not cross the threshold and must not rebuild the layout. This also stops the
    // resizes that moving the column may itself cause from repeating the move.
    if (twoColumn == m_twoColumn && m_actionColumn->parentWidget())
        return;
    m_twoColumn = twoColumn;
    if (twoColumn) {
        // The column is taken out of one layout before the other adopts it. Removing a widget the
        // layout does not hold has no effect, so this also works when the column is already in the
        // side row.
        m_scrollColumn->removeWidget(m_actionColumn);
        m_actionColumn->setFixedWidth(kActionColumnWidth);
        m_workspaceRow->addWidget(m_actionColumn, 0, Qt::AlignTop);
    } else {
        m_workspaceRow->removeWidget(m_actionColumn);
        // setFixedWidth() pins both the minimum and the maximum, so both must be released before
        // the column can spread to the full width below the cards.
        m_actionColumn->setMinimumWidth(0);
        m_actionColumn->setMaximumWidth(QWIDGETSIZE_MAX);
        m_scrollColumn->addWidget(m_actionColumn);
    }
    // Qt hides a widget when its parent changes, so the moved column has to be shown again.
    m_actionColumn->show();
}

void InfoFormPage::restyle()
{
    // The banner and the header tile share one tint, the primary colour at 8% opacity. It is
    // computed here so that a theme change renews it.
    QColor bannerFill = AntTheme::color(AntColor::primary);
    bannerFill.setAlphaF(0.08);
    // Rules by object name leave the other widgets on the page untouched. The new text replaces
    // the page's whole style sheet, so any further page-level rule has to be added here.
    setStyleSheet(QStringLiteral("#syncBanner { background: %1; border-radius: 8px; }"
                                 "#infoFormHeaderIcon { background: %2; border-radius: 12px; }"
                                 "#infoFormScrollContent { background: transparent; }")
                      .arg(AntTheme::cssColor(bannerFill), AntTheme::cssColor(bannerFill)));
    // Together with the transparent content above, this lets the page's own background show
    // through behind the cards.
    if (m_scroll)
        m_scroll->viewport()->setAutoFillBackground(false);
    // The banner icon is drawn in the theme's colour.
    m_bannerSyncing = -1;
    // The reset to -1, which stands for neither syncing nor idle, comes before this call so that
    // the banner does not count as already up to date.
    if (m_bannerIcon)
        renderBanner();
}
