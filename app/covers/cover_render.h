// The cover-sheet renderer: a template's items drawn with the values of one fax on a blank
// 1728 x 2156 page at 96 pixels per inch, without anti-aliasing, and converted into a one-page
// APF file.  Every item is drawn 98 pixels right of and below its stored position; a text's top
// left corner (L, T) puts its baseline at T + the font's ascent.  Arial, Times New Roman and
// Courier New are the metric-compatible Liberation fonts.
#pragma once

#include <QImage>
#include <QPainter>
#include <QString>
#include <string>

#include "app/covers/cover_template.h"

namespace vel {

struct TCoverValues {
  std::string DateText, TimeText, SubjectText, ToName, ToFaxNumber, FromName, FromCompany, FromFax, FromVoice;
  bool IsUrgent = false, IsForReview = false, IsPleaseComment = false, IsPleaseReply = false, IsPleaseRecycle = false;
};

inline constexpr int kCoverWidth = 1728;
inline constexpr int kCoverHeight = 2156;
inline constexpr int kCoverOffset = 98;

// The importance-flag line and, for each flag, the start of the line up to its opening bracket.
inline constexpr const char* kCoverFlagLine =
    "[  ]Urgent     [  ]For Review     [  ]Please Comment     [  ]Please Reply     [  ]Please Recycle";

// A blank page (white, 96 pixels per inch) on which DrawCoverTemplate draws.
QImage NewCoverBitmap();

// The painter settings every cover drawing uses: no anti-aliasing, black pen, the starting font
// (Arial, 20 points).
void PrepareCoverPainter(QPainter& canvas);

// The font of an item: family, size in points as pixels at 96 per inch, style; never anti-aliased.
QFont CoverFont(const std::string& name, int points, bool bold, bool italic, bool underline);

// Draws the items of the template at `path` (nothing for a missing file) with `values` and the
// message text (lines joined by CR LF).  Stored positions, sizes, font sizes and pen widths are
// divided by `scale` (below 1 counts as 1) and clamped to what a page can show.  A template that
// exists but cannot be read raises VelIOError.
void DrawCoverTemplate(QPainter& canvas, const std::string& path, const TCoverValues& values,
                       const QString& message, int scale);
// The same over items already read.
void DrawCoverItems(QPainter& canvas, const std::vector<CoverItem>& items, const TCoverValues& values,
                    const QString& message, int scale);

// The page as a one-page fine-resolution APF file named `output` (when empty: NextCoverFaxName
// of `sendDir`); the bottom right pixel is set black first.  `result` gets the name written.
// Raises when the conversion fails, and when every cover name is taken.
void SaveCoverAPF(const std::string& output, QImage& page, std::string& result, const std::string& sendDir);

// Draws and saves a cover sheet (RenderCoverSheet's whole road).
void RenderCoverSheet(const std::string& output, const std::string& templatePath, const TCoverValues& values,
                      const QString& message, std::string& result, const std::string& sendDir);

// The first name `sendDir`COVnnnnn.APF (five digits) of which neither the .APF nor the .FCD exists
// in any case; empty when all 100,000 are taken.
std::string NextCoverFaxName(const std::string& sendDir);

// The corner size of a rounded rectangle: max(W, H) * RoundPct %, in extended precision,
// truncated toward zero; never negative.
int CoverCornerSize(std::int32_t w, std::int32_t h, std::int32_t roundPct);

}  // namespace vel
