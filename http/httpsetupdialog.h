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
} // namespace varnak::http

// "Server Setup": shows the web server's address, enables it, opens the page
// in the desktop's browser and changes its port. Created for one modal run;
// the server is the caller's and is never stopped here.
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

private:
    void showAddress(uint port);

    const std::unique_ptr<Ui::HttpSetupDialog> ui;
    QMUHttpServer *server = nullptr;
};
