// Small PDF documents made on the spot for the viewer's tests, the gallery
// and the benchmark: each page has its own size and says which page it is.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSizeF>

#include <cstdint>
#include <vector>

namespace kv::test {

// A document with one page per size (in points); page k shows
// "Страница k" in large letters and a frame.
inline QByteArray MakePdf(const std::vector<QSizeF>& pageSizes)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    if (!pageSizes.empty())
        writer.setPageSize(QPageSize(pageSizes.front(), QPageSize::Point));
    QPainter painter(&writer);
    for (size_t i = 0; i < pageSizes.size(); ++i) {
        if (i > 0) {
            writer.setPageSize(QPageSize(pageSizes[i], QPageSize::Point));
            writer.newPage();
        }
        const QRectF page(QPointF(0, 0), pageSizes[i]);
        painter.setPen(QPen(Qt::darkBlue, 4));
        painter.drawRect(page.adjusted(10, 10, -10, -10));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(static_cast<int>(std::min(page.width(), page.height()) / 10));
        painter.setFont(font);
        painter.drawText(page, Qt::AlignCenter, QStringLiteral("Страница ") + QString::number(i + 1));
    }
    painter.end();
    return bytes;
}

inline QByteArray MakeA4Pdf(int pages)
{
    return MakePdf(std::vector<QSizeF>(static_cast<size_t>(pages), QSizeF(595, 842)));
}

inline std::vector<uint8_t> ToBytes(const QByteArray& data)
{
    return std::vector<uint8_t>(data.begin(), data.end());
}

}  // namespace kv::test
