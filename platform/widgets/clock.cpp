/*
 * Turns the wall clock's seconds into local date-times and formats them with a QLocale constructed
 * at each call, so that a change of the default locale shows in the next text.
 */
#include "platform/widgets/clock.h"

#include "platform/core/wall_clock.h"

namespace vel {

QDateTime FromTimeT(std::time_t t) { return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t), Qt::LocalTime); }

QDateTime ClockNow() { return FromTimeT(WallNow()); }

QString FormatDate(const QDateTime& t, QLocale::FormatType form) { return QLocale().toString(t.date(), form); }
QString FormatTime(const QDateTime& t, QLocale::FormatType form) { return QLocale().toString(t.time(), form); }
QString FormatDateTime(const QDateTime& t, QLocale::FormatType form) { return QLocale().toString(t, form); }
QString FormatPicture(const QDateTime& t, const QString& picture) { return QLocale().toString(t, picture); }

}  // namespace vel
