/*
 * Registers every file under the packaged fonts folder with QFontDatabase and returns the distinct
 * family names gained. A file that fails to load is logged and skipped, and a family offered by
 * several files is listed once.
 */
#include "fonts.h"

#include <QDirIterator>
#include <QFontDatabase>

namespace tarnel::host {

QStringList registerPackagedFonts()
{
    QStringList families;
    QDirIterator it(QStringLiteral(":/qt/qml/Tarnel/Host/fonts"), QDir::Files);
    while (it.hasNext()) {
        const QString file = it.next();
        const int id = QFontDatabase::addApplicationFont(file);
        if (id < 0) {
            qWarning("[Host] Schrift konnte nicht geladen werden: %s", qPrintable(file));
            continue;
        }
        for (const QString &f : QFontDatabase::applicationFontFamilies(id))
            if (!families.contains(f))
                families << f;
    }
    return families;
}

} // namespace tarnel::host
