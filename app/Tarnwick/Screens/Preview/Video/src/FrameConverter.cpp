/*
 * offer, called on any thread, keeps only the newest frame; m_scheduled lets at most one convert
 * wait queued.
 */
#include "FrameConverter.hpp"

namespace tarnwick {

void FrameConverter::offer(const QVideoFrame& frame)
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting = frame;
    }
    if (!m_scheduled.exchange(true))
        QMetaObject::invokeMethod(this, &FrameConverter::convert, Qt::QueuedConnection);
}

void FrameConverter::convert()
{
    // Cleared before taking the frame, so an offer arriving mid-conversion schedules another run.
    m_scheduled = false;
    QVideoFrame frame;
    {
        std::lock_guard lock(m_mutex);
        frame = std::move(m_waiting);
        m_waiting = QVideoFrame();
    }
    // Invalid when an earlier run already took the frame.
    if (!frame.isValid())
        return;
    QImage image = frame.toImage();
    if (!image.isNull())
        emit imageReady(image);
}

}
