// The converter component: defaults and setters, the order of the progress events, abort
// and handler exceptions (no file left behind), the bitmap, text, user and registered
// families, the image families' refusals, and the output decoded by libtiff.
#include "faxformat/components/fax_converter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "faxformat/apf.h"
#include "platform/core/errors.h"
#include "platform/core/io_result.h"
#include "tests/faxformat/tiff_oracle.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

struct Event {
  bool starting, ending;
  int pages, lines;
  std::int64_t bytes, total;
};

// The code of the exception `f` throws (0 when none).
template <class F>
int CodeOf(F&& f) {
  try {
    f();
  } catch (...) {
    return CodeFromCurrentException();
  }
  return 0;
}

class FaxConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vel_cvt_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Out(const std::string& name = "out.apf") const { return (dir_ / name).string(); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void Record(TVelFaxConverter& c) {
    c.OnStatus = [this](QObject*, bool s, bool e, int p, int l, std::int64_t b, std::int64_t t, bool& abort) {
      events_.push_back({s, e, p, l, b, t});
      abort = static_cast<int>(events_.size()) == abortAt_;
      if (static_cast<int>(events_.size()) == throwAt_) throw std::runtime_error("handler failed");
    };
  }

  // A 1-bit image, white with a black bar across rows 1..2 from x 100 to 299.
  static QImage Page(int w, int h) {
    QImage img(w, h, QImage::Format_Mono);
    img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    img.fill(1);
    for (int y = 1; y < 3 && y < h; ++y)
      for (int x = 100; x < 300 && x < w; ++x) img.setPixel(x, y, 0);
    return img;
  }

  fs::path dir_;
  std::vector<Event> events_;
  int abortAt_ = 0;
  int throwAt_ = 0;
};

TEST_F(FaxConverterTest, Defaults) {
  TVelFaxConverter c;
  EXPECT_EQ(c.InputDocumentType(), idNone);
  EXPECT_EQ(c.Options(), 13);
  EXPECT_EQ(c.Resolution(), frNormal);
  EXPECT_EQ(c.Width(), fwNormal);
  EXPECT_EQ(c.TopMargin(), 0u);
  EXPECT_EQ(c.LeftMargin(), 50u);
  EXPECT_EQ(c.LinesPerPage(), 60u);
  EXPECT_EQ(c.TabStop(), 4u);
  EXPECT_EQ(c.FontType(), ffStandard);
  EXPECT_EQ(c.FontFile(), "APFAX.FNT");
  EXPECT_EQ(c.DocumentFile(), "");
  EXPECT_EQ(c.OutFileName(), "");
  EXPECT_EQ(c.DefUserExtension(), "");
  EXPECT_FALSE(c.OnStatus || c.OnOutputLine || c.OnOpenUserFile || c.OnCloseUserFile || c.OnReadUserLine);
  EXPECT_EQ(c.Engine(), nullptr);
}

TEST_F(FaxConverterTest, OptionsWriter) {
  struct Case { TFaxCvtOptionsSet set, stored; };
  const Case cases[] = {{coYieldOften, coYield | coYieldOften}, {coYield, coYield}, {0, 0},
                        {coHalfHeight | coYieldOften, coHalfHeight | coYield | coYieldOften}, {0xFF, 31}};
  for (const auto& c : cases) {
    TVelFaxConverter conv;
    conv.SetOptions(c.set);
    EXPECT_EQ(conv.Options(), c.stored) << int(c.set);
  }
}

TEST_F(FaxConverterTest, DocumentFileSetsTheOutputName) {
  struct Case { const char* doc; const char* out; };
  const Case cases[] = {{"C:\\FAX\\COVER.BMP", "C:\\FAX\\COVER.APF"},
                        {"/home/u/fax/cover.bmp", "/home/u/fax/cover.APF"},
                        {"/home/u/fax.dir/page", "/home/u/fax.dir/page.APF"},
                        {"note.txt", "note.APF"}};
  for (const auto& c : cases) {
    TVelFaxConverter conv;
    conv.SetDocumentFile(c.doc);
    EXPECT_EQ(conv.DocumentFile(), c.doc);
    EXPECT_EQ(conv.OutFileName(), c.out);
    conv.SetDocumentFile("");  // an empty name leaves the output name
    EXPECT_EQ(conv.OutFileName(), c.out);
  }
  TVelFaxConverter loading;
  loading.SetOutFileName("kept.apf");
  loading.SetLoading(true);
  loading.SetDocumentFile("doc.bmp");
  EXPECT_EQ(loading.OutFileName(), "kept.apf");
}

