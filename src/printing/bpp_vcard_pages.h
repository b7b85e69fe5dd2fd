// vCards pushed to the printer side are printed as XHTML pages: each card fills one slot of a
// template ("_B_<slot>" ... "_E_", slots "1".."9", "A", "B", ...), its field markers
// ("_F_" followed by NAME[_PARAM[_INDEX]] groups, tried in order) replaced by the card's
// properties read through the suite's PIM library, escaped for XHTML. Each filled template is
// written as xhtml<n>.htm into the output folder.
#pragma once

#include "win32/types.h"

#include <string>
#include <vector>

inline constexpr DWORD kBppNoCardWritten = 0x8007000D;

// 0 when at least one card was written; kBppNoCardWritten when none was; else an error (2: the
// template cannot be read, 110: a page cannot be opened, 29: a short write, or the PIM library's
// status when it is missing or cannot read the file).
DWORD BppFormatVCards(const std::string& vcardPath, LONG cardsPerPage,
                      const std::string& templatePath, const std::string& folder);

// The pages written into a folder, first page first.
std::vector<std::string> BppPagesOf(const std::string& folder);

// The template of a layout: business cards, or a phone book.
std::string BppTemplatePath(bool phoneBook);
