// The print ticket of a job: which of the options a sender asked for in CreateJob the printer
// can honour, with their values, and the option string the HTML print program takes.
#pragma once

#include "printing/bpp_records.h"
#include "printing/bpp_text.h"

#include <string>
#include <vector>

struct BppPrintTicket {
    DWORD accepted = 0;  // option bits (kDm*) asked for and honoured
    DWORD refused = 0;   // option bits asked for and not honoured
    DWORD copies = 0;
    DWORD duplex = 0;
    DWORD numberUp = 0;  // 2: one page per sheet
    DWORD orientation = 0;
    DWORD paperSize = 0;
    LONG printQuality = 0;
    DWORD mediaType = 0;
    DWORD cancelOnLostLink = 0;
};
static_assert(sizeof(BppPrintTicket) == 40);

// Fills the ticket from the CreateJob attributes against the printer's defaults; true when
// nothing asked for was refused.
bool BppParseJobTicket(const BppPairList& request, const BppPrinterRecord& printer,
                       BppPrintTicket* ticket);

// The HTML print program's options for the accepted options, in this order: "-c<copies>",
// "-d<duplex>", "-n<number-up>", "-o<orientation>", "-s<paper>", "-q<quality>", "-t<media type>",
// values in lower-case hexadecimal. One argument each: the program is started with a vector.
std::vector<std::string> BppPrintOptionArgs(const BppPrintTicket& ticket);
