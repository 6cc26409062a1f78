/*
 * Serves canned HTTP responses on the loopback interface for update-check tests. Each accepted
 * socket buffers bytes until the request headers end, and the route table then picks the reply by
 * path. Unknown paths get 404, and silent routes count the request but leave the socket open
 * unanswered. feed builds appcast bodies with one item per version, in the shape Appcast::parse
 * reads.
 */
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace tarnwick::test {

/// A tiny HTTP server on 127.0.0.1 for update checks: each path answers with a fixed status and body, or
/// never answers. Runs on the test's event loop.
class FeedServer : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        /// Accepts the request and never answers, for timeouts.
        bool silent = false;
    };

    FeedServer()
    {
        // Listens on a port picked by the system; url reads it back.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Parented to the server so sockets are deleted with it.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            }
        });
    }

    void route(const QString& path, Answer answer) { m_routes[path] = std::move(answer); }
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    int requests() const { return m_requests; }

    /// An appcast with one item per version, each linking to https://tarnwick.app/releases/<version>.
    static QByteArray feed(std::initializer_list<const char*> versions)
    {
        QByteArray xml = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Tarnwick</title>\n";
        // Each version is inserted as it stands into the title, the link's last segment and the
        // enclosure's version attribute.
        for (const char* version : versions)
            xml += QByteArray("<item><title>") + version + "</title><link>https://tarnwick.app/releases/" + version
                + "</link><enclosure url=\"https://tarnwick.app/d\" version=\"" + version + "\"/></item>\n";
        return xml + "</channel></rss>\n";
    }

private:
    void answer(QTcpSocket* socket)
    {
        // A request can arrive in pieces, so bytes are gathered per socket until the blank line
        // that ends the headers.
        m_pending[socket] += socket->readAll();
        const QByteArray& request = m_pending[socket];
        if (!request.contains("\r\n\r\n"))
            return;
        ++m_requests;
        // The path is the second space-separated word of the request line, e.g. "/Newer.xml" from
        // "GET /Newer.xml HTTP/1.1".
        const QString path = QString::fromLatin1(request.split(' ').value(1));
        m_pending.remove(socket);
        Answer reply = m_routes.value(path, Answer {404, "not found"});
        // A silent route is counted and its buffer dropped, but the socket stays open, so the
        // client waits until its own timeout.
        if (reply.silent)
            return;
        // Content-Length and Connection: close mark where the body ends; disconnectFromHost closes
        // once the written data has gone out.
        socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\nContent-Type: application/xml\r\n"
            + "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QMap<QString, Answer> m_routes;
    QMap<QTcpSocket*, QByteArray> m_pending;
    int m_requests = 0;
};

}
