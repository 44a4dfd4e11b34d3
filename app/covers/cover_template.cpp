/*
 * Turns the bytes of a template file into drawing items. ReadCoverTemplate loads the file and
 * hands the bytes to ParseCoverTemplate, which pulls items through a TemplateReader until one
 * fails. The reader only moves forward and never backs up, so the first failure ends the parse,
 * and the items completed before it are kept.
 */
#include "app/covers/cover_template.h"

#include <cerrno>
#include <sys/stat.h>

#include "platform/core/errors.h"
#include "platform/core/io_result.h"
#include "platform/core/text.h"

namespace vel {

namespace {

// Reads the tagged values of a template; every read fails once the data is short.
class TemplateReader {
 public:
  // Holds only a view: the bytes must outlive the reader.
  explicit TemplateReader(std::string_view data) : data_(data) {}

  bool Byte(std::uint8_t& b) {
    if (pos_ >= data_.size()) return false;
    b = static_cast<std::uint8_t>(data_[pos_++]);
    return true;
  }
  bool Tag(std::uint8_t want) {
    std::uint8_t t;
    return Byte(t) && t == want;
  }
  // Assembles the number low byte first, then widens it with its sign. Tag 3 with bytes 9C FF
  // gives 0xFF9C; bit 0x8000 is set, so the upper 16 bits are filled and the result is -100. `v`
  // is left alone on failure.
  bool Int(std::int32_t& v) {
    std::uint8_t tag;
    if (!Byte(tag)) return false;
    int n;
    switch (tag) {
      case 2: n = 1; break;
      case 3: n = 2; break;
      case 4: n = 4; break;
      default: return false;
    }
    std::uint32_t u = 0;
    for (int i = 0; i < n; ++i) {
      std::uint8_t b;
      if (!Byte(b)) return false;
      u |= static_cast<std::uint32_t>(b) << (8 * i);
    }
    // Sign-extend the stored width.
    const std::uint32_t sign = 1u << (8 * n - 1);
    // Four-byte values already fill the word and need no widening.
    if (n < 4 && (u & sign)) u |= ~((sign << 1) - 1);
    v = static_cast<std::int32_t>(u);
    return true;
  }
  bool Text(std::string& s) {
    std::uint8_t tag;
    if (!Byte(tag)) return false;
    std::uint64_t len = 0;
    if (tag == 6) {
      std::uint8_t b;
      if (!Byte(b)) return false;
      len = b;
    } else if (tag == 12) {
      for (int i = 0; i < 4; ++i) {
        std::uint8_t b;
        if (!Byte(b)) return false;
        len |= static_cast<std::uint64_t>(b) << (8 * i);
      }
    } else {
      return false;
    }
    // Compared with the bytes left rather than as pos_ + len; pos_ never exceeds the size, so the
    // subtraction cannot wrap.
    if (len > data_.size() - pos_) return false;  // runs past the file: the template ends here
    s = Cp1252ToUtf8(data_.substr(pos_, static_cast<std::size_t>(len)));
    // Advances by the stored length, not by s.size(), because the UTF-8 text can be longer than
    // its source.
    pos_ += static_cast<std::size_t>(len);
    return true;
  }
  bool Bool(bool& v) {
    std::uint8_t b;
    if (!Byte(b)) return false;
    v = b == 9;
    return true;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// The && chain is the field order of the file and stops at the first failed read, which leaves
// `it` partly filled.
bool ReadItem(TemplateReader& r, CoverItem& it) {
  return r.Tag(1) && r.Int(it.Kind) && r.Int(it.X) && r.Int(it.Y) && r.Int(it.W) && r.Int(it.H) && r.Text(it.Text) &&
         r.Text(it.FontName) && r.Int(it.FontSize) && r.Bool(it.Bold) && r.Bool(it.Italic) && r.Bool(it.Underline) &&
         r.Int(it.Shape) && r.Int(it.Fill) && r.Int(it.PenWidth) && r.Int(it.LineDir) && r.Int(it.RoundPct) &&
         r.Int(it.FieldIndex) && r.Tag(0);
}

}  // namespace

std::vector<CoverItem> ParseCoverTemplate(std::string_view bytes) {
  std::vector<CoverItem> items;
  TemplateReader r(bytes);
  // An item is appended only after its closing tag was read, so a partly filled one is dropped.
  // Each round starts from a fresh CoverItem.
  for (CoverItem it; ReadItem(r, it); it = CoverItem()) items.push_back(std::move(it));
  return items;
}

std::vector<CoverItem> ReadCoverTemplate(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  IoFile f;
  if (const int r = f.Open(path, IoFile::Mode::Read); r != 0) throw VelIOError(r);
  std::string data;
  char buf[4096];
  // No template comes near this; a larger file is read no further than it.
  constexpr std::size_t kMaxTemplateBytes = 16u << 20;
  // The limit is tested before each read, so `data` can pass it by less than one buffer.
  while (data.size() < kMaxTemplateBytes) {
    std::size_t got = 0;
    if (const int r = f.ReadSome(buf, sizeof buf, got); r != 0) throw VelIOError(r);
    if (got == 0) break;
    data.append(buf, got);
  }
  return ParseCoverTemplate(data);
}

}  // namespace vel
