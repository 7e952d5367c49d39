#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class AntButton;
class DeviceLoginService;
class FlowPageShell;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;

// The first screen of every start: account and password, signing in at the merchant backend,
// then the main window layout and the materials form on top.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    // Opens a web address in the default browser; false when the system could not.
    using UrlOpener = std::function<bool(const QUrl &url)>;
    // Starts a program detached; its process id, 0 or less when it did not start.
    using ProcessStarter = std::function<qint64(const QString &program, const QStringList &arguments)>;

    explicit LoginPage(QWidget *parent = nullptr);
    ~LoginPage() override;

    // The merchant application page (a build setting).
    static QUrl applyPageUrl();
    // Replace how the apply page is opened (tests); empty functions restore the system's.
    static void setApplyLaunchers(UrlOpener openUrl, ProcessStarter startProcess);

    bool isSigningIn() const { return m_signingIn; }
    bool isPasswordHidden() const { return m_passwordHidden; }
    QString version() const { return m_version; }

    QLineEdit *accountInput() const { return m_account; }
    QLineEdit *passwordInput() const { return m_password; }
    QLabel *accountError() const { return m_accountError; }
    QLabel *passwordError() const { return m_passwordError; }
    QCheckBox *rememberBox() const { return m_remember; }
    AntButton *submitButton() const { return m_submit; }
    AntButton *applyLink() const { return m_apply; }
    QAction *passwordToggle() const { return m_eye; }
    QLabel *versionLabel() const { return m_versionLabel; }
    FlowPageShell *shell() const { return m_shell; }

public slots:
    // The main button.
    void submit();
    // The apply link.
    void openApplyPage();

signals:
    void signingInChanged(bool signingIn);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool validate();
    void setSigningIn(bool signingIn);
    void setPasswordHidden(bool hidden);
    void showFieldError(QLineEdit *input, QLabel *label, const QString &error);
    void restyle();
    QCoro::Task<void> signIn(QString password, QString username, bool rememberMe);

    FlowPageShell *m_shell;
    QLineEdit *m_account;
    QLineEdit *m_password;
    QLabel *m_accountError;
    QLabel *m_passwordError;
    QAction *m_accountIcon;
    QAction *m_passwordIcon;
    QAction *m_eye;
    QCheckBox *m_remember;
    AntButton *m_apply;
    AntButton *m_submit;
    QLabel *m_versionLabel;
    QString m_version;
    bool m_signingIn = false;
    bool m_passwordHidden = true;
    bool m_shownOnce = false;
    std::shared_ptr<DeviceLoginService> m_loginService;
};
