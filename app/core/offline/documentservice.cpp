/*
 * Turns HTML pages into A4 PDFs or printed pages and hands bytes to the user through a save
 * dialog. savePdf and printToFileAsync build PDF bytes with htmlToPdf, shareAsync reads bytes from
 * the file area or over HTTP, and saveBytes asks where to write them; printAsync asks a print
 * dialog, then calls renderHtml. Dialogs are injected choosers or native ones: widgets under a
 * QApplication, otherwise a QML FileDialog on the engine remembered by create().
 */
#include "core/offline/documentservice.h"
#include "core/services.h"
#include "core/backendclient.h"
#include "core/errorreporting.h"
#include "core/filearea.h"
#include "core/storage.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextDocument>
#include <QUrl>
#include <QWindow>

#include <QCoro/QCoroSignal>

namespace tarnel {

namespace {

const QString kNotPrepared = QString::fromUtf8("Die Seite konnte nicht vorbereitet werden.");

// A document that loads nothing from outside: images only from data addresses in the page.
class ClosedDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    // Only data addresses yield pixels; any other address, or one that does not decode to an
    // image, gets the transparent pixel, so nothing is fetched.
    QVariant loadResource(int type, const QUrl &name) override
    {
        if (type != QTextDocument::ImageResource)
            return {};
        // A refused image takes no room (instead of the "missing image" symbol).
        QImage nothing(1, 1, QImage::Format_ARGB32);
        nothing.fill(Qt::transparent);
        const QString text = name.toString(QUrl::FullyEncoded);
        if (!text.startsWith(QLatin1String("data:")))
            return nothing;
        // For "data:image/png;base64,..." the header before the first comma ends in ";base64", so
        // the payload is base64-decoded; without that marker its UTF-8 bytes are used as they are.
        const qsizetype comma = text.indexOf(u',');
        if (comma < 0)
            return nothing;
        // The URL was taken fully encoded, so the payload is percent-decoded before either branch.
        const QString payload = QUrl::fromPercentEncoding(text.mid(comma + 1).toLatin1());
        const QByteArray bytes =
            text.left(comma).endsWith(QLatin1String(";base64")) ? decodeBase64(payload) : payload.toUtf8();
        const QImage image = QImage::fromData(bytes);
        return image.isNull() ? QVariant(nothing) : QVariant(image);
    }
};

QString lastSegment(const QString &uri)
{
    QString path = uri;
    const qsizetype cut = path.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0)
        path = path.left(cut);
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return QUrl::fromPercentEncoding(path.mid(slash + 1).toUtf8());
}

FileResult failed(const QString &message)
{
    return FileResult::failure(message);
}

FileResult cancelled()
{
    // A cancelled result is a success with cancelled set, not a failure.
    SavedFile f;
    f.cancelled = true;
    return f;
}

FileResult savedAt(const QString &path)
{
    SavedFile f;
    f.path = path;
    return f;
}

// QML's shape of a file result: {ok, queued, value: {saved, cancelled, path, uri}, error}.
QVariant forQml(const FileResult &r)
{
    if (!r.ok())
        return toVariant(Result<QVariantMap>(r.error()));
    return toVariant(Result<QVariantMap>(r->toVariant()));
}

QCoro::Task<QVariant> toQml(QCoro::Task<FileResult> task)
{
    // The task is moved in and awaited here, so QML receives the converted variant instead of the
    // FileResult.
    const FileResult r = co_await std::move(task);
    const QVariant shown = forQml(r);
    co_return shown;
}

// Emits once when the QML dialog closes.
class DialogWaiter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void finished(bool accepted);
public slots:
    // Connected to the dialog's accepted and rejected signals; either one ends the wait in
    // nativeSaveDialog.
    void accept() { emit finished(true); }
    void reject() { emit finished(false); }
};
} // namespace

QString contentTypeFor(const QString &fileName)
{
    // suffix() is the part after the last dot, so "data.tar.gz" gives "gz" and falls through to
    // application/octet-stream.
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QLatin1String("csv"))
        return QStringLiteral("text/csv");
    if (ext == QLatin1String("pdf"))
        return QStringLiteral("application/pdf");
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (ext == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (ext == QLatin1String("xlsx"))
        return QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    if (ext == QLatin1String("docx"))
        return QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    if (ext == QLatin1String("txt"))
        return QStringLiteral("text/plain");
    return QStringLiteral("application/octet-stream");
}

