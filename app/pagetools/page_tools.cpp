#include "app/pagetools/page_tools.h"

#include <QImage>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "faxformat/apf.h"
#include "faxformat/components/fax_converter.h"
#include "faxformat/components/fax_unpacker.h"
#include "platform/core/errors.h"
#include "platform/core/io_result.h"
#include "platform/core/program_folder.h"

namespace vel {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBlock = 4096;
constexpr int kQuitting = -1003;

[[noreturn]] void RaiseIo(int ioResult) { throw VelIOError(ioResult); }

void Check(int ioResult) {
  if (ioResult != 0) RaiseIo(ioResult);
}

// An APF file opened for reading with its page chain walked: where its pages start and end.
struct APFChain {
  IoFile file;
  TAPFFileHeader header;
  std::uint64_t pagesBegin = 0;  // the first page header
  std::uint64_t pagesEnd = 0;    // just past the last page's data
};

APFChain OpenChain(const std::string& name) {
  APFChain c;
  if (const int r = c.file.Open(name, IoFile::Mode::Read); r != 0) RaiseIo(r);
  int r = 0;
  const std::int64_t size = c.file.Size(r);
  Check(r);
  const APFReadAt read = APFReadAtFd(c.file.fd());
  if (const int h = ReadAPFFileHeaderAt(read, c.header); h != 0) {
    if (h == kAPFBadFile) RaiseForCode(kAPFBadFile);
    RaiseIo(-h);
  }
  c.pagesBegin = c.pagesEnd = c.header.FirstPageOffset;
  if (c.pagesBegin < kAPFFileHeaderSize || c.pagesBegin > static_cast<std::uint64_t>(size)) RaiseForCode(kAPFBadFile);
  // The last page, found by the one bounded walk of the chain; its data must lie in the file.
  if (c.header.PageCount > 0) {
    TAPFPageLocation last;
    const int w = FindAPFPageIn(read, c.header, c.header.PageCount, last);
    if (w == -100) RaiseForCode(kAPFBadFile);  // the chain runs past the end of the file
    if (w != 0) RaiseForCode(w < 0 && w != kAPFBadFile ? w : kAPFBadFile);
    c.pagesEnd = last.DataOffset + last.DataLength;
    if (c.pagesEnd > static_cast<std::uint64_t>(size)) RaiseForCode(kAPFBadFile);
  }
  return c;
}

void CopyRange(IoFile& from, std::uint64_t begin, std::uint64_t end, IoFile& to) {
  std::vector<std::uint8_t> buf(kCopyBlock);
  Check(from.Seek(static_cast<std::int64_t>(begin)));
  for (std::uint64_t at = begin; at < end;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlock, end - at));
    Check(from.ReadExact(buf.data(), n));
    Check(to.WriteAll(buf.data(), n));
    at += n;
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A new file under a private temporary name beside `dest`: removed unless Commit gave it its name.
class PendingFile {
 public:
  explicit PendingFile(const std::string& dest) {
    const fs::path p(dest);
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::string pattern = (dir / ("." + p.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) RaiseIo(errno == ENOENT ? ioPathNotFound : IoResultFromErrno(errno, IoOp::Open));
    ::close(fd);
    name_ = pattern;
    Check(file.Open(name_, IoFile::Mode::ReadWrite));
  }
  ~PendingFile() {
    if (!name_.empty()) ::unlink(name_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Flushes and closes the file and gives it the name `dest`: over it (`replace`) or only when
  // nothing has that name.
  void Commit(const std::string& dest, bool replace, mode_t mode) {
    ::fchmod(file.fd(), mode);
    Check(file.Sync());
    Check(file.Close());
    if (replace) {
      if (::rename(name_.c_str(), dest.c_str()) != 0) RaiseIo(IoResultFromErrno(errno, IoOp::Write));
    } else {
      if (::link(name_.c_str(), dest.c_str()) != 0) RaiseIo(IoResultFromErrno(errno, IoOp::Open));
      ::unlink(name_.c_str());
    }
    name_.clear();
  }

  IoFile file;

 private:
  std::string name_;
};

// `parts` written one after the other into a new file: the first one's header with the summed
// page count, then the pages of every part.
void WriteJoined(std::vector<APFChain>& parts, PendingFile& out) {
  std::uint64_t pages = 0;
  for (const APFChain& p : parts) pages += p.header.PageCount;
  if (pages > std::numeric_limits<std::uint16_t>::max()) RaiseForCode(-1002);
  // The first file up to its last page, under its header with the new count.
  CopyRange(parts[0].file, 0, parts[0].pagesEnd, out.file);
  for (std::size_t i = 1; i < parts.size(); ++i) CopyRange(parts[i].file, parts[i].pagesBegin, parts[i].pagesEnd, out.file);
  TAPFFileHeader head = parts[0].header;
  head.PageCount = static_cast<std::uint16_t>(pages);
  const auto bytes = head.Encode();
  Check(out.file.Seek(0));
  Check(out.file.WriteAll(bytes.data(), bytes.size()));
}

mode_t ModeOf(const std::string& name, mode_t fallback) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? (st.st_mode & 07777) : fallback;
}

}  // namespace

void AppendAPF(const std::string& Dest, const std::string& Src) {
  if (!EntryExists(Dest) || !EntryExists(Src)) RaiseIo(ioFileNotFound);
  if (SameFile(Dest, Src)) RaiseForCode(-1002);
  std::vector<APFChain> parts;
  parts.push_back(OpenChain(Dest));
  parts.push_back(OpenChain(Src));
  if (parts[1].header.PageCount == 0) RaiseIo(ioReadPastEnd);  // a source without pages
  PendingFile out(Dest);
  WriteJoined(parts, out);
  const mode_t mode = ModeOf(Dest, 0644);
  parts.clear();
  out.Commit(Dest, true, mode);
}

bool RenderAPFPages(const std::string& Src, const std::string& Dir, std::vector<std::string>& List) {
  TVelFaxUnpacker unpacker;
  TVelFaxConverter converter;
  converter.SetOptions(coYield);
  converter.SetResolution(frHigh);
  converter.SetLeftMargin(0);
  converter.SetInputDocumentType(idBitmap);
  bool result = true;
  unpacker.SetInFileName(Src);
  const int pages = unpacker.ReadPageCount();
  for (int i = 1; i <= pages; ++i) {
    const std::string name = Dir + "TEMP" + std::to_string(i) + ".apf";
    try {
      const QImage page = unpacker.RenderPageBitmap(i);
      QImage sheet(kNormalPageWidth, kNormalPageHeight, QImage::Format_Mono);
      sheet.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
      sheet.fill(1);
      // The page's top left part, as much as fits; the rest stays white.
      const QImage mono = page.isNull() ? QImage() : page.convertToFormat(QImage::Format_Mono);
      const int w = std::min(mono.width(), kNormalPageWidth), h = std::min(mono.height(), kNormalPageHeight);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) sheet.setPixel(x, y, qGray(mono.pixel(x, y)) >= 128 ? 1 : 0);
      // The right end of the top and bottom rows in black, so the converter keeps the page's
      // full width and height.
      sheet.setPixel(kNormalPageWidth - 1, kNormalPageHeight - 1, 0);
      sheet.setPixel(kNormalPageWidth - 1, 0, 0);
      converter.SetOutFileName(name);
      converter.ConvertBitmapToAPF(sheet);
      List.push_back(name);
    } catch (const VelError& e) {
      result = false;
      if (e.code() == kQuitting) break;  // the program is closing: no further page
    } catch (...) {
      result = false;
    }
  }
  return result;
}

bool JoinAPFPages(const std::vector<std::string>& List, const std::string& Dest) {
  if (List.empty()) RaiseForCode(-1002);
  for (const std::string& name : List)
    if (!EntryExists(name)) return false;  // a short document is no document
  if (EntryExists(Dest)) return false;
  std::vector<APFChain> parts;
  for (const std::string& name : List) {
    parts.push_back(OpenChain(name));
    if (parts.back().header.PageCount == 0) RaiseIo(ioReadPastEnd);
  }
  PendingFile out(Dest);
  WriteJoined(parts, out);
  parts.clear();
  out.Commit(Dest, false, 0644);
  return true;
}

void NormaliseAPF(const std::string& Src, const std::string& Dest, const std::string& WorkFolder) {
  if (!EntryExists(Src)) return;
  std::string pattern = (fs::path(WorkFolder) / ".pages-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) RaiseIo(errno == ENOENT ? ioPathNotFound : IoResultFromErrno(errno, IoOp::Open));
  const std::string dir = pattern + "/";
  std::vector<std::string> list;
  // The page files and their folder go however the rendering and joining end.
  struct Cleanup {
    const std::string& dir;
    std::vector<std::string>& list;
    ~Cleanup() {
      for (const std::string& f : list) ::unlink(f.c_str());
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir, list};
  if (!RenderAPFPages(Src, dir, list)) return;
  if (list.empty()) RaiseIo(ioReadPastEnd);  // a source without pages gives no document
  JoinAPFPages(list, Dest);
}

}  // namespace vel
