/*
 * Builds German public holiday lists. BUNDESLAENDER holds the sixteen state codes in a fixed
 * order, and easterSunday gives the date the movable feasts are counted from. holidaysForYear
 * combines the nationwide dates with state dates chosen through bit masks whose bit positions
 * follow that same order. holidaysForRange concatenates whole years, and isHoliday searches a list
 * linearly.
 */
#include "holidays.h"

#include <initializer_list>

namespace tarnel::time {

const QList<Bundesland> &BUNDESLAENDER()
{
    // Built on the first call and shared afterwards. Positions in this list are the bit numbers
    // used by mask and returned by stateIndex, so reordering it changes which state gets which
    // holidays.
    static const QList<Bundesland> list = {
        {QStringLiteral("BW"), QStringLiteral("Baden-Württemberg")},
        {QStringLiteral("BY"), QStringLiteral("Bayern")},
        {QStringLiteral("BE"), QStringLiteral("Berlin")},
        {QStringLiteral("BB"), QStringLiteral("Brandenburg")},
        {QStringLiteral("HB"), QStringLiteral("Bremen")},
        {QStringLiteral("HH"), QStringLiteral("Hamburg")},
        {QStringLiteral("HE"), QStringLiteral("Hessen")},
        {QStringLiteral("MV"), QStringLiteral("Mecklenburg-Vorpommern")},
        {QStringLiteral("NI"), QStringLiteral("Niedersachsen")},
        {QStringLiteral("NW"), QStringLiteral("Nordrhein-Westfalen")},
        {QStringLiteral("RP"), QStringLiteral("Rheinland-Pfalz")},
        {QStringLiteral("SL"), QStringLiteral("Saarland")},
        {QStringLiteral("SN"), QStringLiteral("Sachsen")},
        {QStringLiteral("ST"), QStringLiteral("Sachsen-Anhalt")},
        {QStringLiteral("SH"), QStringLiteral("Schleswig-Holstein")},
        {QStringLiteral("TH"), QStringLiteral("Thüringen")},
    };
    return list;
}

QDate easterSunday(int y)
{
    // Gregorian Easter arithmetic. n packs month and day as n / 31 and n % 31 + 1. For 2024: a=10,
    // h=4, l=5, m=0, so n=123, which gives month 3, day 31: 31 March.
    const int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4;
    const int f = (b + 8) / 25, g = (b - f + 1) / 3;
    const int h = (19 * a + b - d - g + 15) % 30;
    const int i = c / 4, k = c % 4;
    const int l = (32 + 2 * e + 2 * i - h - k) % 7;
    const int m = (a + 11 * h + 22 * l) / 451;
    const int n = h + l - 7 * m + 114;
    return QDate(y, n / 31, n % 31 + 1);
}

namespace {

// Index of a state code in BUNDESLAENDER, -1 when unknown.
int stateIndex(const QString &code)
{
    const auto &list = BUNDESLAENDER();
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].code == code)
            return int(i);
    return -1;
}

// Bit mask of states, bit i = BUNDESLAENDER()[i].
constexpr quint32 mask(std::initializer_list<const char *> codes)
{
    // A constexpr copy of the codes in BUNDESLAENDER's order. It must be kept in the same
    // sequence, or masks will point at the wrong states.
    constexpr const char *order[] = {"BW", "BY", "BE", "BB", "HB", "HH", "HE", "MV",
                                     "NI", "NW", "RP", "SL", "SN", "ST", "SH", "TH"};
    quint32 m = 0;
    for (const char *c : codes)
        for (int i = 0; i < 16; ++i)
            if (order[i][0] == c[0] && order[i][1] == c[1])
                m |= 1u << i;
    return m;
}

} // namespace