QString safeFileName(const QString &name)
{
    QString out;
    // Only the last segment is kept, so "../../x.txt" becomes "x.txt"; control characters and the
    // listed characters become "_".
    for (QChar c : lastSegment(name)) {
        if (c.unicode() < 0x20 || c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"'
            || c == u'<' || c == u'>' || c == u'|')
            out += u'_';
        else
            out += c;
    }
    // Trailing dots and blanks are stripped one by one, then trimmed() also drops leading blanks;
    // "..." ends empty and becomes "download".
    while (!out.isEmpty() && (out.endsWith(u'.') || out.endsWith(u' ')))
        out.chop(1);
    out = out.trimmed();
    if (out.isEmpty() || out == QLatin1String("..") || out == QLatin1String("."))
        return QStringLiteral("download");
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Only the part before the first dot is tested: "CON.txt" becomes "_CON.txt", while
    // "CONSOLE.txt" stays.
    if (reserved.match(out.section(u'.', 0, 0)).hasMatch())
        out.prepend(u'_');
    return out;
}

Status renderHtml(const QString &html, QPagedPaintDevice *device)
{
    const auto fail = [](const QString &m) { return Status::failure(m); };
    if (html.trimmed().isEmpty())
        return fail(kNotPrepared);
    ClosedDocument doc;
    doc.setUndoRedoEnabled(false);
    QFont font = doc.defaultFont();
    font.setPointSizeF(10);
    doc.setDefaultFont(font);
    // The device is set before the HTML so the layout measures text at the device's resolution.
    doc.documentLayout()->setPaintDevice(device);
    doc.setHtml(html);
    if (doc.isEmpty())
        return fail(kNotPrepared);
    // The printable area in device pixels: on the 300 dpi PDF writer, A4 minus 15 mm on each side
    // is 180 x 267 mm, about 2126 x 3154 pixels.
    const QRect page = device->pageLayout().paintRectPixels(device->logicalDpiX());
    if (page.isEmpty())
        return fail(kNotPrepared);
    // Sizing the document to one page's area makes pageCount() split the content into bands of
    // that height.
    doc.setPageSize(QSizeF(page.size()));
    QPainter painter;
    if (!painter.begin(device))
        return fail(QString::fromUtf8("Der Drucker konnte nicht geöffnet werden."));
    const int pages = doc.pageCount();
    for (int i = 0; i < pages; ++i) {
        // Every page after the first needs a fresh device page before drawing.
        if (i > 0 && !device->newPage())
            return fail(QString::fromUtf8("Die Seite konnte nicht gedruckt werden."));
        painter.save();
        // Shifting up by i page heights and clipping to the band from i*height to (i+1)*height
        // draws exactly page i's slice at the top of the device page.
        painter.translate(0, -qreal(i) * page.height());
        doc.drawContents(&painter, QRectF(0, qreal(i) * page.height(), page.width(), page.height()));
        painter.restore();
    }
    if (!painter.end())
        return fail(QString::fromUtf8("Die Seite konnte nicht gedruckt werden."));
    return Status::success();
}

Result<QByteArray> htmlToPdf(const QString &html)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setCreator(QStringLiteral("Tarnel"));
        const Status drawn = renderHtml(html, &writer);
        if (!drawn.ok())
            return drawn.error();
    }
    if (bytes.isEmpty())
        return Result<QByteArray>::failure(kNotPrepared);
    return bytes;
}

QVariantMap SavedFile::toVariant() const
{
    // "uri" carries the same value as "path".
    return QVariantMap{{"saved", saved()}, {"cancelled", cancelled}, {"path", path}, {"uri", path}};
}

DocumentService::DocumentService(QObject *parent) : QObject(parent)
{ }

DocumentService::~DocumentService() = default;

DocumentService *DocumentService::create(QQmlEngine *engine, QJSEngine *)
{
    // The provided service; it also learns the engine whose windows its dialogs belong to.
    DocumentService *s = qmlService<DocumentService>();
    // Only the first engine to ask is kept; later engines get the same service without replacing
    // it.
    if (!s->m_engine)
        s->m_engine = engine;
    return s;
}

