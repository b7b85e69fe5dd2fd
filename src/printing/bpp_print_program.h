// The suite's HTML print program: renders an XHTML-print document (and the images beside it) and
// queues it on the printer. Started with an argument vector: its options, then the document.
#pragma once

#include "printing/bpp_ticket.h"

#include <string>
#include <vector>

inline constexpr char kBppPrintProgram[] = "ostrel_print";

// Starts the program and does not wait for it; false (traced) when it cannot be started.
bool BppStartPrintProgram(const std::string& document, const std::vector<std::string>& options);

// How a document is printed: the path and the print program's options. By default the program
// above is started with them; tests may record them instead (null restores it).
using BppDocumentPrinter = void (*)(const std::string& path, const std::vector<std::string>& options);
void BppSetDocumentPrinter(BppDocumentPrinter printer);

// Prints a document with the options of its job's ticket (none without a ticket).
void BppPrintDocument(const std::string& document, const BppPrintTicket* ticket);