TEST_F(FaxConverterTest, PlainSetters) {
  TVelFaxConverter c;
  c.SetInputDocumentType(idText);
  c.SetResolution(frHigh);
  c.SetWidth(fwWide);
  c.SetTopMargin(7);
  c.SetLeftMargin(3);
  c.SetLinesPerPage(0);
  c.SetTabStop(8);
  c.SetFontType(ffSmall);
  c.SetFontFile("OTHER.FNT");
  c.SetDefUserExtension("DATA");
  EXPECT_EQ(c.InputDocumentType(), idText);
  EXPECT_EQ(c.Resolution(), frHigh);
  EXPECT_EQ(c.Width(), fwWide);
  EXPECT_EQ(c.TopMargin(), 7u);
  EXPECT_EQ(c.LeftMargin(), 3u);
  EXPECT_EQ(c.LinesPerPage(), 0u);
  EXPECT_EQ(c.TabStop(), 8u);
  EXPECT_EQ(c.FontType(), ffSmall);
  EXPECT_EQ(c.FontFile(), "OTHER.FNT");
  EXPECT_EQ(c.DefUserExtension(), "DATA");
}

// Starting once, one event per read-line call (the one that ends the page included), Ending
// once; the counters are the engine's.
TEST_F(FaxConverterTest, ProgressEventsInOrder) {
  TVelFaxConverter c;
  Record(c);
  c.SetOutFileName(Out());
  c.ConvertBitmapToAPF(Page(1728, 5));
  ASSERT_EQ(events_.size(), 1u + 6u + 1u);
  EXPECT_TRUE(events_.front().starting);
  EXPECT_FALSE(events_.front().ending);
  EXPECT_EQ(events_.front().pages, 0);
  for (int i = 1; i <= 6; ++i) {
    const Event& e = events_[static_cast<std::size_t>(i)];
    EXPECT_FALSE(e.starting || e.ending) << i;
    EXPECT_EQ(e.pages, 1) << i;
    EXPECT_EQ(e.lines, i) << i;
    EXPECT_EQ(e.total, 5 * 216) << i;
    EXPECT_EQ(e.bytes, std::min(i, 5) * 216) << i;
  }
  EXPECT_TRUE(events_.back().ending);
  EXPECT_FALSE(events_.back().starting);
  EXPECT_EQ(events_.back().lines, 6);
  EXPECT_TRUE(fs::exists(Out()));
  EXPECT_EQ(c.Engine(), nullptr);
}

// Abort on the n-th event: -8003 and no file for every event but the last, whose answer
// does not count.
TEST_F(FaxConverterTest, AbortOnTheNthEvent) {
  struct Case { int n; int code; bool endingSeen; };
  const Case cases[] = {{1, -8003, false}, {2, -8003, true}, {3, -8003, true}, {6, -8003, true}, {7, -8003, true},
                        {8, 0, true}};
  for (const auto& c : cases) {
    events_.clear();
    abortAt_ = c.n;
    TVelFaxConverter conv;
    Record(conv);
    conv.SetOutFileName(Out());
    EXPECT_EQ(CodeOf([&] { conv.ConvertBitmapToAPF(Page(1728, 5)); }), c.code) << c.n;
    EXPECT_EQ(!events_.empty() && events_.back().ending, c.endingSeen) << c.n;
    if (c.code != 0) {
      EXPECT_EQ(Files(), std::vector<std::string>{}) << "left behind after abort at " << c.n;
      EXPECT_EQ(static_cast<int>(events_.size()), c.n + (c.endingSeen ? 1 : 0)) << c.n;
    } else {
      EXPECT_EQ(Files(), std::vector<std::string>{"out.apf"});
      fs::remove(Out());
    }
  }
}

TEST_F(FaxConverterTest, AbortRaisesTheFaxFormatException) {
  abortAt_ = 3;
  TVelFaxConverter c;
  Record(c);
  c.SetOutFileName(Out());
  try {
    c.ConvertBitmapToAPF(Page(64, 4));
    FAIL() << "no exception";
  } catch (const VelFaxFormatError& e) {
    EXPECT_EQ(e.code(), -8003);
  }
}

