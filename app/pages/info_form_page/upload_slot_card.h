#pragma once

#include "models/upload_file_model.h"
#include "pages/info_form_page/upload_slots.h"

#include <QWidget>

#include <optional>

class AntButton;
class AntSpinner;
class QLabel;
class QProgressBar;
class QStackedWidget;
class StatusChip;
class StatusChip;

// One material slot: its header with the status chip, what it holds (or its upload running), and
// its buttons. The form owns the state; the card shows it and reports presses.
class UploadSlotCard : public QWidget {
    Q_OBJECT
public:
    using State = UploadSlotState;

    explicit UploadSlotCard(const UploadSlot &slot, QWidget *parent = nullptr);

    const UploadSlot &slot() const { return m_slot; }
    void setState(const State &state);
    const State &state() const { return m_state; }
    // Only the bar and the percentage; cheap enough for every progress report.
    void setProgress(double fraction);

    QString chipText() const;
    QString statusText() const;
    AntButton *uploadButton() const { return m_upload; }
    AntButton *recognizeButton() const { return m_recognize; }
    AntButton *previewButton() const { return m_preview; }
    AntButton *deleteButton() const { return m_delete; }
    QProgressBar *progressBar() const { return m_bar; }

    // "正在上传 营业执照 · 42%": the fraction as a whole percentage within 0..100.
    static QString uploadingText(const QString &label, double fraction);

signals:
    void uploadRequested();
    void recognizeRequested();
    void previewRequested();
    void deleteRequested();

private:
    void restyle();

    UploadSlot m_slot;
    State m_state;
    QLabel *m_iconTile;
    StatusChip *m_chip;
    QLabel *m_hint;
    QStackedWidget *m_body;
    // Uploading or deleting.
    AntSpinner *m_busySpinner;
    QLabel *m_busyText;
    QProgressBar *m_bar;
    QLabel *m_keepGoing;
    // Holding a file.
    QLabel *m_fileName;
    QLabel *m_kindTag;
    QLabel *m_sizeTag;
    // Empty.
    QLabel *m_emptyIcon;
    QLabel *m_emptyText;
    AntButton *m_upload;
    AntButton *m_recognize;
    AntButton *m_preview;
    AntButton *m_delete;
    int m_shownPercent = -1;
};
