// Target minutes of 200 people for 12 months each, with absences, plus the holiday lookup
// of every day of those months. Prints the total time of one full pass (best and median).
#include "time/worktime.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace tarnel::time;

namespace {

// Inputs of one person, built once and reused unchanged by every timed pass.
struct Person {
    QString state;
    WorkDays workDays;
    std::optional<int> daily;
    std::optional<QDate> ab;
    QList<TargetAbsence> absences;
};

// Derives each person from the index i alone, so every run sees the same mix of states, week
// patterns, daily targets and absences.
std::vector<Person> makePeople(int count, int year)
{
    std::vector<Person> people;
    const auto &states = BUNDESLAENDER();
    for (int i = 0; i < count; ++i) {
        Person p;
        // States repeat in turn once count exceeds the list's size.
        p.state = states[i % states.size()].code;
        if (i % 5 == 1)
            p.workDays = QList<int>{1, 2, 3, 4};
        // Checked after the four-day rule, so an index meeting both gets the six-day week: i = 16
        // gives 16 % 5 = 1 and 16 % 7 = 2.
        if (i % 7 == 2)
            p.workDays = QList<int>{1, 2, 3, 4, 5, 6};
        // Every third person gets 420, 450, 480 or 510 minutes; i = 6 gives 420 + 2 * 30 = 480.
        if (i % 3 == 0)
            p.daily = 420 + (i % 4) * 30;
        if (i % 11 == 0)
            p.start = QDate(year, 1 + i % 12, 1 + i % 28);
        // Eight absences spread over the year, most of them target-reducing.
        static const char *types[] = {"Urlaub", "Krank",        "SKUG",   "Berufsschule",
                                      "Urlaub", "Sonderurlaub", "Urlaub", "Krank"};
        for (int k = 0; k < 8; ++k) {
            // The day stays between 1 and 25, so it exists in every month; i = 0, k = 0 gives 1
            // January.
            const QDate from(year, 1 + (k * 3 + i) % 12, 1 + (i * 7 + k * 5) % 25);
            // Each absence spans 0 to 8 extra days, so some run into the next month.
            p.absences.append({QString::fromLatin1(types[k]), toDateStr(from), toDateStr(from.addDays((i + k) % 9))});
        }
        people.push_back(p);
    }
    return people;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kPeople = 200;
    constexpr int kYear = 2025;
    const std::vector<Person> people = makePeople(kPeople, kYear);
    const QDate today(kYear + 1, 1, 15);

    qint64 checksum = 0;
    std::vector<double> runs;
    for (int run = 0; run < 25; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        qint64 sum = 0;
        for (const Person &p : people) {
            for (int month = 1; month <= 12; ++month) {
                TargetInput in;
                in.from = QDate(kYear, month, 1);
                in.to = QDate(kYear, month, in.from.daysInMonth());
                in.start = p.start;
                in.absences = p.absences;
                in.workDays = p.workDays;
                in.stateCode = p.state;
                in.dailyTargetMinutes = p.daily;
                in.today = today;
                sum += targetMinutes(in);
                // The calendar view of the same month: holiday name per day.
                const QList<Holiday> holidays = holidaysForRange(in.from, in.to, p.state);
                for (QDate d = in.from; d <= in.to; d = d.addDays(1))
                    if (const auto h = isHoliday(d, holidays))
                        sum += h->name.size();
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        runs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // Printing the last pass's sum makes the output depend on every call's result.
        checksum = sum;
    }
    // Once sorted, the first run is the best and the middle one of the 25 is the median.
    std::sort(runs.begin(), runs.end());
    std::printf("soll: %d people x 12 months with absences and holiday lookup: best %.2f ms, median %.2f ms "
                "(goal < 50 ms) [checksum %lld]\n",
                kPeople, runs.front(), runs[runs.size() / 2], static_cast<long long>(checksum));
    // Exit status 1 when the median reaches 50 ms.
    return runs[runs.size() / 2] < 50.0 ? 0 : 1;
}
