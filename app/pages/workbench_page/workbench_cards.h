#pragma once

#include "components/ant_card.h"
#include "utils/json_read.h"

#include <QString>

#include <optional>

class AntButton;
class QBoxLayout;
class QLabel;
struct WorkbenchFlow;

// The workbench's prompt cards. Each shows a plain state and reports the user's choice as a
// signal; the page does the talking to the agent.

struct WorkbenchEntrySelectorState {
    QString title;
    QString description;
    bool busy = false;
    std::optional<QString> lastError;
    QString chosen; // the route already chosen and kept for the next start, or empty

    static WorkbenchEntrySelectorState forFlow(const WorkbenchFlow &flow, bool busy,
                                               const std::optional<QString> &lastError);
};

// "Log in" or "sign up": two buttons, side by side once the card is wide enough.
class WorkbenchEntrySelectorCard : public AntCard {
    Q_OBJECT
public:
    static constexpr int kSideBySideMinWidth = 420;

    explicit WorkbenchEntrySelectorCard(QWidget *parent = nullptr);

    void setState(const WorkbenchEntrySelectorState &state);

    AntButton *loginButton() const { return m_login; }
    AntButton *signupButton() const { return m_signup; }
    QLabel *descriptionLabel() const { return m_description; }
    QLabel *errorLabel() const { return m_error; }
    bool isSideBySide() const;

signals:
    void entryModeChosen(const QString &mode);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateDirection();
    void restyleError();

    QLabel *m_description;
    QBoxLayout *m_buttons;
    AntButton *m_login;
    AntButton *m_signup;
    QLabel *m_error;
};

// What the user should do in the browser while the session waits, in large type.
class WorkbenchWaitingPromptCard : public AntCard {
    Q_OBJECT
public:
    explicit WorkbenchWaitingPromptCard(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    QLabel *textLabel() const { return m_text; }
    QLabel *iconLabel() const { return m_icon; }

private:
    QLabel *m_icon;
    QLabel *m_text;
};

// One line about what the browser and the session are doing.
class WorkbenchBrowserHintCard : public AntCard {
    Q_OBJECT
public:
    explicit WorkbenchBrowserHintCard(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    QLabel *textLabel() const { return m_text; }

private:
    QLabel *m_text;
};

// The TikTok account the store opening uses, password masked until the eye is pressed.
class WorkbenchCredentialCard : public AntCard {
    Q_OBJECT
public:
    explicit WorkbenchCredentialCard(QWidget *parent = nullptr);

    // Reads registrationMode, registrationEmail and registrationPassword.
    void setOptions(const Json &options);

    bool isPasswordShown() const { return m_shown; }
    void setPasswordShown(bool shown);

    QLabel *headingLabel() const { return m_heading; }
    QLabel *badgeLabel() const { return m_badge; }
    QLabel *emailLabel() const { return m_email; }
    QLabel *passwordLabel() const { return m_password; }
    AntButton *eyeButton() const { return m_eye; }
    QLabel *noteLabel() const { return m_note; }

private:
    void refresh();
    void restyle();

    QLabel *m_heading;
    QLabel *m_badge;
    QLabel *m_emailCaption = nullptr;
    QLabel *m_passwordCaption = nullptr;
    QLabel *m_email;
    QLabel *m_password;
    AntButton *m_eye;
    QLabel *m_note;
    QString m_clearPassword;
    Json m_options; // what was shown last
    bool m_shown = false;
};

// The Lazada shipping warehouse: two chips, the current one selected.
class WorkbenchWarehouseSelectorCard : public AntCard {
    Q_OBJECT
public:
    explicit WorkbenchWarehouseSelectorCard(QWidget *parent = nullptr);

    // mode: "unified", "local" or empty for none.
    void setState(const QString &mode, bool busy);

    AntButton *unifiedChip() const { return m_unified; }
    AntButton *localChip() const { return m_local; }
    QLabel *noteLabel() const { return m_note; }

signals:
    void warehouseModeChosen(const QString &mode);

private:
    AntButton *m_unified;
    AntButton *m_local;
    QLabel *m_note;
};
