#pragma once
// Files, printing and sharing. Every export ends here: an HTML page becomes a real A4 PDF
// (QTextDocument + QPdfWriter) or goes to the system print dialog; bytes are handed to the user
// through a native save dialog that proposes the file name. Every call reports saved,
// cancelled (quietly) or failed with a German message; nothing pretends success.
#include "core/result.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;
class QPagedPaintDevice;
class QPrinter;
class QTextDocument;

namespace tarnel {

class BackendClient;

// The content type of a file name by its extension (lower case): csv, pdf, jpg/jpeg, png,
// xlsx, docx, txt; anything else "application/octet-stream".
QString contentTypeFor(const QString &fileName);
// The last path segment made safe for the file system: no "/", "\", ":" or other characters
// file systems refuse, no reserved device names, no trailing dots or blanks; "download" when
// nothing is left.
QString safeFileName(const QString &name);

// Lays the page out for A4 (595 x 842 pt) and returns the PDF's bytes. Runs no scripts and
// loads nothing: images come only from data addresses inside the page. Empty or unreadable
// pages are a failure.
Result<QByteArray> htmlToPdf(const QString &html);
// Draws the page onto an A4 device (a PDF writer or a printer); fails when nothing was drawn.
Status renderHtml(const QString &html, QPagedPaintDevice *device);

// A file handed to the user. A cancelled dialog is no failure: it ends quietly.
struct SavedFile {
    QString path; // the written file (local path), or for printToFileAsync the PDF's address
    bool cancelled = false;
    bool saved() const { return !cancelled; }
    QVariantMap toVariant() const;
};
using FileResult = Result<SavedFile>;

class DocumentService : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // Asks where to save: the chosen local path, or empty when the user cancelled.
    using SaveChooser = std::function<QCoro::Task<QString>(QString proposedName, QString mimeType)>;
    // Shows the print dialog for the printer: true when the user chose to print.
    using PrintChooser = std::function<QCoro::Task<bool>(QPrinter *printer)>;

    explicit DocumentService(QObject *parent);
    ~DocumentService() override;
    static DocumentService *create(QQmlEngine *engine, QJSEngine *);

    // Tests (and hosts without windows) replace the dialogs.
    void setSaveChooser(SaveChooser chooser) { m_chooseSave = std::move(chooser); }
    void setPrintChooser(PrintChooser chooser) { m_choosePrint = std::move(chooser); }

    // Bytes -> save dialog -> file.
    QCoro::Task<FileResult> saveBytes(QByteArray bytes, QString fileName, QString mimeType = {});
    // HTML page -> PDF bytes -> save dialog.
    QCoro::Task<FileResult> savePdf(QString html, QString fileName);
    // A file of the local file area (or an http(s) address) -> save dialog.
    QCoro::Task<FileResult> shareAsync(QString uri, QString mimeType = {});
    // HTML page -> PDF file in the cache folder; `path` is its file address.
    QCoro::Task<FileResult> printToFileAsync(QString html, QString fileName = QStringLiteral("dokument.pdf"));
    // HTML page -> print dialog.
    QCoro::Task<FileResult> printAsync(QString html);

    // QML: each resolves to toVariant's {ok, queued, value: {saved, cancelled, path, uri}, error}.
    Q_INVOKABLE bool isAvailableAsync() const { return true; }
    Q_INVOKABLE QCoro::QmlTask share(const QString &uri, const QVariantMap &options = {});
    Q_INVOKABLE QCoro::QmlTask printToFile(const QVariantMap &options);
    Q_INVOKABLE QCoro::QmlTask print(const QVariantMap &options);
    Q_INVOKABLE QCoro::QmlTask saveText(const QString &text, const QString &fileName, const QString &mimeType = {});
    Q_INVOKABLE QCoro::QmlTask saveHtmlAsPdf(const QString &html, const QString &fileName);

private:
    QCoro::Task<QString> nativeSaveDialog(QString proposedName, QString mimeType);
    QCoro::Task<bool> nativePrintDialog(QPrinter *printer);

    SaveChooser m_chooseSave;
    PrintChooser m_choosePrint;
    QQmlEngine *m_engine = nullptr;
};

} // namespace tarnel
