#pragma once

#include <QDialog>
#include <memory>

class QMUHttpServer;

namespace Ui
{
class HttpSetupDialog;
}

namespace varnak::http
{
constexpr char kAddressLabelStyle[] =
    "QLabel{  background: white;  border: 1px solid #0099de;  border-radius: 1px;}";
// The note under the password while actions need none.
constexpr char kWarningStyle[] = "QLabel{ color: #b00000; font-weight: bold; }";
} // namespace varnak::http

// "Server Setup": shows the address the web server listens on, enables it,
// opens the page in the desktop's browser, changes its port, and sets or
// clears the password of its actions (only its hash is stored). Created for
// one modal run; the server is the caller's and is never stopped here.
class HttpSetupDialog : public QDialog
{
    Q_OBJECT

public:
    explicit HttpSetupDialog(QWidget *parent = nullptr);
    ~HttpSetupDialog() override;

    void setServer(QMUHttpServer *server);

private slots:
    void on_srvEnableButton_clicked();
    void on_srvOpenButton_clicked();
    void on_srvPortApply_clicked();
    void on_srvPortRestore_clicked();
    void on_srvPasswordSet_clicked();
    void on_srvPasswordClear_clicked();

private:
    void showAddress(uint port);
    void showPasswordState();

    const std::unique_ptr<Ui::HttpSetupDialog> ui;
    QMUHttpServer *server = nullptr;
};
