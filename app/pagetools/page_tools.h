// Page tools of the program: a fax document redrawn onto standard pages and APF files joined.
//
// Before a document is sent or viewed, every page is re-rendered as a 1664 x 2156 pixel
// monochrome bitmap (the top left part of the page, on white) and converted back into APF in
// fine resolution, so that every page sent has one known size; the cover sheet is then joined
// in front.  All of it runs on the user-interface thread behind the yield hook and reports
// failures by the shared exception family (VelIOError with the I/O result, the unpacker's and
// converter's codes) or by its Boolean result.
//
// No tool ever leaves a partial file: a grown or joined file is written under a temporary name
// beside its destination and takes the name only when it is complete.
#pragma once

#include <string>
#include <vector>

namespace vel {

// The page size every normalised page has.
inline constexpr int kNormalPageWidth = 1664;
inline constexpr int kNormalPageHeight = 2156;

// Appends all pages of `Src` to `Dest`; `Src` is unchanged and `Dest` is replaced by the grown
// file only when it is complete (a failure leaves `Dest` byte for byte as it was).  Raises
// VelIOError 2 when either file is missing, 100 for a source without pages, the I/O result of a
// failing file operation, -8001 for a file that is not APF or whose page chain leaves the file,
// -1002 for one file given as both or a sum above 65535 pages.  A `Dest` without pages takes
// the pages of `Src`.
void AppendAPF(const std::string& Dest, const std::string& Src);

// Renders each page of `Src` into its own one-page APF file `Dir`TEMP<n>.apf (fine resolution,
// 1728-pixel lines holding the 1664 x 2156 image) and adds each name written to `List` in page
// order.  True when every page was written; a page that fails is left out and the others are
// still written.  A source that is not APF raises the unpacker's exception; a yield that reports
// the program quitting ends the loop at once (False).
bool RenderAPFPages(const std::string& Src, const std::string& Dir, std::vector<std::string>& List);

// Joins the page files of `List` into the new file `Dest` (which must not exist).  True when
// `Dest` was made; False, and no `Dest`, when a listed file is missing.  An empty list raises
// -1002; a listed file that is not APF, or has no pages, raises as AppendAPF does.
bool JoinAPFPages(const std::vector<std::string>& List, const std::string& Dest);

// Redraws every page of `Src` into the new file `Dest`: the pages are rendered into a private
// folder made for the call inside `WorkFolder` and joined when every page was rendered; the page
// files and the folder are removed in every case, also when rendering or joining raises.  When
// `Src` does not exist nothing happens (no `Dest`); when a page fails no `Dest` is made; a
// source without pages raises VelIOError 100.
void NormaliseAPF(const std::string& Src, const std::string& Dest, const std::string& WorkFolder);

}  // namespace vel
