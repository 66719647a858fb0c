/*
 * Turns the icon font's packaged style sheet into a name-to-glyph table once, on the first lookup,
 * and answers every later lookup from that table; a style sheet that cannot be opened leaves the
 * table empty.
 */
#include "core/iconfont.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace tarnel {
namespace {

// ".mdi-chevron-down:before {\n  content: "\F140";\n}" for every icon of the font.
QHash<QString, QString> readGlyphs()
{
    QHash<QString, QString> glyphs;
    QFile css(QStringLiteral(":/tarnel/icons/materialdesignicons.css"));
    if (!css.open(QIODevice::ReadOnly))
        return glyphs;
    const QString text = QString::fromUtf8(css.readAll());
    // Captures the icon name and the hex code point of each "content" rule; a rule whose content
    // is not a backslash escape of hex digits is skipped.
    static const QRegularExpression rule(
        QStringLiteral(R"(\.mdi-([a-z0-9-]+):before\s*\{\s*content:\s*"\\([0-9A-Fa-f]+)\")"));
    for (auto it = rule.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        bool ok = false;
        const char32_t code = m.captured(2).toUInt(&ok, 16);
        if (ok)
            glyphs.insert(m.captured(1), QString::fromUcs4(&code, 1));
    }
    return glyphs;
}

} // namespace

QString iconGlyph(const QString &name)
{
    static const QHash<QString, QString> glyphs = readGlyphs();
    return glyphs.value(name);
}

} // namespace tarnel
