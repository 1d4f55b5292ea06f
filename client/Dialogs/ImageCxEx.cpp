/*
 * Turns picture bytes into a list of frames and paints the current one, in one of three modes,
 * onto a transparent canvas that becomes a label's pixmap. Decode or SetImage has to fill the
 * frames before Play, which starts the timer only for two frames or more. From then on the timer
 * and the label's resize events both go through Draw and Render and share m_index. Stop is final,
 * because m_stopped is not cleared again.
 */
#include "Dialogs/ImageCxEx.h"

#include <QBuffer>
#include <QEvent>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <cmath>

CImageCxEx::CImageCxEx(QObject* parent) : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &CImageCxEx::NextFrame);
}

CImageCxEx::~CImageCxEx()
{
    Stop();
}

bool CImageCxEx::Decode(const QByteArray& bytes, const char* format)
{
    m_frames.clear();
    m_delay = 0;
    m_index = 0;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer, format ? QByteArray(format) : QByteArray());
    reader.setDecideFormatFromContent(format == nullptr);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide))
        return false;
    qint64 total = 0;
    bool first = true;
    while (static_cast<int>(m_frames.size()) < kMaxFrames) {
        QImage frame = reader.read();
        if (frame.isNull())
            break;
        if (frame.width() > kMaxSide || frame.height() > kMaxSide)
            break;
        total += frame.sizeInBytes();
        // A frame that passes a bound is left out, but the frames before it stay, so the outcome
        // can be a shorter animation.
        if (total > kMaxFrameBytes)
            break;
        if (first) {
            // A GIF's own delay (the reader turns 0 into a default of its own).
            const int delayMs = reader.nextImageDelay();
            m_delay = bytes.startsWith("GIF8") ? GifFrameDelay(bytes) : (delayMs > 0 ? delayMs / 10 : 0);
            first = false;
        }
        m_frames.push_back(std::move(frame));
        if (!reader.canRead())
            break;
    }
    return !m_frames.empty();
}

int CImageCxEx::GifFrameDelay(const QByteArray& bytes)
{
    // The first graphic control extension: 21 F9 04, packed byte, delay (LE).
    const qsizetype at = bytes.indexOf(QByteArray("\x21\xF9\x04", 3));
    // The last byte read is p[5], so six bytes are needed from the match. The bytes 21 F9 04 00 0A
    // 00 give 10 + (0 << 8) = 10 hundredths, that is 100 ms.
    if (at < 0 || at + 6 > bytes.size())
        return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData()) + at;
    return p[4] | (p[5] << 8);
}

void CImageCxEx::SetImage(const QImage& image)
{
    m_frames.clear();
    m_index = 0;
    m_delay = 0;
    if (!image.isNull())
        m_frames.push_back(image);
}

int CImageCxEx::PauseMs() const
{
    if (m_frames.size() < 2)
        return kStillPauseMs;
    // A stored delay of 10 gives 100 ms; 0 or 1 gives 20 ms, which keeps the timer from spinning.
    return std::max(m_delay * 10, kMinFrameDelayMs);
}

bool CImageCxEx::Play(QLabel* target, int x, int y, int mode)
{
    if (QLabel* old = Target())
        old->removeEventFilter(this);
    m_target = target;
    m_targetGuard = target;
    m_x = x;
    m_y = y;
    m_mode = mode;
    if (target && !m_stopped)
        target->installEventFilter(this);
    if (!m_stopped && IsValid() && m_frames.size() > 1 && !m_timer.isActive()) {
        m_index = 0;
        // A zero timeout draws the first frame from the event loop, not inside Play.
        m_timer.start(0);
    }
    return false;
}

QImage CImageCxEx::Render(QSize window) const
{
    if (!IsValid() || window.width() <= 0 || window.height() <= 0)
        return {};
    QImage canvas(window, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool animated = m_frames.size() > 1;
    const QImage& image = m_frames[animated ? static_cast<size_t>(m_index) % m_frames.size() : 0];
    switch (m_mode) {
    case 0: p.drawImage(QPoint(m_x, m_y), image); break;
    case 1: p.drawImage(QRect(QPoint(m_x, m_y), window), image); break;
    case 2: {
        if (animated || image.height() <= 0)
            return {};
        const int h = window.height();
        // For an image of 200 x 50 and a window of 300 x 100, w is 100 / 50 * 200 = 400, of which
        // the left 300 pixels are kept.
        const int w = static_cast<int>(std::lround(static_cast<double>(h) / image.height() * image.width()));
        if (w <= 0)
            return {};
        const QImage scaled = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .copy(0, 0, std::min(w, window.width()), h);
        p.drawImage(QPoint(m_x, m_y), scaled);
        break;
    }
    default: return {};
    }
    return canvas;
}

bool CImageCxEx::Draw()
{
    QLabel* target = Target();
    // Setting the pixmap can lead to a resize of the label, and the filter would then call Draw
    // again; m_drawing cuts that recursion.
    if (m_drawing || !target)
        return false;
    m_drawing = true;
    const QImage picture = Render(target->size());
    if (!picture.isNull())
        target->setPixmap(QPixmap::fromImage(picture));
    m_drawing = false;
    return !picture.isNull();
}

void CImageCxEx::NextFrame()
{
    Draw();
    // The index moves on after the drawing, so between ticks it names the next frame to draw.
    if (!m_frames.empty())
        m_index = (m_index + 1) % static_cast<int>(m_frames.size());
    m_timer.start(PauseMs());
}

void CImageCxEx::Stop()
{
    m_timer.stop();
    m_stopped = true;
    m_drawing = false;
    if (QLabel* target = Target())
        target->removeEventFilter(this);
}

bool CImageCxEx::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && !m_stopped && watched == m_targetGuard.data())
        Draw();
    return QObject::eventFilter(watched, event);
}
