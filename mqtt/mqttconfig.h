#pragma once

#include <QString>

class QSettings;

// The MQTT link's settings: the broker, the credentials and the topics.
// Off while "MQTT/Host" is empty (the default).
namespace varnak::mqtt
{

constexpr char kHostKey[] = "MQTT/Host";         // empty: off
constexpr char kPortKey[] = "MQTT/Port";         // 0 or absent: kPlainPort, kTlsPort with TLS
constexpr char kUserKey[] = "MQTT/User";         // empty: no user name sent
constexpr char kPasswordKey[] = "MQTT/Password"; // sent to the broker only, never shown
constexpr char kTlsKey[] = "MQTT/TLS";
constexpr char kCaFileKey[] = "MQTT/CAFile"; // empty: the system's trusted authorities
constexpr char kPrefixKey[] = "MQTT/Prefix";

constexpr int kPlainPort = 1883;
constexpr int kTlsPort = 8883;
constexpr bool kDefaultTls = false;
constexpr char kDefaultPrefix[] = "varnak";
// Where the system keeps the trusted certificate authorities (Debian's
// ca-certificates), for TLS without "MQTT/CAFile".
constexpr char kSystemCaPath[] = "/etc/ssl/certs";

struct Config {
    QString host;
    int port = kPlainPort;
    QString user;
    QString password;
    bool tls = kDefaultTls;
    QString caFile;
    QString prefix = QLatin1String(kDefaultPrefix); // without a slash at either end
    // Why the settings cannot be used (the link stays off); empty when they can.
    QString error;

    bool enabled() const { return !host.isEmpty() && error.isEmpty(); }
    // For diagnostics: everything but the password, which shows as "(set)".
    QString describe() const;

    static Config read(const QSettings &settings);

    bool operator==(const Config &o) const
    {
        return host == o.host && port == o.port && user == o.user && password == o.password &&
               tls == o.tls && caFile == o.caFile && prefix == o.prefix && error == o.error;
    }
    bool operator!=(const Config &o) const { return !(*this == o); }
};

} // namespace varnak::mqtt
