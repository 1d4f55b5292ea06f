// Opening a 200-page PDF in the viewer until the first page and the visible
// thumbnails are on screen, beside Qt PDF alone rendering the same pages, and
// beside rendering every thumbnail up front.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QPdfDocument>

#include <cstdlib>

#include "Dialogs/PdfViewer.h"
#include "support/PdfSamples.h"

namespace {

const QByteArray& Document()
{
    static const QByteArray pdf = kv::test::MakeA4Pdf(200);
    return pdf;
}

void ViewerUntilFirstPageShown(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = kv::test::ToBytes(Document());
    int thumbnails = 0;
    for (auto _ : state) {
        CPdfViewerDlg viewer;
        viewer.m_SourceKind = CPdfViewerDlg::FromBytes;
        viewer.m_DocumentBytes = bytes;
        viewer.resize(900, 700);
        viewer.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(viewer.PageView()->CurrentPage());
        thumbnails = viewer.Thumbnails()->Thumbs()->RenderedCount();
        state.PauseTiming();
        viewer.close();
        state.ResumeTiming();
    }
    state.counters["thumbnails"] = thumbnails;
}
BENCHMARK(ViewerUntilFirstPageShown)->Unit(benchmark::kMillisecond);

// The document loaded by Qt PDF from memory.
struct LoadedDocument {
    LoadedDocument()
    {
        buffer.setData(Document());
        buffer.open(QIODevice::ReadOnly);
        document.load(&buffer);
    }
    QBuffer buffer;
    QPdfDocument document;
};

// The reference: load, page 1 at 96 dpi, and as many thumbnails as the
// viewer shows (four) at their size.
void QtPdfSamePages(benchmark::State& state)
{
    for (auto _ : state) {
        LoadedDocument loaded;
        QPdfDocument& document = loaded.document;
        const QSizeF points = document.pagePointSize(0);
        benchmark::DoNotOptimize(document.render(0, (points * 96.0 / 72.0).toSize()));
        for (int page = 0; page < 4; ++page)
            benchmark::DoNotOptimize(document.render(page, QSize(102, 145)));
    }
}
BENCHMARK(QtPdfSamePages)->Unit(benchmark::kMillisecond);

// What eager thumbnails would cost: every page at thumbnail size.
void QtPdfEveryThumbnail(benchmark::State& state)
{
    for (auto _ : state) {
        LoadedDocument loaded;
        QPdfDocument& document = loaded.document;
        for (int page = 0; page < document.pageCount(); ++page)
            benchmark::DoNotOptimize(document.render(page, QSize(102, 145)));
    }
}
BENCHMARK(QtPdfEveryThumbnail)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
