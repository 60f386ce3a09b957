#include "httpmessage.h"

HttpMessage::HttpMessage(QObject *parent) : QObject(parent) {}

// QObject identity (parent, name, connections) is not copied, only the request.
HttpMessage::HttpMessage(const HttpMessage &other)
    : QObject(nullptr), method(other.method), url(other.url), headers(other.headers),
      body(other.body)
{
}

HttpMessage &HttpMessage::operator=(const HttpMessage &other)
{
    method = other.method;
    url = other.url;
    headers = other.headers;
    body = other.body;
    return *this;
}

HttpMessage::~HttpMessage() = default;
