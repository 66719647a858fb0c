#pragma once
// Reads every row of a query in pages (loadAll): a fresh query per page, restricted to the
// page's row range; stops at the first short page, at an error (rows so far + the error) or
// at the 50000-row safety limit (capped).
#include "core/backenderror.h"
#include "core/query.h"

#include <functional>

#include <QCoro/QCoroTask>

namespace tarnel {

struct LoadAllResult {
    Rows data;           // all rows read, in the query's order
    BackendError error;  // the failing page's error, or none
    bool capped = false; // stopped at the safety limit
};

constexpr int kLoadAllPage = 1000;
constexpr int kLoadAllLimit = 50000;

// One page: rows from..to inclusive.
using PageFetcher = std::function<QCoro::Task<Response>(qint64 from, qint64 to)>;

QCoro::Task<LoadAllResult> loadAllPages(PageFetcher fetch, int pageSize = kLoadAllPage);
// `build` is called anew for every page (a query is not reused).
QCoro::Task<LoadAllResult> loadAll(std::function<Query()> build, int pageSize = kLoadAllPage);

} // namespace tarnel
