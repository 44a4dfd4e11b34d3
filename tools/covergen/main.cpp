// covergen FOLDER: writes our cover template designs (.fct), their previews (.bmp) and
// descriptions (.DES) into FOLDER, normally resources/covers.
#include <QGuiApplication>
#include <cstdio>
#include <fstream>

#include "tools/covergen/cover_designs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: covergen FOLDER\n");
    return 2;
  }
  QGuiApplication app(argc, argv);  // fonts for the previews
  const std::string folder = std::string(argv[1]) + "/";
  for (const auto& design : vel::covergen::CoverDesigns()) {
    for (const auto& file : vel::covergen::GenerateCoverFiles(design)) {
      std::ofstream out(folder + file.name, std::ios::binary | std::ios::trunc);
      out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
      if (!out.flush()) {
        std::fprintf(stderr, "covergen: cannot write %s%s\n", folder.c_str(), file.name.c_str());
        return 1;
      }
      std::printf("%s%s\n", folder.c_str(), file.name.c_str());
    }
  }
  return 0;
}
