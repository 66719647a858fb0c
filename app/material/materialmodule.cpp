/*
 * Builds the material area's notices and push bodies and registers the area with the frame.
 * registerModule adds two push kinds, three routes and two watchers: low stock on stock updates
 * for admins, and goods receipts on inserts for every role. The low-stock handler runs checkStock,
 * which reads the article's name and minimum, sums its stock rows through loadAll and fires a
 * notice from lowStockNotice; the receipt handler maps the inserted row through receiptNotice. The
 * push helpers pass fixed kind specs to frame::pushBody and send the result through a PushSender.
 */
#include "material/materialmodule.h"

#include "core/backendclient.h"
#include "core/loadall.h"
#include "frame/registry.h"

#include <QJsonArray>

#include <QCoro/QCoroTask>

namespace tarnel::material {

using frame::LocalNotice;
using frame::plainNumber;

std::optional<LocalNotice> lowStockNotice(const QString &articleName, double total, double minimum)
{
    // Written as a negated less-than so a NaN total or minimum gives no notice; a total equal to
    // the minimum is enough, while 4.5 of minimum 5 gives "Holz: 4.5 vorhanden (Min: 5)".
    if (!(total < minimum))
        return std::nullopt;
    return LocalNotice{QStringLiteral("Mindestbestand unterschritten"),
                       articleName + QStringLiteral(": ") + plainNumber(total) + QStringLiteral(" vorhanden (Min: ")
                           + plainNumber(minimum) + QStringLiteral(")")};
}

std::optional<LocalNotice> receiptNotice(const QJsonObject &row, const QString &selfId)
{
    const QString by = row.value(QLatin1String("received_by")).toString();
    if (by == selfId)
        return std::nullopt;
    // A blank or whitespace-only supplier falls back to the placeholder name.
    QString supplier = row.value(QLatin1String("supplier_name")).toString().trimmed();
    if (supplier.isEmpty())
        supplier = QStringLiteral("Unbekannter Lieferant");
    // Only status "beanstandung" picks the complaint text; any other or missing status gives the
    // plain receipt notice.
    if (row.value(QLatin1String("status")).toString() == QLatin1String("beanstandung"))
        return LocalNotice{QStringLiteral("Wareneingang: Beanstandung"),
                           supplier + QStringLiteral(" — Material beanstandet")};
    return LocalNotice{QStringLiteral("Neuer Wareneingang"),
                       QStringLiteral("Lieferung von ") + supplier + QStringLiteral(" eingebucht")};
}

namespace {

// Decimal columns may arrive as numbers or as text.
double number(const QJsonValue &v)
{
    // Text such as "12.5" becomes 12.5; unparsable text, null and a missing value all become 0.
    return v.isString() ? v.toString().toDouble() : v.toDouble();
}

// A stock row changed: sums the article's stock and tells when it is below the minimum.
QCoro::Task<void> checkStock(frame::WatchContext ctx, QJsonObject row)
{
    const QString article = row.value(QLatin1String("article_id")).toString();
    const QString org = ctx.organizationId;
    if (article.isEmpty())
        co_return;
    BackendClient *client = ctx.client;
    const Response a = co_await client->from(QStringLiteral("material_articles"))
                           .select(QStringLiteral("name,min_stock"))
                           .eq(QStringLiteral("id"), article)
                           .maybeSingle()
                           .exec();
    // Every await is followed by stillCurrent, so a reply arriving after sign-out or an
    // organisation switch is dropped; an article that is not found also ends the check.
    if (!ctx.stillCurrent() || !a.ok() || !a.data.isObject())
        co_return;
    const QJsonValue min = a.data.toObject().value(QLatin1String("min_stock"));
    // An article without a minimum is never checked.
    if (min.isNull() || min.isUndefined())
        co_return;
    const QString name = a.data.toObject().value(QLatin1String("name")).toString();
    std::function<Query()> build = [client, article, org] {
        return client->from(QStringLiteral("material_stock"))
            .select(QStringLiteral("id,quantity"))
            .eq(QStringLiteral("article_id"), article)
            .eq(QStringLiteral("organization_id"), org)
            .order(QStringLiteral("id"));
    };
    const LoadAllResult stock = co_await loadAll(build);
    if (!ctx.stillCurrent() || stock.error)
        co_return;
    // A failed load ends silently; otherwise quantities "2.5" and 3 sum to 5.5.
    double total = 0;
    for (const QJsonObject &r : stock.data)
        total += number(r.value(QLatin1String("quantity")));
    if (const auto notice = lowStockNotice(name, total, number(min)))
        frame::fireLocalNotification(notice->title, notice->body);
}

} // namespace

namespace {
const frame::PushKindSpec &goodsReceiptKind()
{
    // Function-local statics give registration and body building the same spec object, built on
    // first use.
    static const frame::PushKindSpec k{QStringLiteral("wareneingang"), false, true, {}};
    return k;
}
const frame::PushKindSpec &complaintKind()
{
    static const frame::PushKindSpec k{QStringLiteral("beanstandung"), true, false, {}};
    return k;
}
} // namespace

// The project's creator is the only recipient; the test shows that when the creator is the sender
// no body results.
std::optional<QJsonObject> goodsReceiptPushBody(const QString &projectCreatorId, int count, const QString &supplier,
                                                const QString &projectName, const QString &senderId)
{
    return frame::pushBody(goodsReceiptKind(), {projectCreatorId},
                           {{"count", count}, {"supplier", supplier}, {"project", projectName}}, senderId);
}

std::optional<QJsonObject> complaintPushBody(const QString &supplier, const QStringList &items)
{
    return frame::pushBody(complaintKind(), {}, {{"supplier", supplier}, {"items", QJsonArray::fromStringList(items)}},
                           {});
}

QCoro::Task<frame::PushResult> sendGoodsReceiptPush(frame::PushSender &push, QString projectCreatorId, int count,
                                                    QString supplier, QString projectName)
{
    // The sender's own id comes from the PushSender, so a goods receipt the creator books himself
    // sends nothing.
    co_return co_await push.send(goodsReceiptPushBody(projectCreatorId, count, supplier, projectName, push.senderId()));
}

QCoro::Task<frame::PushResult> sendComplaintPush(frame::PushSender &push, QString supplier, QStringList items)
{
    co_return co_await push.send(complaintPushBody(supplier, items));
}

void registerModule(frame::AreaRegistry &registry)
{
    registry.addPushKind(goodsReceiptKind());
    registry.addPushKind(complaintKind());

    const QString area = QStringLiteral("material");
    registry.addRoute(QStringLiteral("/(sellan)/material"), area);
    registry.addRoute(QStringLiteral("/(sellan)/inventar"), area);
    registry.addRoute(QStringLiteral("/(zuvo)/material"), area);

    // The low-stock watcher follows updates of stock rows for role "admin" only; its handler
    // starts checkStock with an empty continuation, so the coroutine runs on and nobody waits for
    // it.
    registry.addWatch(frame::WatchSpec{
        QStringLiteral("lowstock"), QStringLiteral("material_stock"), QStringLiteral("UPDATE"),
        QStringLiteral("material-lowstock-push"), [](const QString &role) { return role == QLatin1String("admin"); },
        [](const frame::WatchContext &ctx, const QJsonObject &row) { checkStock(ctx, row).then([] {}); }});
    // The receipt watcher applies to every role and builds its notice synchronously from the
    // inserted row.
    registry.addWatch(frame::WatchSpec{QStringLiteral("receipt"), QStringLiteral("material_receipts"),
                                       QStringLiteral("INSERT"), QStringLiteral("wareneingang-push"),
                                       [](const QString &) { return true; },
                                       [](const frame::WatchContext &ctx, const QJsonObject &row) {
                                           if (const auto notice = receiptNotice(row, ctx.userId))
                                               frame::fireLocalNotification(notice->title, notice->body);
                                       }});
}

} // namespace tarnel::material
