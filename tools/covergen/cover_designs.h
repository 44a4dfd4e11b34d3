// Our own cover-sheet template designs: their items, the .FCT bytes, the preview picture drawn
// by the renderer and the one-line .DES text.  The generator writes them into resources/covers,
// from where the program installs them into the Covers folder.
#pragma once

#include <string>
#include <vector>

#include "app/covers/cover_template.h"

namespace vel::covergen {

struct CoverDesign {
  std::string name;         // file name without extension, "qz0001"
  std::string description;  // the picker's line (UTF-8)
  std::vector<CoverItem> items;
};

// Every design, qz0001 first.
const std::vector<CoverDesign>& CoverDesigns();

// The .FCT bytes of the items: each integer in the shortest tag that holds it, each text in
// Windows-1252 behind tag 6 (up to 255 bytes) or 12, Booleans 9 and 8.
std::string EncodeCoverTemplate(const std::vector<CoverItem>& items);

// The preview: the items drawn at half size by the renderer with sample values onto an
// 864 x 1078 page (half the cover page; the picker scales it to its picture), as a monochrome BMP file.
std::string CoverPreviewBmp(const std::vector<CoverItem>& items);

// The .DES text: one line saying what the design is, Windows-1252, CR LF.
std::string CoverDescriptionText(const CoverDesign& design);

// The files of one design, by file name ("qz0001.fct", "qz0001.bmp", "qz0001.DES").
struct GeneratedFile {
  std::string name;
  std::string bytes;
};
std::vector<GeneratedFile> GenerateCoverFiles(const CoverDesign& design);

}  // namespace vel::covergen
