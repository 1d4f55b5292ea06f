// An image that draws itself into a label and, when it has several frames
// (an animated GIF), plays them on a timer of the UI thread. Modes: 0
// natural size, 1 stretched to the label, 2 scaled to the label's height with
// its aspect kept and cut at the label's right edge. The owner decodes a
// picture into it, calls Play once with the label, and the picture is drawn
// again whenever the label changes size.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>

#include <vector>

class QLabel;

class CImageCxEx : public QObject {
    Q_OBJECT
public:
    // Bounds on a picture from outside: frames, side and the memory of all
    // frames together.
    static constexpr int kMaxFrames = 1000;
    static constexpr int kMaxSide = 8192;
    static constexpr qint64 kMaxFrameBytes = 256LL * 1024 * 1024;
    // The shortest pause between frames.
    static constexpr int kMinFrameDelayMs = 20;
    // The pause of a picture with fewer than two frames.
    static constexpr int kStillPauseMs = 2000;

    explicit CImageCxEx(QObject* parent = nullptr);
    ~CImageCxEx() override;

    // Decodes every frame of the bytes with the format (a Qt format name;
    // null lets the decoder tell the format from the content). False, and
    // the picture invalid, when nothing could be decoded or a bound is
    // passed.
    bool Decode(const QByteArray& bytes, const char* format = nullptr);
    // A single-frame picture.
    void SetImage(const QImage& image);

    bool IsValid() const { return !m_frames.empty(); }
    int FrameCount() const { return static_cast<int>(m_frames.size()); }
    // The picture's frame delay in hundredths of a second.
    int FrameDelay() const { return m_delay; }
    int CurrentFrame() const { return m_index; }
    QSize Size() const { return m_frames.empty() ? QSize() : m_frames.front().size(); }
    const QImage& Frame(int index) const { return m_frames.at(static_cast<size_t>(index)); }
    // The pause after a frame: the frame delay x 10 ms, at least 20 ms; 2000
    // ms with fewer than two frames.
    int PauseMs() const;

    // Stores the label, place and mode and starts the frames of an animation
    // (nothing for a single frame, which the owner draws). False: nothing
    // failed (a timer cannot fail to start).
    bool Play(QLabel* target, int x, int y, int mode);
    // Draws the current frame into the label; false when there is nothing to
    // draw (no label, invalid picture, or mode 2 of an animation).
    bool Draw();
    // The picture as drawn into a window of the size.
    QImage Render(QSize window) const;
    // Ends the frames for good.
    void Stop();
    bool IsPlaying() const { return m_timer.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void NextFrame();
    QLabel* Target() const { return m_targetGuard ? m_target : nullptr; }
    // The delay of the first frame of a GIF, in hundredths, as stored.
    static int GifFrameDelay(const QByteArray& bytes);

    std::vector<QImage> m_frames;
    int m_delay = 0;
    int m_index = 0;
    int m_mode = 0;
    int m_x = 0;
    int m_y = 0;
    bool m_stopped = false;
    bool m_drawing = false;
    // The label while it lives (a QObject pointer: the label may be in its
    // destruction when the guard is read).
    QPointer<QObject> m_targetGuard;
    QLabel* m_target = nullptr;
    QTimer m_timer;
};