QCoro::Task<QString> DocumentService::nativeSaveDialog(QString proposedName, QString mimeType)
{
    // Falls back to the home folder when the system reports no download folder.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).isEmpty()
                               ? QDir::homePath()
                               : QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString ext = QFileInfo(proposedName).suffix();
    // For "bericht.csv" the filters are "CSV (*.csv)" and the all-files filter; without an
    // extension both entries are the all-files filter.
    const QStringList filters{ext.isEmpty() ? QString::fromUtf8("Alle Dateien (*)")
                                            : ext.toUpper() + QStringLiteral(" (*.") + ext + QStringLiteral(")"),
                              QString::fromUtf8("Alle Dateien (*)")};
    // Under a widgets application the blocking widgets dialog is used; otherwise a QML dialog is
    // built on the remembered engine.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const QString chosen =
            QFileDialog::getSaveFileName(nullptr, QString::fromUtf8("Speichern unter"), folder + u'/' + proposedName,
                                         filters.join(QStringLiteral(";;")));
        co_return chosen;
    }
    QPointer<QQmlEngine> engine = m_engine;
    if (!engine)
        co_return QString();
    QQmlComponent component(engine);
    component.setData("import QtQuick\nimport QtQuick.Dialogs\n"
                      "FileDialog { fileMode: FileDialog.SaveFile; title: \"Speichern unter\" }",
                      QUrl(QStringLiteral("qrc:/qt/qml/Tarnel/Core/SaveDialog.qml")));
    // The unique_ptr owns the dialog, which is deleted when the coroutine ends.
    std::unique_ptr<QObject> dialog(component.create());
    if (!dialog) {
        logLine(QStringLiteral("Dateien"), QString::fromUtf8("Speichern-Dialog nicht verfügbar"),
                component.errorString());
        co_return QString();
    }
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder));
    dialog->setProperty("selectedFile", QUrl::fromLocalFile(folder + u'/' + proposedName));
    dialog->setProperty("nameFilters", filters);
    if (QWindow *w = QGuiApplication::focusWindow())
        dialog->setProperty("parentWindow", QVariant::fromValue(w));
    DialogWaiter waiter;
    QObject::connect(dialog.get(), SIGNAL(accepted()), &waiter, SLOT(accept()));
    QObject::connect(dialog.get(), SIGNAL(rejected()), &waiter, SLOT(reject()));
    QMetaObject::invokeMethod(dialog.get(), "open");
    // Suspends until the dialog emits accepted or rejected; the dialog stays alive across the wait
    // because this frame owns it.
    const bool accepted = co_await qCoro(&waiter, &DialogWaiter::finished);
    // The chosen file URL becomes a local path; a rejection yields an empty text, which callers
    // treat as cancelled.
    const QString chosen = accepted ? dialog->property("selectedFile").toUrl().toLocalFile() : QString();
    co_return chosen;
}

QCoro::Task<bool> DocumentService::nativePrintDialog(QPrinter *printer)
{
    QPrintDialog dialog(printer);
    dialog.setWindowTitle(QString::fromUtf8("Drucken"));
    // exec() blocks in its own event loop until the dialog closes, so this task never suspends.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    co_return accepted;
}

QCoro::Task<FileResult> DocumentService::saveBytes(QByteArray bytes, QString fileName, QString mimeType)
{
    const QString name = safeFileName(fileName);
    // An explicit type wins; otherwise the type follows the cleaned name's extension.
    const QString type = mimeType.isEmpty() ? contentTypeFor(name) : mimeType;
    QPointer<DocumentService> guard(this);
    QString target;
    // An injected chooser wins over the native dialogs; with neither a widgets application nor an
    // engine there is no way to ask, which is a failure, not a cancellation.
    if (m_chooseSave) {
        target = co_await m_chooseSave(name, type);
    } else if (qobject_cast<QApplication *>(QCoreApplication::instance()) || m_engine) {
        target = co_await nativeSaveDialog(name, type);
    } else {
        co_return failed(QString::fromUtf8("Der Speichern-Dialog ist nicht verfügbar."));
    }
    if (target.isEmpty())
        co_return cancelled(); // the user closed the dialog: nothing to report
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
    // short write leaves an existing file as it was.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        logLine(QStringLiteral("Dateien"), QString::fromUtf8("Datei konnte nicht gespeichert werden"),
                file.errorString());
        co_return failed(QString::fromUtf8("Die Datei konnte nicht gespeichert werden: ") + file.errorString());
    }
    co_return savedAt(target);
}

QCoro::Task<FileResult> DocumentService::savePdf(QString html, QString fileName)
{
    // The PDF is built before the dialog, so a page that cannot be rendered fails without asking
    // the user.
    const Result<QByteArray> pdf = htmlToPdf(html);
    if (!pdf.ok())
        co_return failed(pdf.message());
    co_return co_await saveBytes(pdf.value(), fileName, QStringLiteral("application/pdf"));
}

