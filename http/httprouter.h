#pragma once

#include <QByteArray>
#include <QHash>

class HttpClient;
class StatusHost;

// The web server's router: every complete request passes here, whatever its
// path. It holds who may have what (the Origin and Host rules, the action
// password and its refusals) and the diagnostics of every request, and takes
// its answers from StatusPage, Metrics and StatusApi, which decide nothing
// about access. Runs on the GUI thread inside the server's signal chain.
namespace HttpRouter
{
// Routes one request and answers it on the connection; always ends with
// setKeepAlive(false) and replied().
void handle(HttpClient *client, StatusHost &host);
// A request whose Origin is another than its own (http, Host and port), or
// whose Sec-Fetch-Site is cross-site or same-site: a browser page elsewhere.
// Header names are matched in any case.
bool isCrossSite(const QHash<QByteArray, QByteArray> &headers);
} // namespace HttpRouter
