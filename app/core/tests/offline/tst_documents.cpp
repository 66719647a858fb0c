// Files, printing and sharing: real PDFs read back by poppler's pdftotext/pdfinfo/pdfimages,
// saved files compared byte for byte, the dialogs replaced by choosers that answer like a user.
#include "core/filearea.h"
#include "core/services.h"
#include "core/offline/documentservice.h"

#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace tarnel;

namespace {
// Runs a command-line tool for up to 30 seconds and returns its standard output. On a time-out or
// a non-zero exit it returns a marker text holding the tool's standard error, so the contains()
// checks fail and print the reason.
QString run(const QString &tool, const QStringList &args)
{
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(tool, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList g_warnings;
QtMessageHandler g_prev = nullptr;
// Keeps every warning for tests that check logged text, then hands each message to the handler
// that was installed before, so output still appears.
void capture(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (type == QtWarningMsg)
        g_warnings << msg;
    if (g_prev)
        g_prev(type, ctx, msg);
}

// The page carries umlauts, an escaped ampersand, a table and a script that would write its own
// text. The PDF tests look for the first three in the extracted text and check that the script's
// text is missing.
const char *kHtml = R"(<html><head><title>Angebot</title><script>document.write('Skript lief')</script></head><body>
<h1>Angebot für Müller &amp; Söhne</h1>
<table border="1"><tr><th>Position</th><th>Größe</th></tr>
<tr><td>Türzarge Eiche</td><td>2,15 m²</td></tr></table>
</body></html>)";
} // namespace

class DocumentsTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    DocumentService *m_docs = nullptr;
    QString m_target;       // where the chooser "saves"; empty = the user cancels
    QStringList m_proposed; // name and type the dialog proposed

private slots:
    // Test mode keeps the standard locations apart from the user's own. The save chooser stands in
    // for the dialog: it records the proposed name and type and answers with a file in the
    // temporary directory, or with an empty path when m_target is empty, which the service treats
    // as a cancel.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        g_prev = qInstallMessageHandler(capture);
        // The app's file area, as the start-up wiring provides it.
        tarnel::provide(new FileArea(QString(), QString(), this));
        m_docs = new DocumentService(this);
        m_docs->setSaveChooser([this](QString name, QString type) -> QCoro::Task<QString> {
            m_proposed = {name, type};
            const QString target = m_target.isEmpty() ? QString() : m_tmp.filePath(m_target);
            co_return target;
        });
    }

    void contentTypes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        // Case does not matter (".PDF"). Extensions missing from the table, such as .xml, and
        // names without any extension fall back to application/octet-stream.
        QTest::newRow("csv") << "stunden_export.csv"
                             << "text/csv";
        QTest::newRow("upper-case PDF") << "Angebot.PDF"
                                        << "application/pdf";
        QTest::newRow("jpeg") << "a.jpeg"
                              << "image/jpeg";
        QTest::newRow("xlsx") << "lohn.xlsx"
                              << "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
        QTest::newRow("txt") << "x.txt"
                             << "text/plain";
        QTest::newRow("xml") << "rechnung.xml"
                             << "application/octet-stream";
        QTest::newRow("none") << "download"
                              << "application/octet-stream";
    }
    void contentTypes()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QCOMPARE(contentTypeFor(name), type);
    }

    void safeNames_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("safe");
        // These rows pin the cleaning rules. A backslash or slash drops everything before it
        // ("...A\B.pdf" becomes "B.pdf"), a colon becomes an underscore and reserved device names
        // get a leading underscore. Trailing dots and spaces go, an empty name becomes "download"
        // and non-ASCII letters stay.
        QTest::newRow("plain") << "stunden_export.csv"
                               << "stunden_export.csv";
        QTest::newRow("colon and backslash") << "Angebot 12:30 A\\B.pdf"
                                             << "B.pdf";
        QTest::newRow("colon") << "Bericht 12:30.pdf"
                               << "Bericht 12_30.pdf";
        QTest::newRow("path segments") << "../../etc/passwd"
                                       << "passwd";
        QTest::newRow("reserved device") << "con.txt"
                                         << "_con.txt";
        QTest::newRow("trailing dots") << "notiz. . "
                                       << "notiz";
        QTest::newRow("empty") << ""
                               << "download";
        QTest::newRow("umlauts kept") << "Übersicht März.csv"
                                      << "Übersicht März.csv";
    }
    void safeNames()
    {
        QFETCH(QString, given);
        QFETCH(QString, safe);
        QCOMPARE(safeFileName(given), safe);
    }

    void pdfReadsBackWithUmlautsAndTable()
    {
        const Result<QByteArray> pdf = htmlToPdf(QString::fromUtf8(kHtml));
        QVERIFY2(pdf.ok(), qPrintable(pdf.message()));
        // A PDF starts with "%PDF-". The bytes are written to disk because pdftotext and pdfinfo
        // read files.
        QVERIFY(pdf.value().startsWith("%PDF-"));
        const QString path = m_tmp.filePath("angebot.pdf");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(pdf.value());
        f.close();
        const QString text = run("pdftotext", {"-layout", path, "-"});
        QVERIFY2(text.contains(QString::fromUtf8("Angebot für Müller & Söhne")), qPrintable(text));
        QVERIFY2(text.contains(QString::fromUtf8("Türzarge Eiche")), qPrintable(text));
        QVERIFY2(text.contains(QString::fromUtf8("Größe")), qPrintable(text));
        // The script's text must be missing, which shows that scripts are not run while the page
        // is rendered.
        QVERIFY(!text.contains("Skript lief"));
        const QString info = run("pdfinfo", {path});
        // 595 by 841.89 points is A4 at 72 points per inch; the pattern accepts both roundings of
        // the height.
        QVERIFY2(info.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)")),
                 qPrintable(info));
    }

    void pdfLoadsImagesOnlyFromThePage()
    {
        QImage img(40, 40, QImage::Format_RGB32);
        img.fill(Qt::red);
        const QString onDisk = m_tmp.filePath("logo.png");
        QVERIFY(img.save(onDisk));
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        // Three pictures: the 40 by 40 image inside the page as a data URI, the same image as a
        // local file, and one at a network address. The data URI and the file are both 40 by 40,
        // so a count of exactly one shows the file was not loaded.
        const QString html = QStringLiteral("<p>Logo</p><img src=\"data:image/png;base64,%1\"><img src=\"%2\">"
                                            "<img src=\"http://127.0.0.1:9/x.png\">")
                                 .arg(QString::fromLatin1(png.toBase64()), QUrl::fromLocalFile(onDisk).toString());
        const Result<QByteArray> pdf = htmlToPdf(html);
        QVERIFY(pdf.ok());
        const QString path = m_tmp.filePath("bilder.pdf");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(pdf.value());
        f.close();
        const QString listing = run("pdfimages", {"-list", path});
        // Only the picture carried by the page itself: the file and the remote address stay out.
        QCOMPARE(listing.count(QRegularExpression("image\\s+40\\s+40\\s")), 1);
        QVERIFY2(!listing.contains(QRegularExpression("image\\s+16\\s+16\\s")), qPrintable(listing));
    }

    void emptyPageIsAFailure()
    {
        // Whitespace-only HTML counts as an empty page. Printing an empty page to a file fails
        // with the message the user sees.
        QVERIFY(!htmlToPdf("   ").ok());
        const FileResult r = QCoro::waitFor(m_docs->printToFileAsync(QString()));
        QVERIFY(!r.ok());
        QCOMPARE(r.message(), QString::fromUtf8("Die Seite konnte nicht vorbereitet werden."));
    }

    void savedCsvHasExactlyTheBytes()
    {
        // The bytes mix a byte-order mark, CRLF and LF line ends, quotes, umlauts and a cell that
        // looks like a formula. The saved file must equal them exactly, so the service neither
        // converts nor escapes anything.
        const QByteArray csv = "\xEF\xBB\xBF"
                               "Datum;Stunden\r\n14.12.2026;7,5\r\n\"Müller\";'=1+1\n";
        m_target = "gespeichert.csv";
        const FileResult r = QCoro::waitFor(m_docs->saveBytes(csv, "stunden_export.csv"));
        QVERIFY2(r.ok() && r->saved(), qPrintable(r.message()));
        QCOMPARE(m_proposed, (QStringList{"stunden_export.csv", "text/csv"}));
        QFile f(r->path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), csv);
    }

    void shareFromTheFileArea_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("contents");
        QTest::addColumn<bool>("base64");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("type");
        QTest::newRow("csv as text") << "stunden_export.csv" << QString::fromUtf8("Name;Stunden\nJörg;8\n") << false
                                     << QString::fromUtf8("Name;Stunden\nJörg;8\n").toUtf8() << "text/csv";
        // The bytes include a zero byte, so the length comes from sizeof minus the terminating
        // zero. Building the QByteArray from the pointer alone would stop at that zero.
        static const char raw[] = "PK\x03\x04\x00\xff binary";
        const QByteArray zip(raw, sizeof raw - 1);
        QTest::newRow("xlsx as base64") << "lohn.xlsx" << QString::fromLatin1(zip.toBase64()) << true << zip
                                        << "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    }
    void shareFromTheFileArea()
    {
        QFETCH(QString, name);
        QFETCH(QString, contents);
        QFETCH(bool, base64);
        QFETCH(QByteArray, expected);
        QFETCH(QString, type);
        FileArea *area = tarnel::service<FileArea>();
        // The file is first written into the app's cache directory, as UTF-8 text or decoded from
        // base64, and shared from there. In both cases the saved copy must equal the expected
        // bytes.
        const QString uri = area->cacheDirectory() + name;
        QVERIFY(
            area->writeAsString(uri, contents, base64 ? FileArea::Encoding::Base64 : FileArea::Encoding::Utf8).ok());
        m_target = "geteilt-" + name;
        const FileResult r = QCoro::waitFor(m_docs->shareAsync(uri));
        QVERIFY2(r.ok() && r->saved(), qPrintable(r.message()));
        QCOMPARE(m_proposed, (QStringList{name, type}));
        QFile f(r->path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), expected);
    }

    void missingFileIsReportedNotIgnored()
    {
        g_warnings.clear();
        m_proposed.clear();
        const FileResult r = QCoro::waitFor(m_docs->shareAsync("print://done"));
        QVERIFY(!r.ok());
        QVERIFY(!r.message().isEmpty());
        QVERIFY(m_proposed.isEmpty()); // no dialog for nothing
        QVERIFY(g_warnings.contains("[sharing.web] No data found for: print://done"));
    }

    void cancelledDialogEndsQuietly()
    {
        // An empty target makes the chooser answer with an empty path. The result is then ok,
        // marked cancelled and without a message.
        m_target.clear();
        const FileResult r = QCoro::waitFor(m_docs->saveBytes("x", "a.txt"));
        QVERIFY(r.ok() && r->cancelled);
        QVERIFY(r.message().isEmpty());
    }

    void printToFileThenShareGivesTheUserThePdf()
    {
        // The PDF first lands in the cache directory. The slash in its name acts as a path
        // separator, so sharing proposes only "2026.pdf", as the safeNames rows predict.
        const FileResult pdf = QCoro::waitFor(m_docs->printToFileAsync(QString::fromUtf8(kHtml), "Angebot 7/2026.pdf"));
        QVERIFY2(pdf.ok() && pdf->saved(), qPrintable(pdf.message()));
        QVERIFY(pdf->path.startsWith(tarnel::service<FileArea>()->cacheDirectory()));
        m_target = "angebot-geteilt.pdf";
        const FileResult shared = QCoro::waitFor(m_docs->shareAsync(pdf->path));
        QVERIFY2(shared.ok() && shared->saved(), qPrintable(shared.message()));
        QCOMPARE(m_proposed, (QStringList{"2026.pdf", "application/pdf"}));
        QVERIFY(run("pdftotext", {shared->path, "-"}).contains(QString::fromUtf8("Türzarge Eiche")));
    }

    void printGoesThroughThePrintDialog()
    {
        const QString out = m_tmp.filePath("gedruckt.pdf");
        bool asked = false;
        bool print = true;
        QPageSize::PageSizeId size = QPageSize::Custom;
        // The chooser captures this function's locals by reference. It records the page size the
        // printer was prepared with and sends the output to a PDF file instead of a device.
        m_docs->setPrintChooser([&](QPrinter *printer) -> QCoro::Task<bool> {
            asked = true;
            size = printer->pageLayout().pageSize().id();
            printer->setOutputFormat(QPrinter::PdfFormat); // "Drucken in Datei" in the dialog
            printer->setOutputFileName(out);
            co_return print;
        });
        FileResult r = QCoro::waitFor(m_docs->printAsync(QString::fromUtf8(kHtml)));
        QVERIFY2(r.ok() && r->saved(), qPrintable(r.message()));
        QVERIFY(asked);
        QCOMPARE(size, QPageSize::A4);
        QVERIFY(run("pdftotext", {out, "-"}).contains(QString::fromUtf8("Müller & Söhne")));

        QFile::remove(out);
        // Answering false is the user cancelling the print dialog: the result is ok and cancelled,
        // and no file is written.
        print = false;
        r = QCoro::waitFor(m_docs->printAsync(QString::fromUtf8(kHtml)));
        QVERIFY(r.ok() && r->cancelled);
        QVERIFY(!QFile::exists(out));

        asked = false;
        // An empty page fails before the print chooser is ever called.
        r = QCoro::waitFor(m_docs->printAsync(""));
        QVERIFY(!r.ok());
        QVERIFY(!asked);
        // Removing the chooser leaves nothing that still refers to this function's locals once it
        // returns.
        m_docs->setPrintChooser({});
    }
};

QTEST_MAIN(DocumentsTest)
#include "tst_documents.moc"