// An exception from the status handler reaches the caller, wherever it is thrown, and no
// output file and no engine stay behind.
TEST_F(FaxConverterTest, HandlerExceptionLeavesNothingBehind) {
  for (int n : {1, 2, 4, 8}) {
    events_.clear();
    throwAt_ = n;
    TVelFaxConverter c;
    c.SetInputDocumentType(idText);
    Record(c);
    c.SetOutFileName(Out());
    EXPECT_THROW(c.ConvertBitmapToAPF(Page(1728, 5)), std::runtime_error) << n;
    EXPECT_EQ(Files(), std::vector<std::string>{}) << n;
    EXPECT_EQ(c.Engine(), nullptr);
    EXPECT_EQ(c.InputDocumentType(), idText);
  }
}

// A handler that fails once the page is complete (the end report, the close of a user
// document) fails the conversion before the new file takes the name: a file that already
// had the name stays byte for byte, and no temporary file is left beside it.
TEST_F(FaxConverterTest, LateHandlerFailureKeepsTheExistingFile) {
  const std::string before = "an older fax the user keeps\x1A\x00\xFF";
  const struct {
    const char* what;
    bool user;  // fail in the close of a user document, else in the end report
  } rows[] = {{"end report", false}, {"close", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    {
      std::ofstream(Out(), std::ios::binary) << before;
    }
    TVelFaxConverter c;
    c.SetOutFileName(Out());
    if (r.user) {
      c.SetInputDocumentType(idUser);
      c.OnCloseUserFile = [](QObject*) { throw std::runtime_error("close failed"); };
      EXPECT_THROW(c.ConvertToAPF(), std::runtime_error);
    } else {
      c.SetInputDocumentType(idText);
      int ends = 0;
      c.OnStatus = [&](QObject*, bool, bool ending, int, int, std::int64_t, std::int64_t, bool&) {
        if (ending && ++ends == 1) throw std::runtime_error("end report failed");
      };
      EXPECT_THROW(c.ConvertBitmapToAPF(Page(1728, 5)), std::runtime_error);
      EXPECT_EQ(ends, 1);
    }
    std::ifstream in(Out(), std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, before);
    EXPECT_EQ(Files(), std::vector<std::string>{"out.apf"});
    // The same converter, its handlers content, replaces the file with the new page.
    c.OnCloseUserFile = nullptr;
    c.OnStatus = nullptr;
    if (r.user)
      c.ConvertToAPF();
    else
      c.ConvertBitmapToAPF(Page(1728, 5));
    EXPECT_TRUE(FileHasAPFSignature(Out()));
    EXPECT_EQ(Files(), std::vector<std::string>{"out.apf"});
  }
}

TEST_F(FaxConverterTest, ColourImageIsRefusedBeforeAnythingIsWritten) {
  TVelFaxConverter c;
  c.SetInputDocumentType(idText);
  Record(c);
  c.SetOutFileName(Out());
  QImage rgb(100, 100, QImage::Format_RGB888);
  rgb.fill(Qt::white);
  try {
    c.ConvertBitmapToAPF(rgb);
    FAIL() << "no exception";
  } catch (const VelError& e) {
    EXPECT_EQ(e.code(), -1002);
  }
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(Files(), std::vector<std::string>{});
  EXPECT_EQ(c.InputDocumentType(), idText);
}

TEST_F(FaxConverterTest, BothNamesEmptyIsAnError) {
  TVelFaxConverter c;
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  const int code = CodeOf([&] { c.ConvertBitmapToAPF(Page(64, 2)); });
  fs::current_path(cwd);
  EXPECT_EQ(code, -2);
  EXPECT_EQ(Files(), std::vector<std::string>{});  // no file called ".APF"
}

TEST_F(FaxConverterTest, OutputNameFromTheDocumentAndLongPaths) {
  // A folder path well past 255 characters is used whole.
  fs::path deep = dir_;
  for (int i = 0; i < 6; ++i) deep /= std::string(50, static_cast<char>('a' + i));
  fs::create_directories(deep);
  TVelFaxConverter c;
  c.SetDocumentFile((deep / "cover.bmp").string());
  ASSERT_GT(c.OutFileName().size(), 300u);
  c.ConvertBitmapToAPF(Page(64, 2));
  EXPECT_TRUE(fs::exists(deep / "cover.APF"));
  c.SetOutFileName((deep / "named").string());  // an extension is added when there is none
  c.ConvertBitmapToAPF(Page(64, 2));
  EXPECT_TRUE(fs::exists(deep / "named.APF"));
}

// The page decodes with libtiff to the image, shifted by the margin; the station ID is
// empty and InputDocumentType comes back.
TEST_F(FaxConverterTest, ConvertedBitmapDecodes) {
  TVelFaxConverter c;
  c.SetInputDocumentType(idText);
  c.SetOutFileName(Out());
  c.ConvertBitmapToAPF(Page(1728, 4));
  EXPECT_EQ(c.InputDocumentType(), idText);

  IoFile f;
  ASSERT_EQ(f.Open(Out(), IoFile::Mode::Read), 0);
  TAPFFileHeader fh;
  TAPFPageLocation loc;
  ASSERT_EQ(FindAPFPageFd(f.fd(), 1, fh, loc), 0);
  EXPECT_EQ(fh.PageCount, 1);
  EXPECT_EQ(fh.StationIDLength, 0);
  EXPECT_EQ(std::string(fh.StationID.begin(), fh.StationID.end()), std::string(20, ' '));
  std::vector<std::uint8_t> data(loc.DataLength);
  ASSERT_EQ(f.Seek(static_cast<std::int64_t>(loc.DataOffset)), 0);
  ASSERT_EQ(f.ReadExact(data.data(), data.size()), 0);
  int lines = 0;
  const auto strip = test::APFRecordsToStrip(data.data(), data.size(), &lines);
  ASSERT_EQ(lines, 4);
  const auto d = test::DecodeG3Strip(strip, 1728, 4);
  ASSERT_TRUE(d.ok) << d.messages;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 1728; ++x) {
      const bool black = (y == 1 || y == 2) && x >= 150 && x < 350;
      ASSERT_EQ(((d.row(y)[x >> 3] >> (7 - (x & 7))) & 1) != 0, black) << x << "," << y;
    }
}

