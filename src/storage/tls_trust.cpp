#include "storage/tls_trust.h"

#include "storage/logging.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <mutex>

namespace kavro {

namespace {

// What the certificates were read from: the variables and the times of
// what they name.
QString fingerprint(const QString& file, const QStringList& dirs) {
    QString key = file + QLatin1Char('\n') +
                  QString::number(QFileInfo(file).lastModified().toMSecsSinceEpoch());
    for (const QString& dir : dirs)
        key += QLatin1Char('\n') + dir + QLatin1Char(' ') +
               QString::number(QFileInfo(dir).lastModified().toMSecsSinceEpoch());
    return key;
}

} // namespace

QList<QSslCertificate> environment_ca_certificates() {
    static std::mutex mutex;
    static QString cached_key;
    static QList<QSslCertificate> cached;

    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    QStringList dirs =
        qEnvironmentVariable("SSL_CERT_DIR").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QString key = fingerprint(file, dirs);
    std::lock_guard lock(mutex);
    if (key == cached_key)
        return cached;
    cached_key = key;
    cached.clear();
    if (!file.isEmpty()) {
        const auto certs = QSslCertificate::fromPath(file, QSsl::Pem);
        if (certs.isEmpty())
            klog::warning("SSL_CERT_FILE names no readable PEM certificates: " + file);
        cached += certs;
    }
    for (const QString& dir : dirs) {
        // OpenSSL's folders hold certificates under any name (hashed links
        // among them); whatever is not a certificate is passed over.
        QList<QSslCertificate> found;
        const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Readable);
        for (const QFileInfo& entry : entries)
            found += QSslCertificate::fromPath(entry.filePath(), QSsl::Pem);
        if (found.isEmpty())
            klog::warning("SSL_CERT_DIR folder holds no readable PEM certificates: " + dir);
        cached += found;
    }
    return cached;
}

} // namespace kavro
