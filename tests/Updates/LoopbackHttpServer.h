/*
 * Runs a minimal HTTP server on the loopback address for tests. Each connection is read until the
 * blank line that ends its headers, counted, then answered with the set status and body and
 * closed. hold() parks counted requests unanswered until release(), letting a test keep a fetch in
 * flight or never answer it.
 */
#pragma once

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

// Serves one response to every GET on 127.0.0.1 and counts the requests.
class LoopbackHttpServer {
public:
    LoopbackHttpServer() {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // Drains every pending connection, since one signal may stand for several.
            while (auto* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    void respond(int status, QByteArray body) {
        m_status = status;
        m_body = std::move(body);
    }
    QString url(const QString& path = "/appcast.xml") const {
        return "http://127.0.0.1:" + QString::number(m_server.serverPort()) + path;
    }
    int requests() const { return m_requests; }
    // While held, requests are answered only at release().
    void hold() { m_holding = true; }
    void release() {
        m_holding = false;
        for (auto& socket : m_held) {
            if (socket)
                answer(socket);
        }
        m_held.clear();
    }

private:
    void serve(QTcpSocket* socket) {
        // Shared with the lambda so bytes from several readyRead calls add up until the headers
        // are complete; any request body is ignored.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n"))
                return;
            ++m_requests;
            if (m_holding)
                m_held.emplace_back(socket);
            else
                answer(socket);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void answer(QTcpSocket* socket) {
        // The reason phrase is always Status, and Connection: close lets the client read the body
        // to the end of the stream.
        socket->write("HTTP/1.1 " + QByteArray::number(m_status) +
                      " Status\r\nContent-Type: application/xml\r\n" + "Content-Length: " +
                      QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    int m_status = 200;
    QByteArray m_body;
    int m_requests = 0;
    bool m_holding = false;
    // QPointer turns null when a held socket is deleted after its client disconnects, so release()
    // skips it.
    std::vector<QPointer<QTcpSocket>> m_held;
};
