#pragma once
// German public holidays for all sixteen federal states. Pure functions, no state.
#include <QDate>
#include <QList>
#include <QString>
#include <optional>

namespace tarnel::time {

struct Bundesland {
    QString code; // two capital letters
    QString name;
};

// The federal states in their fixed display order.
const QList<Bundesland> &BUNDESLAENDER();

struct Holiday {
    QDate date;
    QString name;
    bool operator==(const Holiday &) const = default;
};

// Easter Sunday of a Gregorian year.
QDate easterSunday(int year);

// The holidays of one year: the nine nationwide ones first, then those of `stateCode`
// (compared in capitals; empty or unknown adds nothing). State holidays introduced later
// apply only from their first year.
QList<Holiday> holidaysForYear(int year, const QString &stateCode = {});

// All holidays of every calendar year from from.year() to to.year(), concatenated.
QList<Holiday> holidaysForRange(const QDate &from, const QDate &to, const QString &stateCode = {});

// The holiday on the same calendar day, if any.
std::optional<Holiday> isHoliday(const QDate &date, const QList<Holiday> &holidays);

} // namespace tarnel::time
