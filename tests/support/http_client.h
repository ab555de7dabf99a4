#pragma once

#include <QByteArray>

namespace kavro::test {

// Ports first..first+count-1 on loopback, none of which any socket on the
// machine uses at the moment of the call.
int free_port_range(int count);

struct HttpAnswer {
    int status = 0; // 0: no answer
    QByteArray body;
    QByteArray content_type;
};

// A blocking HTTP/1.1 request over a raw socket, as a terminal sends it; usable
// while the calling thread's event loop does not run, so the answer cannot
// depend on that loop.
HttpAnswer raw_request(int port, const QByteArray& method, const QByteArray& target,
                       const QByteArray& extra_headers = {});
inline HttpAnswer http_get(int port, const QByteArray& target) {
    return raw_request(port, "GET", target);
}

} // namespace kavro::test
