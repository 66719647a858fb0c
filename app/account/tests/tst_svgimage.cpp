// The QR code of a new second factor arrives as SVG, raw or inside a data address.
#include "account/svgimage.h"

#include <QtTest>

using namespace tarnel::account;

// Checks that svgFromSource returns the same SVG bytes from raw markup, from a base64 data address
// and from a percent-encoded utf8 data address. It returns empty for a PNG data address, for
// undecodable base64 and for an empty string. canShow accepts a decodable SVG data address and
// refuses broken markup.
class TstSvgImage : public QObject {
    Q_OBJECT
private slots:
    void decode()
    {
        const QByteArray svg =
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="5" height="5"/></svg>)";
        QCOMPARE(svgFromSource(QString::fromUtf8(svg)), svg);
        QCOMPARE(svgFromSource(QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(svg.toBase64())),
                 svg);
        QCOMPARE(
            svgFromSource(QStringLiteral("data:image/svg+xml;utf8,") + QString::fromLatin1(svg.toPercentEncoding())),
            svg);
        QVERIFY(svgFromSource(QStringLiteral("data:image/png;base64,iVBORw0KGgo=")).isEmpty());
        QVERIFY(svgFromSource(QStringLiteral("data:image/svg+xml;base64,@@@")).isEmpty());
        QVERIFY(svgFromSource(QString()).isEmpty());
        QVERIFY(SvgImage::canShow(QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(svg.toBase64())));
        QVERIFY(!SvgImage::canShow(QStringLiteral("<svg broken")));
    }
};

QTEST_MAIN(TstSvgImage)
#include "tst_svgimage.moc"