// A conversion started from inside an event handler is refused; the running one goes on.
TEST_F(FaxConverterTest, NestedConversionIsRefused) {
  TVelFaxConverter c, other;
  c.SetOutFileName(Out());
  other.SetOutFileName(Out("other.apf"));
  int nested = 1;
  c.OnStatus = [&](QObject*, bool, bool, int, int lines, std::int64_t, std::int64_t, bool&) {
    if (lines == 2) {
      nested = CodeOf([&] { c.ConvertBitmapToAPF(Page(64, 2)); });
      EXPECT_EQ(CodeOf([&] { other.ConvertBitmapToAPF(Page(64, 2)); }), -1002);
    }
  };
  c.ConvertBitmapToAPF(Page(1728, 4));
  EXPECT_EQ(nested, -1002);
  EXPECT_EQ(Files(), std::vector<std::string>{"out.apf"});
}

TEST_F(FaxConverterTest, TextDocument) {
  std::string text;
  for (int i = 1; i <= 61; ++i) text += "line " + std::to_string(i) + "\n";
  std::ofstream(dir_ / "doc.txt") << text;
  TVelFaxConverter c;
  c.SetInputDocumentType(idText);
  c.SetFontType(ffSmall);
  c.SetDocumentFile((dir_ / "doc").string());  // the family's extension "TXT" is not added: "doc" has none
  c.SetDocumentFile((dir_ / "doc.txt").string());
  c.ConvertToAPF();
  IoFile f;
  ASSERT_EQ(f.Open((dir_ / "doc.APF").string(), IoFile::Mode::Read), 0);
  TAPFFileHeader fh;
  TAPFPageLocation loc;
  ASSERT_EQ(FindAPFPageFd(f.fd(), 2, fh, loc), 0);
  EXPECT_EQ(fh.PageCount, 2);  // 60 lines a page by default
}

