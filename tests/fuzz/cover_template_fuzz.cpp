// Fuzz target of the cover-sheet templates (.FCT): any bytes as a template file, rendered on a
// cover page as the cover-sheet command renders it (DrawCoverTemplate, offscreen).  The first
// byte is the scale the drawing divides by (0 .. 3, below 1 counts as 1).
//
// Invariants: the parse keeps at most one item per two bytes and only well-formed UTF-8 text;
// reading the file gives the items the bytes give; drawing leaves the page its size; a
// template of any content draws within the per-input time limit.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/covers/cover_render.h"
#include "app/covers/cover_template.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

bool WellFormedUtf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toUtf8() == QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// fontconfig keeps a cache for the process's life, which LeakSanitizer reports at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static QGuiApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_cover_template";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
  if (size < 1) return 0;
  const int scale = data[0] & 3;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<vel::CoverItem> items = vel::ParseCoverTemplate(bytes);
  VEL_FUZZ_CHECK(items.size() <= bytes.size() / 2 + 1);
  if (std::getenv("VEL_FUZZ_TRACE")) std::fprintf(stderr, "template of %zu bytes: %zu items\n", bytes.size(), items.size());
  for (const vel::CoverItem& it : items) VEL_FUZZ_CHECK(WellFormedUtf8(it.Text) && WellFormedUtf8(it.FontName));
  const std::string path = vel::fuzz::WriteScratchFile("COVER.FCT", data + 1, size - 1);
  VEL_FUZZ_CHECK(vel::ReadCoverTemplate(path).size() == items.size());

  static QImage page = vel::NewCoverBitmap();
  const QSize before = page.size();
  page.fill(Qt::white);
  vel::TCoverValues values;
  values.ToName = "Jones";
  values.FromName = "Smith";
  values.SubjectText = "Fuzz";
  values.IsUrgent = true;
  {
    QPainter canvas(&page);
    vel::PrepareCoverPainter(canvas);
    vel::DrawCoverTemplate(canvas, path, values, QStringLiteral("line one\r\nline two"), scale);
  }
  VEL_FUZZ_CHECK(page.size() == before);
  return 0;
}