QList<Holiday> holidaysForYear(int year, const QString &stateCode)
{
    const QDate easter = easterSunday(year);
    QList<Holiday> out;
    out.reserve(17);
    out.append({QDate(year, 1, 1), QStringLiteral("Neujahr")});
    // The movable holidays are offsets from Easter Sunday: Good Friday -2, Easter Monday +1,
    // Ascension +39, Whit Monday +50, and Corpus Christi +60 further down.
    out.append({easter.addDays(-2), QStringLiteral("Karfreitag")});
    out.append({easter.addDays(1), QStringLiteral("Ostermontag")});
    out.append({QDate(year, 5, 1), QStringLiteral("Tag der Arbeit")});
    out.append({easter.addDays(39), QStringLiteral("Christi Himmelfahrt")});
    out.append({easter.addDays(50), QStringLiteral("Pfingstmontag")});
    out.append({QDate(year, 10, 3), QStringLiteral("Tag der Dt. Einheit")});
    out.append({QDate(year, 12, 25), QStringLiteral("1. Weihnachtstag")});
    out.append({QDate(year, 12, 26), QStringLiteral("2. Weihnachtstag")});

    // Upper-casing lets "by" select Bayern. An empty or unknown code returns only the nine
    // nationwide days.
    const int state = stateCode.isEmpty() ? -1 : stateIndex(stateCode.toUpper());
    if (state < 0)
        return out;

    // firstYear 0 means the holiday applies in every year.
    auto add = [&](const QDate &date, const QString &name, quint32 states, int firstYear = 0) {
        if ((states & (1u << state)) && year >= firstYear)
            out.append({date, name});
    };
    // Wednesday from 16 to 22 November: 22 November stepped back to its Wednesday.
    const QDate nov22(year, 11, 22);
    // The offset counts back to the last Wednesday on or before 22 November. In 2024, 22 November
    // is a Friday (dayOfWeek 5), so (5-3+7)%7 = 2 and the result is 20 November.
    const QDate bussUndBettag = nov22.addDays(-((nov22.dayOfWeek() - 3 + 7) % 7));

    add(QDate(year, 1, 6), QStringLiteral("Hl. Drei Könige"), mask({"BW", "BY", "ST"}));
    // Frauentag: Berlin since 2019, Mecklenburg-Vorpommern since 2023.
    add(QDate(year, 3, 8), QStringLiteral("Frauentag"), mask({"BE"}), 2019);
    // A second entry with its own mask gives Mecklenburg-Vorpommern a different first year. The
    // masks do not overlap, so a state gets at most one Frauentag.
    add(QDate(year, 3, 8), QStringLiteral("Frauentag"), mask({"MV"}), 2023);
    add(easter.addDays(60), QStringLiteral("Fronleichnam"), mask({"BW", "BY", "HE", "NW", "RP", "SL", "SN", "TH"}));
    add(QDate(year, 8, 15), QStringLiteral("Mariä Himmelfahrt"), mask({"BY", "SL"}));
    add(QDate(year, 9, 20), QStringLiteral("Weltkindertag"), mask({"TH"}), 2019);
    // Reformationstag: the eastern states always, four northern states since 2018.
    add(QDate(year, 10, 31), QStringLiteral("Reformationstag"), mask({"BB", "MV", "SN", "ST", "TH"}));
    // Same split as Frauentag: these four states get the day only from 2018, and the masks do not
    // overlap.
    add(QDate(year, 10, 31), QStringLiteral("Reformationstag"), mask({"HB", "HH", "NI", "SH"}), 2018);
    add(QDate(year, 11, 1), QStringLiteral("Allerheiligen"), mask({"BW", "BY", "NW", "RP", "SL"}));
    add(bussUndBettag, QStringLiteral("Buß- und Bettag"), mask({"SN"}));
    return out;
}

QList<Holiday> holidaysForRange(const QDate &from, const QDate &to, const QString &stateCode)
{
    QList<Holiday> out;
    if (!from.isValid() || !to.isValid())
        return out;
    // Whole calendar years are added, so days before from or after to within those years are
    // included. When from lies in a later year than to, the list is empty.
    for (int y = from.year(); y <= to.year(); ++y)
        out.append(holidaysForYear(y, stateCode));
    return out;
}

std::optional<Holiday> isHoliday(const QDate &date, const QList<Holiday> &holidays)
{
    // Returns the first match. When two holidays share a day, as 1 May and Ascension can, the one
    // earlier in the list wins; for holidaysForYear that is Tag der Arbeit.
    for (const auto &h : holidays)
        if (h.date == date)
            return h;
    return std::nullopt;
}

} // namespace tarnel::time
