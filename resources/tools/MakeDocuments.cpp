// kv_make_documents: the documents made at build time.
//
//   kv_make_documents <Roboto folder> <contract.pdf> <DemoFiles.cpp>
//
// <contract.pdf> is the archive's default contract (/Pdf/contract.pdf), shown
// for a company whose contract the portal has not sent. <DemoFiles.cpp>
// holds the demo portal's documents (an act with its XML for the document
// service, its invoice and a contract, one page each) and the demo's banners,
// as the functions of demo/DemoFiles.h.
// Every text is drawn with Roboto from the given folder, which the PDFs
// carry as embedded subsets, so any viewer shows the Cyrillic text.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QStringEncoder>
#include <QStringList>
#include <QXmlStreamWriter>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

QString g_family;

QFont Font(double points, bool bold = false)
{
    QFont font(g_family);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// One A4 page, 72 points to the inch; the painter gets it with 40-point
// margins and draws from the top down.
class Page {
public:
    explicit Page(const QString& title) : m_buffer(&m_bytes)
    {
        m_buffer.open(QIODevice::WriteOnly);
        m_writer = std::make_unique<QPdfWriter>(&m_buffer);
        m_writer->setResolution(72);
        m_writer->setPageSize(QPageSize(QPageSize::A4));
        m_writer->setPageMargins(QMarginsF(0, 0, 0, 0));
        m_writer->setTitle(title);
        m_writer->setCreator(QStringLiteral("Kolvane"));
        m_painter.begin(m_writer.get());
    }

    // A paragraph across the page; the next one starts below it.
    void Text(const QString& text, double points, bool bold = false, Qt::Alignment align = Qt::AlignLeft)
    {
        m_painter.setFont(Font(points, bold));
        const QRectF area(kLeft, m_y, kWidth, 1000);
        QRectF used;
        m_painter.drawText(area, static_cast<int>(align) | Qt::TextWordWrap, text, &used);
        m_y += used.height() + points * 0.6;
    }
    // One line with a text at the left edge and another at the right.
    void Line(const QString& left, const QString& right, double points)
    {
        m_painter.setFont(Font(points));
        const QRectF area(kLeft, m_y, kWidth, points * 2);
        QRectF used;
        m_painter.drawText(area, static_cast<int>(Qt::AlignLeft | Qt::AlignTop), left, &used);
        m_painter.drawText(area, static_cast<int>(Qt::AlignRight | Qt::AlignTop), right);
        m_y += used.height() + points * 0.6;
    }
    void Space(double points) { m_y += points; }

    // A table: the first row is the header; column widths in points.
    void Table(const std::vector<QStringList>& rows, const std::vector<double>& widths)
    {
        const double height = 20;
        for (size_t r = 0; r < rows.size(); ++r) {
            double x = kLeft;
            m_painter.setFont(Font(9.5, r == 0));
            for (size_t c = 0; c < widths.size() && c < static_cast<size_t>(rows[r].size()); ++c) {
                const QRectF cell(x, m_y, widths[c], height);
                if (r == 0)
                    m_painter.fillRect(cell, QColor(235, 235, 235));
                m_painter.setPen(QPen(Qt::black, 0.6));
                m_painter.drawRect(cell);
                const Qt::Alignment align = c == 0 || r == 0 ? Qt::AlignLeft : Qt::AlignRight;
                m_painter.drawText(cell.adjusted(4, 0, -4, 0), static_cast<int>(align | Qt::AlignVCenter),
                                   rows[r][static_cast<int>(c)]);
                x += widths[c];
            }
            m_y += height;
        }
        m_y += 12;
    }

    QByteArray Finish()
    {
        m_painter.end();
        m_writer.reset();
        return m_bytes;
    }

private:
    static constexpr double kLeft = 50;
    static constexpr double kWidth = 595 - 2 * kLeft;
    QByteArray m_bytes;
    QBuffer m_buffer;
    std::unique_ptr<QPdfWriter> m_writer;
    QPainter m_painter;
    double m_y = 50;
};

const char kDemoNote[] = "Демонстрационный документ демо-портала Kolvane.";

// The foot of every demo document: its signature line and the demo note.
QByteArray SignedDemo(Page& page, const QString& signatures)
{
    page.Space(24);
    page.Text(signatures, 10);
    page.Space(24);
    page.Text(QString::fromUtf8(kDemoNote), 8);
    return page.Finish();
}

std::vector<QStringList> ActLines()
{
    return {{QStringLiteral("Наименование"), QStringLiteral("Количество"), QStringLiteral("Цена, руб."),
             QStringLiteral("Сумма, руб."), QStringLiteral("в т. ч. НДС")},
            {QStringLiteral("Витамин C 500 мг"), QStringLiteral("100"), QStringLiteral("12,50"),
             QStringLiteral("1 250,00"), QStringLiteral("208,33")},
            {QStringLiteral("Витамин D3"), QStringLiteral("50"), QStringLiteral("12,50"), QStringLiteral("625,00"),
             QStringLiteral("104,17")},
            {QStringLiteral("Итого"), QString(), QString(), QStringLiteral("1 875,00"), QStringLiteral("312,50")}};
}

const std::vector<double> kLineWidths = {175, 70, 75, 90, 85};

QByteArray ActPdf()
{
    Page page(QStringLiteral("Акт № А-17"));
    page.Text(QStringLiteral("Акт № А-17 от 01.04.2024"), 16, true);
    page.Text(QStringLiteral("об оказании услуг по сбору данных"), 11);
    page.Space(8);
    page.Text(QStringLiteral("Исполнитель: ООО \"Аптека Здоровье\", ИНН 7701234560"), 10);
    page.Text(QStringLiteral("Заказчик: АО \"Фармпример\""), 10);
    page.Text(QStringLiteral("Основание: Весенняя акция: витамины (01.03.2024 – 31.05.2024)"), 10);
    page.Space(6);
    page.Table(ActLines(), kLineWidths);
    page.Text(QStringLiteral("Всего оказано услуг на сумму 1 875,00 руб. (одна тысяча восемьсот семьдесят пять рублей "
                             "00 копеек), в том числе НДС 312,50 руб. Заказчик претензий по объёму, качеству и срокам "
                             "оказания услуг не имеет."),
              10);
    return SignedDemo(page, QStringLiteral("Исполнитель ____________________          Заказчик ____________________"));
}

QByteArray InvoicePdf()
{
    Page page(QStringLiteral("Счёт-фактура № СФ-17"));
    page.Text(QStringLiteral("Счёт-фактура № СФ-17 от 01.04.2024"), 16, true);
    page.Space(8);
    page.Text(QStringLiteral("Продавец: ООО \"Аптека Здоровье\""), 10);
    page.Text(QStringLiteral("Адрес: г. Москва, ул. Лесная, д. 5"), 10);
    page.Text(QStringLiteral("ИНН/КПП продавца: 7701234560/770101001"), 10);
    page.Text(QStringLiteral("Покупатель: АО \"Фармпример\""), 10);
    page.Text(QStringLiteral("К акту № А-17 от 01.04.2024"), 10);
    page.Text(QStringLiteral("Валюта: российский рубль, 643"), 10);
    page.Space(6);
    page.Table(ActLines(), kLineWidths);
    return SignedDemo(page,
                      QStringLiteral("Руководитель организации ______________     Главный бухгалтер ______________"));
}

QByteArray DemoContractPdf()
{
    Page page(QStringLiteral("Договор № Д-2024/15"));
    page.Text(QStringLiteral("Договор оказания маркетинговых услуг № Д-2024/15"), 15, true, Qt::AlignHCenter);
    page.Line(QStringLiteral("г. Москва"), QStringLiteral("01.01.2024"), 10);
    page.Space(6);
    page.Text(QStringLiteral("ООО \"Аптека Здоровье\" (Исполнитель) и портал Kolvane (Заказчик) заключили настоящий "
                             "договор о нижеследующем."),
              10);
    page.Text(QStringLiteral("1. Предмет договора"), 11, true);
    page.Text(QStringLiteral("1.1. Исполнитель передаёт Заказчику сведения о продажах, закупках и остатках товаров "
                             "по заявкам на сбор данных, а Заказчик начисляет Исполнителю бонусы по условиям заявок."),
              10);
    page.Text(QStringLiteral("2. Срок действия"), 11, true);
    page.Text(QStringLiteral("2.1. Договор действует с 01.01.2024 по 31.12.2024."), 10);
    page.Text(QStringLiteral("3. Порядок расчётов"), 11, true);
    page.Text(QStringLiteral("3.1. Начисленные бонусы выплачиваются по актам выполненных работ, подписанным обеими "
                             "сторонами."),
              10);
    return SignedDemo(page, QStringLiteral("Исполнитель ____________________          Заказчик ____________________"));
}

// The act "А-17" as the document service takes it: the tax service's format
// of an act of services, the executor's part (DP_IAKTPRM, version 5.01) in
// windows-1251, with the demo portal's company as the executor and the
// lines of the PDF with their sums (prices with VAT, 20 % included).
QByteArray ActXml()
{
    QString text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    const QString sender = QStringLiteral("2KV7701234560770101001");
    const QString recipient = QStringLiteral("2KV7709123453770901001");
    const auto person = [&xml](const char* element) {
        xml.writeStartElement(QString::fromUtf8(element));
        xml.writeAttribute(QStringLiteral("Фамилия"), QStringLiteral("Иванова"));
        xml.writeAttribute(QStringLiteral("Имя"), QStringLiteral("Мария"));
        xml.writeAttribute(QStringLiteral("Отчество"), QStringLiteral("Петровна"));
        xml.writeEndElement();
    };
    xml.writeStartElement(QStringLiteral("Файл"));
    xml.writeAttribute(QStringLiteral("ИдФайл"), QStringLiteral("DP_IAKTPRM_") + recipient + QLatin1Char('_') + sender +
                                                      QStringLiteral("_20240401_0d2c4e6a-1b3d-4f5a-9c7e-8a6b4c2d0e11"));
    xml.writeAttribute(QStringLiteral("ВерсФорм"), QStringLiteral("5.01"));
    xml.writeAttribute(QStringLiteral("ВерсПрог"), QStringLiteral("Kolvane demo"));
    xml.writeStartElement(QStringLiteral("СвУчДокОбор"));
    xml.writeAttribute(QStringLiteral("ИдОтпр"), sender);
    xml.writeAttribute(QStringLiteral("ИдПок"), recipient);
    xml.writeStartElement(QStringLiteral("СвОЭДОтпр"));
    xml.writeAttribute(QStringLiteral("НаимОрг"), QStringLiteral("ООО \"Пример-ЭДО\""));
    xml.writeAttribute(QStringLiteral("ИННЮЛ"), QStringLiteral("7701007776"));
    xml.writeAttribute(QStringLiteral("ИдЭДО"), QStringLiteral("2KV"));
    xml.writeEndElement();
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("Документ"));
    xml.writeAttribute(QStringLiteral("КНД"), QStringLiteral("1175012"));
    xml.writeAttribute(QStringLiteral("ДатаДок"), QStringLiteral("01.04.2024"));
    xml.writeAttribute(QStringLiteral("ВремДок"), QStringLiteral("10.00.00"));
    xml.writeStartElement(QStringLiteral("СвАктИ"));
    xml.writeAttribute(QStringLiteral("НаимПервДок"), QStringLiteral("Акт об оказании услуг"));
    xml.writeAttribute(QStringLiteral("НомАкт"), QStringLiteral("А-17"));
    xml.writeAttribute(QStringLiteral("ДатаАкт"), QStringLiteral("01.04.2024"));
    xml.writeTextElement(QStringLiteral("Заголовок"), QStringLiteral("Акт № А-17 от 01.04.2024 об оказании услуг по сбору данных"));
    xml.writeStartElement(QStringLiteral("Исполнитель"));
    xml.writeStartElement(QStringLiteral("ИдСв"));
    xml.writeStartElement(QStringLiteral("СвЮЛ"));
    xml.writeAttribute(QStringLiteral("НаимОрг"), QStringLiteral("ООО \"Аптека Здоровье\""));
    xml.writeAttribute(QStringLiteral("ИННЮЛ"), QStringLiteral("7701234560"));
    xml.writeAttribute(QStringLiteral("КПП"), QStringLiteral("770101001"));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("Адрес"));
    xml.writeStartElement(QStringLiteral("АдрРФ"));
    xml.writeAttribute(QStringLiteral("КодРегион"), QStringLiteral("77"));
    xml.writeAttribute(QStringLiteral("Город"), QStringLiteral("Москва"));
    xml.writeAttribute(QStringLiteral("Улица"), QStringLiteral("Лесная"));
    xml.writeAttribute(QStringLiteral("Дом"), QStringLiteral("5"));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("Контакт"));
    xml.writeAttribute(QStringLiteral("Тлф"), QStringLiteral("+7 495 000-00-01"));
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("БанкРекв"));
    xml.writeAttribute(QStringLiteral("НомерСчета"), QStringLiteral("40702810200000000001"));
    xml.writeStartElement(QStringLiteral("СвБанк"));
    xml.writeAttribute(QStringLiteral("НаимБанк"), QStringLiteral("АО Банк Пример"));
    xml.writeAttribute(QStringLiteral("БИК"), QStringLiteral("040025225"));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();  // Исполнитель

    xml.writeStartElement(QStringLiteral("ОписРабот"));
    xml.writeAttribute(QStringLiteral("НачРабот"), QStringLiteral("01.03.2024"));
    xml.writeAttribute(QStringLiteral("КонРабот"), QStringLiteral("31.03.2024"));
    xml.writeAttribute(QStringLiteral("СумБезНДСИт"), QStringLiteral("1562.50"));
    xml.writeAttribute(QStringLiteral("СумНДСИт"), QStringLiteral("312.50"));
    xml.writeAttribute(QStringLiteral("СумУчНДСИт"), QStringLiteral("1875.00"));
    const struct {
        const char* name;
        const char* quantity;
        const char* withoutVat;
        const char* vat;
        const char* sum;
    } lines[] = {{"Витамин C 500 мг", "100", "1041.67", "208.33", "1250.00"},
                 {"Витамин D3", "50", "520.83", "104.17", "625.00"}};
    int number = 0;
    for (const auto& line : lines) {
        xml.writeStartElement(QStringLiteral("Работа"));
        xml.writeAttribute(QStringLiteral("Номер"), QString::number(++number));
        xml.writeAttribute(QStringLiteral("НаимРабот"), QString::fromUtf8(line.name));
        xml.writeAttribute(QStringLiteral("НаимЕдИзм"), QStringLiteral("шт"));
        xml.writeAttribute(QStringLiteral("ОКЕИ"), QStringLiteral("796"));
        xml.writeAttribute(QStringLiteral("Цена"), QStringLiteral("12.50"));
        xml.writeAttribute(QStringLiteral("Количество"), QString::fromLatin1(line.quantity));
        xml.writeAttribute(QStringLiteral("СумБезНДС"), QString::fromLatin1(line.withoutVat));
        xml.writeAttribute(QStringLiteral("СумНДС"), QString::fromLatin1(line.vat));
        xml.writeAttribute(QStringLiteral("СумУчНДС"), QString::fromLatin1(line.sum));
        xml.writeEndElement();
    }
    xml.writeEndElement();  // ОписРабот

    xml.writeStartElement(QStringLiteral("Сдал"));
    xml.writeAttribute(QStringLiteral("ДатаИсполн"), QStringLiteral("01.04.2024"));
    xml.writeStartElement(QStringLiteral("ПодписьИсполн"));
    xml.writeAttribute(QStringLiteral("Должность"), QStringLiteral("Генеральный директор"));
    person("ФИО");
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();  // СвАктИ

    xml.writeStartElement(QStringLiteral("Подписант"));
    xml.writeStartElement(QStringLiteral("ЮЛ"));
    xml.writeAttribute(QStringLiteral("ИННЮЛ"), QStringLiteral("7701234560"));
    xml.writeAttribute(QStringLiteral("Должн"), QStringLiteral("Генеральный директор"));
    person("ФИО");
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();  // Документ
    xml.writeEndElement();  // Файл

    QStringEncoder windows1251("windows-1251");
    const QByteArray body = windows1251.isValid() ? QByteArray(windows1251.encode(text.trimmed())) : QByteArray();
    if (!windows1251.isValid() || windows1251.hasError()) {
        std::fprintf(stderr, "kv_make_documents: Qt cannot write windows-1251\n");
        return {};
    }
    return "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n" + body + "\n";
}