QCoro::Task<FileResult> DocumentService::shareAsync(QString uri, QString mimeType)
{
    const QString name = safeFileName(lastSegment(uri));
    // localPath is empty for addresses outside the file area, which sends them on to the http(s)
    // check.
    FileArea *area = tarnel::service<FileArea>();
    const QString local = area->localPath(uri);
    QByteArray bytes;
    if (!local.isEmpty() && QFileInfo(local).isFile()) {
        QFile f(local);
        if (!f.open(QIODevice::ReadOnly))
            co_return failed(QString::fromUtf8("Die Datei konnte nicht gelesen werden."));
        bytes = f.readAll();
    } else if (uri.startsWith(QLatin1String("http://")) || uri.startsWith(QLatin1String("https://"))) {
        // A GET through the backend client; any unsuccessful reply is reported as a load failure.
        const HttpResult reply = co_await tarnel::service<BackendClient>()->http("GET", QUrl(uri), HeaderList(),
                                                                                 QByteArray(), QString(), 120000);
        if (!reply.success())
            co_return failed(QString::fromUtf8("Die Datei konnte nicht geladen werden."));
        bytes = reply.body;
    } else {
        qWarning().noquote() << QStringLiteral("[sharing.web] No data found for:") << uri;
        co_return failed(QString::fromUtf8("Die Datei wurde nicht gefunden."));
    }
    co_return co_await saveBytes(bytes, name, mimeType);
}

QCoro::Task<FileResult> DocumentService::printToFileAsync(QString html, QString fileName)
{
    const Result<QByteArray> pdf = htmlToPdf(html);
    if (!pdf.ok())
        co_return failed(pdf.message());
    const QByteArray bytes = pdf.value();
    FileArea *area = tarnel::service<FileArea>();
    // cacheDirectory() ends with "/", so "dokument.pdf" becomes the cache folder's file URL plus
    // "dokument.pdf", and that address, not the local path, is what savedAt returns.
    const QString uri = area->cacheDirectory() + safeFileName(fileName);
    const QString local = area->localPath(uri);
    QDir().mkpath(QFileInfo(local).absolutePath());
    QSaveFile file(local);
    if (local.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        co_return failed(QString::fromUtf8("Das PDF konnte nicht gespeichert werden."));
    co_return savedAt(uri);
}

QCoro::Task<FileResult> DocumentService::printAsync(QString html)
{
    // An empty page fails before any dialog opens, so the user is never asked to print nothing.
    if (html.trimmed().isEmpty())
        co_return failed(kNotPrepared);
    if (!m_choosePrint && !qobject_cast<QApplication *>(QCoreApplication::instance()))
        co_return failed(QString::fromUtf8("Der Druckdialog ist nicht verfügbar."));
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    printer->setCreator(QStringLiteral("Tarnel"));
    bool accepted = false;
    if (m_choosePrint)
        accepted = co_await m_choosePrint(printer.get());
    else
        accepted = co_await nativePrintDialog(printer.get());
    // Cancelling the print dialog gives a quiet cancel result, not an error.
    if (!accepted)
        co_return cancelled();
    const Status printed = renderHtml(html, printer.get());
    if (!printed.ok())
        co_return failed(printed.message());
    // A printed page has no file, so success carries an empty path.
    co_return savedAt(QString());
}

QCoro::QmlTask DocumentService::share(const QString &uri, const QVariantMap &options)
{
    // Only "mimeType" is read from the options.
    return toQml(shareAsync(uri, options.value(QStringLiteral("mimeType")).toString()));
}

QCoro::QmlTask DocumentService::printToFile(const QVariantMap &options)
{
    // A missing "fileName" defaults to "dokument.pdf"; a missing "html" gives an empty page, which
    // fails.
    return toQml(
        printToFileAsync(options.value(QStringLiteral("html")).toString(),
                         options.value(QStringLiteral("fileName"), QStringLiteral("dokument.pdf")).toString()));
}

QCoro::QmlTask DocumentService::print(const QVariantMap &options)
{
    return toQml(printAsync(options.value(QStringLiteral("html")).toString()));
}

QCoro::QmlTask DocumentService::saveText(const QString &text, const QString &fileName, const QString &mimeType)
{
    return toQml(saveBytes(text.toUtf8(), fileName, mimeType));
}

QCoro::QmlTask DocumentService::saveHtmlAsPdf(const QString &html, const QString &fileName)
{
    return toQml(savePdf(html, fileName));
}

} // namespace tarnel

#include "documentservice.moc"
