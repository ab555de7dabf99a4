#pragma once

#include <QList>
#include <QSslCertificate>

namespace kavro {

// The certificates that OpenSSL-based tools trust through the environment,
// which Qt does not read itself: the PEM bundle SSL_CERT_FILE names and every
// certificate file in the folders of SSL_CERT_DIR (separated by ':'). Read
// again only when a variable or a file's time changes; any thread. Names that
// hold no certificate are logged once per change.
QList<QSslCertificate> environment_ca_certificates();

} // namespace kavro
