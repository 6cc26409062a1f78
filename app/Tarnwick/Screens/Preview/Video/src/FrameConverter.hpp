#pragma once

#include <QImage>
#include <QObject>
#include <QVideoFrame>

#include <atomic>
#include <mutex>

namespace tarnwick {

/// Turns video frames into images on its own thread; while one is being converted, newer frames replace the
/// waiting one, so a slow conversion drops frames instead of queueing them.
class FrameConverter : public QObject {
    Q_OBJECT
public:
    void offer(const QVideoFrame& frame);

signals:
    void imageReady(const QImage& image);

private:
    void convert();

    std::atomic<bool> m_scheduled{false};
    QVideoFrame m_waiting;
    std::mutex m_mutex;
};

}