TEST_F(FaxConverterTest, DocumentTypesRefuseWhatTheyCannotRead) {
  // x.dat is no image of any kind; y.dat does not exist.
  std::ofstream(dir_ / "x.dat") << std::string(300, 'x');
  struct Case { TFaxInputDocumentType type; const char* file; int code; };
  const Case cases[] = {{idNone, "x.dat", -1002}, {idBitmap, "x.dat", -1002}, {idTiff, "x.dat", -8002},
                        {idPcx, "x.dat", -8002},  {idDcx, "x.dat", -8002},    {idBmp, "x.dat", -8002},
                        {idTiff, "y.dat", -2},    {idPcx, "y.dat", -2},       {idDcx, "y.dat", -2},
                        {idBmp, "y.dat", -2}};
  for (const auto& c : cases) {
    TVelFaxConverter conv;
    conv.SetInputDocumentType(c.type);
    conv.SetDocumentFile((dir_ / c.file).string());
    EXPECT_EQ(CodeOf([&] { conv.ConvertToAPF(); }), c.code) << int(c.type) << " " << c.file;
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"x.dat"});
}

TEST_F(FaxConverterTest, RegisteredFamilyIsUsed) {
  int disposed = 0;
  RegisterReaderFamily(idTiff, TReaderFamily{
      [](ConverterEnginePtr& e) {
        return NewConverterEngine(
            e, nullptr,
            [](TConverterEngine& en, std::uint8_t* data, int& len, bool& eop, bool& more) {
              more = false;
              eop = en.LineCount > 3;
              data[0] = 0xFF;
              len = 1;
              return 0;
            },
            [](TConverterEngine& en, const std::string& name) { return name.ends_with(".TIF") ? (en.BytesTotal = 3, 0) : -2; },
            [](TConverterEngine&) { return 0; }, "TIF");
      },
      [&](ConverterEnginePtr& e) {
        ++disposed;
        DisposeConverterEngine(e);
      }});
  TVelFaxConverter c;
  c.SetInputDocumentType(idTiff);
  c.SetDocumentFile((dir_ / "scan").string());
  c.SetOutFileName(Out());
  c.ConvertToAPF();
  RegisterReaderFamily(idTiff, {});
  EXPECT_EQ(disposed, 1);
  EXPECT_TRUE(fs::exists(Out()));
}

TEST_F(FaxConverterTest, UserFamily) {
  struct Case {
    const char* name;
    int throwOpen;   // 0: no exception; else the code of the exception thrown
    int throwAtLine; // 0: none
    int code;
    bool closed;
  };
  const Case cases[] = {
      {"delivers three lines", 0, 0, 0, true},
      {"open fails with an I/O error", 2, 0, -2, false},
      {"read fails with a foreign exception", 0, 2, -9999, true},
  };
  for (const auto& c : cases) {
    TVelFaxConverter conv;
    conv.SetInputDocumentType(idUser);
    conv.SetDefUserExtension("DATA");
    conv.SetDocumentFile((dir_ / "user").string());
    conv.SetOutFileName(Out());
    std::string opened;
    bool closed = false;
    int line = 0;
    conv.OnOpenUserFile = [&](QObject*, const std::string& name) {
      opened = name;
      if (c.throwOpen) throw VelIOError(c.throwOpen);
    };
    conv.OnReadUserLine = [&](QObject*, std::uint8_t* data, int& len, bool& eop, bool& more) {
      if (++line == c.throwAtLine) throw std::logic_error("bad line");
      data[10] = 0xF0;
      len = 216;
      eop = line > 3;
      more = false;
    };
    conv.OnCloseUserFile = [&](QObject*) { closed = true; };
    EXPECT_EQ(CodeOf([&] { conv.ConvertToAPF(); }), c.code) << c.name;
    EXPECT_EQ(opened, (dir_ / "user.DAT").string()) << c.name;  // the first 3 characters of the extension
    EXPECT_EQ(closed, c.closed) << c.name;
    EXPECT_EQ(fs::exists(Out()), c.code == 0) << c.name;
    fs::remove(Out());
  }
  // An exception from the close handler fails the conversion too, and the file goes.
  {
    TVelFaxConverter conv;
    conv.SetInputDocumentType(idUser);
    conv.SetOutFileName(Out());
    conv.OnCloseUserFile = [](QObject*) { throw std::runtime_error("close failed"); };
    EXPECT_THROW(conv.ConvertToAPF(), std::runtime_error);
    EXPECT_FALSE(fs::exists(Out()));
  }
  // Without a read handler the user document ends at once: one valid, empty page.
  TVelFaxConverter empty;
  empty.SetInputDocumentType(idUser);
  empty.SetOutFileName(Out());
  empty.ConvertToAPF();
  EXPECT_TRUE(fs::exists(Out()));
}

}  // namespace
}  // namespace vel