// The archive's default contract: what the company sees before the portal
// has sent its own.
QByteArray DefaultContractPdf()
{
    Page page(QStringLiteral("Договор"));
    page.Text(QStringLiteral("Договор"), 18, true);
    page.Text(QStringLiteral("Договор аптеки с маркетинговым порталом."), 11);
    page.Text(QStringLiteral("Текст договора присылает портал: он появится здесь после обмена данными."), 11);
    return page.Finish();
}

// Room kept free between a banner's text and its left and right edges.
constexpr int kBannerMargin = 12;

// A banner of the portal's kind: a 468 × 60 picture.
QByteArray BannerPng(QColor background, QColor ink, const QString& text)
{
    QImage picture(468, 60, QImage::Format_ARGB32);
    picture.fill(background);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(QPen(ink, 2));
        painter.drawRect(QRectF(1, 1, 466, 58));
        // The text keeps clear of the frame: a text wider than the picture
        // is drawn smaller until it fits.
        const int room = picture.width() - 2 * kBannerMargin;
        QFont font = Font(1, true);
        int pixels = 18;
        font.setPixelSize(pixels);
        while (pixels > 8 && QFontMetrics(font).horizontalAdvance(text) > room)
            font.setPixelSize(--pixels);
        painter.setFont(font);
        painter.drawText(picture.rect(), Qt::AlignCenter, text);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        std::fprintf(stderr, "kv_make_documents: cannot write %s\n", qPrintable(path));
        return false;
    }
    file.close();
    return file.error() == QFileDevice::NoError;
}

