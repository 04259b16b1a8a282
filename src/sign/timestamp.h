// An RFC 3161 time-stamp token for a signature, asked of a time-stamping authority over HTTP.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tamvero::sign {

struct Timestamp {
    std::optional<QByteArray> token; // the token's DER (a CMS ContentInfo)
    QString error;                   // why there is none, in the user's language
};

// Asks the authority at url (http://host[:port]/path) for a token over the SHA-256 of data,
// checks that the answer grants it, for exactly these bytes and this request's nonce.
Timestamp request_timestamp(const QString& url, const QByteArray& data);

} // namespace tamvero::sign
