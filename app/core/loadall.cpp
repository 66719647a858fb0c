/*
 * Pages through a query until a short page, an error or the row limit, collecting every row read
 * along the way.
 */
#include "core/loadall.h"

#include <QDebug>
#include <QJsonArray>

namespace tarnel {

QCoro::Task<LoadAllResult> loadAllPages(PageFetcher fetch, int pageSize)
{
    LoadAllResult out;
    // Zero or negative sizes fall back to kLoadAllPage.
    if (pageSize <= 0)
        pageSize = kLoadAllPage;
    qint64 start = 0;
    for (;;) {
        // With pageSize 1000 the ranges are 0..999, 1000..1999 and so on, both ends inclusive.
        const Response page = co_await fetch(start, start + pageSize - 1);
        if (page.error.isError()) {
            out.error = page.error;
            co_return out;
        }
        const QJsonArray rows = page.data.toArray();
        out.data.reserve(out.data.size() + rows.size());
        for (const QJsonValue &v : rows)
            out.data.append(v.toObject());
        // A page with fewer rows than asked is the last one; an exactly full last page costs one
        // more, empty request.
        if (rows.size() < pageSize)
            co_return out;
        // Checked only after full pages, so with pageSize 3000 it stops at 51000 rows.
        if (out.data.size() >= kLoadAllLimit) {
            qWarning().noquote() << QString::fromUtf8("[loadAll] Reißleine bei 50000 Zeilen gezogen — die Liste ist "
                                                      "unvollständig. Fehlt ein organization_id-Filter?");
            out.capped = true;
            co_return out;
        }
        start += pageSize;
    }
}

QCoro::Task<LoadAllResult> loadAll(std::function<Query()> build, int pageSize)
{
    // A named fetcher, not a temporary inside the co_await: GCC 12 destroys such temporaries
    // (and what they captured) too early.
    const PageFetcher fetch = [build](qint64 from, qint64 to) -> QCoro::Task<Response> {
        return build().range(from, to).exec();
    };
    LoadAllResult result = co_await loadAllPages(fetch, pageSize);
    co_return result;
}

} // namespace tarnel