QByteArray ArrayText(const char* name, const QByteArray& bytes)
{
    QByteArray text = "const unsigned char ";
    text += name;
    text += "[] = {";
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0)
            text += "\n   ";
        text += ' ';
        text += QByteArray::number(static_cast<unsigned char>(bytes[i]));
        text += ',';
    }
    text += "\n};\n";
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kv_make_documents <Roboto folder> <contract.pdf> <DemoFiles.cpp>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString fonts = QString::fromLocal8Bit(argv[1]);
    for (const char* style : {"Regular", "Bold"}) {
        const QString path = fonts + QStringLiteral("/Roboto-") + QLatin1String(style) + QStringLiteral(".ttf");
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0 || QFontDatabase::applicationFontFamilies(id).isEmpty()) {
            std::fprintf(stderr, "kv_make_documents: cannot load %s\n", qPrintable(path));
            return 1;
        }
        g_family = QFontDatabase::applicationFontFamilies(id).front();
    }

    if (!WriteFile(QString::fromLocal8Bit(argv[2]), DefaultContractPdf()))
        return 1;

    QByteArray source = "// Made by kv_make_documents at build time: do not edit.\n"
                        "#include \"demo/DemoFiles.h\"\n\nnamespace {\n\n";
    const QByteArray actXml = ActXml();
    if (actXml.isEmpty())
        return 1;
    source += ArrayText("kActPdf", ActPdf());
    source += ArrayText("kActXml", actXml);
    source += ArrayText("kInvoicePdf", InvoicePdf());
    source += ArrayText("kContractPdf", DemoContractPdf());
    source += ArrayText("kBanner1", BannerPng(QColor(255, 244, 214), QColor(150, 40, 0),
                                              QStringLiteral("Весенние витамины: бонус за каждую упаковку")));
    source += ArrayText("kBanner2", BannerPng(QColor(222, 238, 252), QColor(20, 70, 140),
                                              QStringLiteral("Новые заявки на сбор данных: загляните в «Накопления»")));
    source += "\ntemplate <size_t N>\nstd::string_view View(const unsigned char (&bytes)[N])\n{\n"
              "    return std::string_view(reinterpret_cast<const char*>(bytes), N);\n}\n\n}  // namespace\n\n"
              "namespace kv::demo {\n\n"
              "std::string_view ActPdf() { return View(kActPdf); }\n"
              "std::string_view ActXml() { return View(kActXml); }\n"
              "std::string_view InvoicePdf() { return View(kInvoicePdf); }\n"
              "std::string_view ContractPdf() { return View(kContractPdf); }\n"
              "std::vector<std::string_view> BannerPngs() { return {View(kBanner1), View(kBanner2)}; }\n\n"
              "}  // namespace kv::demo\n";
    return WriteFile(QString::fromLocal8Bit(argv[3]), source) ? 0 : 1;
}
