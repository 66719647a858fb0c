// The local file area on real folders: written files are read back from disk by a plain
// QFile, and nothing outside the two folders is reachable.
#include "core/filearea.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace tarnel;

// Each test gets a freshly built FileArea over the "docs" and "cache" subfolders of one temporary
// folder; files written by earlier tests stay on disk.
class FileAreaTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Owned raw pointer: init() deletes and replaces it before each test, and cleanupTestCase()
    // deletes the last one.
    FileArea *m_area = nullptr;

private slots:
    void init()
    {
        delete m_area;
        // Both folders lie inside m_dir, so the real paths on disk can be checked with QFile.
        m_area = new FileArea(m_dir.filePath("docs"), m_dir.filePath("cache"));
    }
    void cleanupTestCase() { delete m_area; }

    void roundTripThroughRealFiles()
    {
        const QString doc = m_area->documentDirectory();
        QVERIFY(doc.startsWith("file:///") && doc.endsWith("/docs/"));
        const QString uri = doc + "exports/stunden.csv";
        // The "exports" subfolder does not exist yet; the later plain QFile read at the real path
        // shows that the write created it.
        QVERIFY(m_area->writeAsString(uri, "Datum;Stunden\n2026-01-02;8,5\n").ok());
        QFile f(m_dir.filePath("docs/exports/stunden.csv"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("Datum;Stunden\n2026-01-02;8,5\n"));

        // readAsString is a coroutine; waitFor runs the event loop until its Result is ready.
        QCOMPARE(QCoro::waitFor(m_area->readAsString(uri)).value(), QString("Datum;Stunden\n2026-01-02;8,5\n"));
        // With Base64 encoding the read returns the file's bytes as Base64 text, which is decoded
        // here to compare with the original.
        const Result<QString> b64 = QCoro::waitFor(m_area->readAsString(uri, FileArea::Encoding::Base64));
        QCOMPARE(QByteArray::fromBase64(b64.value().toLatin1()), QByteArray("Datum;Stunden\n2026-01-02;8,5\n"));

        // Base64 writing stores the bytes.
        const QString png = m_area->cacheDirectory() + "foto.png";
        // The stored file is expected to hold the decoded bytes, eight of them, not the twelve
        // characters of Base64 text.
        QVERIFY(m_area->writeAsString(png, "iVBORw0KGgo=", FileArea::Encoding::Base64).ok());
        const FileInfo info = m_area->info(png);
        QVERIFY(info.exists);
        QCOMPARE(info.size, qint64(8));
        QVERIFY(!info.isDirectory);

        // Copying into "kopie/" creates that folder, which then appears next to "exports" in the
        // listing below.
        QVERIFY(m_area->copy(png, doc + "kopie/foto.png").ok());
        QCOMPARE(m_area->info(doc + "kopie/foto.png").size, qint64(8));
        // readDirectory gives bare entry names, not addresses; foto.png lives in the cache folder
        // and is absent here.
        QCOMPARE(m_area->readDirectory(doc), (QStringList{"exports", "kopie"}));
        QCOMPARE(m_area->readDirectory(doc + "exports"), QStringList{"stunden.csv"});

        QVERIFY(m_area->deleteFile(png).ok());
        QVERIFY(!m_area->info(png).exists);
        // A second delete of the same file fails with a message naming the address exactly as it
        // was passed in.
        QCOMPARE(m_area->deleteFile(png).message(), "File not found: " + png);
        // With the extra flag set to true, the same missing file counts as success.
        QVERIFY(m_area->deleteFile(png, true).ok());
        QVERIFY(m_area->makeDirectory(doc + "leer").ok());
        QVERIFY(m_area->info(doc + "leer").isDirectory);
    }

    void virtualAddressesMapOntoTheFolders()
    {
        QVERIFY(m_area->writeAsString("file:///tarnel/documents/a.txt", "x").ok());
        QVERIFY(QFile::exists(m_dir.filePath("docs/a.txt")));
        QVERIFY(m_area->writeAsString("file:///tarnel/cache/b.txt", "y").ok());
        QCOMPARE(QCoro::waitFor(m_area->readAsString(m_area->cacheDirectory() + "b.txt")).value(), QString("y"));
    }

    void missingAndForeignPaths()
    {
        const QString missing = m_area->documentDirectory() + "fehlt.txt";
        // A missing file inside the area and an address of an unhandled scheme both fail with the
        // same "File not found" message.
        QCOMPARE(QCoro::waitFor(m_area->readAsString(missing)).message(), "File not found: " + missing);
        const QString blob = "blob:abc";
        QCOMPARE(QCoro::waitFor(m_area->readAsString(blob)).message(), "File not found: " + blob);
        // Outside the area: refused, nothing written.
        const QString escape = m_area->documentDirectory() + "../../evil.txt";
        QVERIFY(!m_area->writeAsString(escape, "x").ok());
        QVERIFY(!QFile::exists(m_dir.filePath("evil.txt")));
        QVERIFY(!m_area->writeAsString("file:///etc/tarnel-test.txt", "x").ok());
        // Writes are refused when the address climbs out through "..", lies elsewhere on the disk
        // or is only a relative name.
        QVERIFY(!m_area->writeAsString("relative.txt", "x").ok());
        QVERIFY(!m_area->deleteFile(m_area->documentDirectory()).ok()); // the root itself stays
        // Reading outside the area fails as well, not only writing.
        QVERIFY(!QCoro::waitFor(m_area->readAsString("file:///etc/passwd")).ok());
    }

    void dataAddresses()
    {
        // For a base64 data address the payload is decoded as text; asking for Base64 encoding
        // returns the payload text unchanged.
        QCOMPARE(QCoro::waitFor(m_area->readAsString("data:text/plain;base64,YWJj")).value(), QString("abc"));
        QCOMPARE(
            QCoro::waitFor(m_area->readAsString("data:text/plain;base64,YWJj", FileArea::Encoding::Base64)).value(),
            QString("YWJj"));
        // A data address without ";base64" is percent-decoded, so "%20" becomes a space.
        QCOMPARE(QCoro::waitFor(m_area->readAsString("data:,a%20b")).value(), QString("a b"));
        // info() reports a data address as existing, with size 0.
        const FileInfo info = m_area->info("data:,x");
        QVERIFY(info.exists);
        QCOMPARE(info.size, qint64(0));
        // download() from a data address writes the decoded bytes, three of them, into the cache
        // folder.
        QVERIFY(QCoro::waitFor(m_area->download("data:;base64,AAEC", m_area->cacheDirectory() + "d.bin")).ok());
        QCOMPARE(m_area->info(m_area->cacheDirectory() + "d.bin").size, qint64(3));
    }
};

// GUILESS main runs the tests under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(FileAreaTest)
#include "tst_filearea.moc"
