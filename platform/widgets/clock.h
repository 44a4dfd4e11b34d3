// The clock the windows read and the one formatter of dates and times shown to the user.
// "Now" is the program's one wall clock (platform/core/wall_clock.h), which tests fix; the
// texts follow QLocale's default locale (the system's, unless a test sets one).
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <ctime>

namespace vel {

// Now, local time.
QDateTime ClockNow();
QDateTime FromTimeT(std::time_t t);

// Date, time, or both in the locale's short or long form.
QString FormatDate(const QDateTime& t, QLocale::FormatType form = QLocale::ShortFormat);
QString FormatTime(const QDateTime& t, QLocale::FormatType form = QLocale::ShortFormat);
QString FormatDateTime(const QDateTime& t, QLocale::FormatType form = QLocale::ShortFormat);
// A picture such as "d MMM yyyy" or "hh:mmap", in the locale's month and day names.
QString FormatPicture(const QDateTime& t, const QString& picture);

}  // namespace vel
