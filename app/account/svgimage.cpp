/*
 * Turns SVG text or an SVG data address into bytes and draws them through one QSvgRenderer owned
 * by the item. setSource reloads the renderer only when the source text differs, then repaints;
 * paint draws only what loaded. canShow runs the same parsing on a throwaway renderer.
 */
#include "account/svgimage.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QUrl>

namespace tarnel::account {

QByteArray svgFromSource(const QString &source)
{
    const QString s = source.trimmed();
    QByteArray bytes;
    if (s.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        const qsizetype comma = s.indexOf(u',');
        if (comma < 0)
            return {};
        // The header is the text between "data:" and the first comma, lower-cased;
        // "data:image/svg+xml;base64,..." gives "image/svg+xml;base64".
        const QString header = s.mid(5, comma - 5).toLower();
        if (!header.startsWith(QLatin1String("image/svg+xml")))
            return {};
        const QByteArray payload = s.mid(comma + 1).toLatin1();
        if (header.endsWith(QLatin1String(";base64"))) {
            // A malformed base64 payload yields no image instead of partly decoded bytes.
            const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return {};
            bytes = *decoded;
        } else {
            bytes = QByteArray::fromPercentEncoding(payload);
        }
    } else {
        bytes = s.toUtf8();
    }
    // Bytes without "<svg" count as no image, whatever the header said.
    if (!bytes.contains("<svg"))
        return {};
    return bytes;
}

SvgImage::SvgImage(QQuickItem *parent) : QQuickPaintedItem(parent), m_renderer(new QSvgRenderer(this))
{ }

SvgImage::~SvgImage() = default;

void SvgImage::setSource(const QString &source)
{
    if (source == m_source)
        return;
    m_source = source;
    const QByteArray svg = svgFromSource(source);
    // Loading an empty array clears what was shown before, so valid turns false.
    if (svg.isEmpty())
        m_renderer->load(QByteArray());
    else
        m_renderer->load(svg);
    emit sourceChanged();
    update();
}

bool SvgImage::valid() const
{
    return m_renderer->isValid();
}

bool SvgImage::canShow(const QString &source)
{
    const QByteArray svg = svgFromSource(source);
    return !svg.isEmpty() && QSvgRenderer(svg).isValid();
}

void SvgImage::paint(QPainter *painter)
{
    if (!m_renderer->isValid())
        return;
    // The image is drawn over a white fill of the whole item, scaled to its bounds.
    painter->fillRect(boundingRect(), Qt::white);
    m_renderer->render(painter, boundingRect());
}

} // namespace tarnel::account
