#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>

// A request as a copyable value: method (http-parser's numbering, GET by
// default), target, headers and body. Kept for callers that want to hold a
// request beyond its connection; the server itself hands out HttpClient.
class HttpMessage : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultMethod = 1; // GET

    explicit HttpMessage(QObject *parent = nullptr);
    HttpMessage(const HttpMessage &other);
    HttpMessage &operator=(const HttpMessage &other);
    ~HttpMessage() override;

    int method = DefaultMethod;
    QByteArray url;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
};
