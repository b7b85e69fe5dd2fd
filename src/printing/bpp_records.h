// What the printer side of basic printing knows of one printer and of one spooler job, in the
// values the responses are built from (printer and job status flags, the printer's defaults as
// device-mode fields), and the mapping of those values to the printing profile's attribute texts.
#pragma once

#include "win32/types.h"

#include <string>
#include <string_view>
#include <vector>

// Printer status flags.
inline constexpr DWORD kBppPrinterPaused = 0x1;
inline constexpr DWORD kBppPrinterError = 0x2;
inline constexpr DWORD kBppPrinterPaperJam = 0x8;
inline constexpr DWORD kBppPrinterPaperOut = 0x10;
inline constexpr DWORD kBppPrinterPrinting = 0x400;
inline constexpr DWORD kBppPrinterOutputBinFull = 0x800;
inline constexpr DWORD kBppPrinterTonerLow = 0x20000;
inline constexpr DWORD kBppPrinterNoToner = 0x40000;
inline constexpr DWORD kBppPrinterDoorOpen = 0x400000;
inline constexpr DWORD kBppPrinterStoppedMask = 0xFE18FB;
inline constexpr DWORD kBppPrinterProcessingMask = 0x1C704;

// Job status flags.
inline constexpr DWORD kBppJobPaused = 0x1;
inline constexpr DWORD kBppJobError = 0x2;
inline constexpr DWORD kBppJobDeleting = 0x4;
inline constexpr DWORD kBppJobSpooling = 0x8;
inline constexpr DWORD kBppJobPrinting = 0x10;
inline constexpr DWORD kBppJobOffline = 0x20;
inline constexpr DWORD kBppJobPaperOut = 0x40;
inline constexpr DWORD kBppJobPrinted = 0x80;
inline constexpr DWORD kBppJobDeleted = 0x100;
inline constexpr DWORD kBppJobUserIntervention = 0x400;
inline constexpr DWORD kBppJobComplete = 0x1000;

// Device-mode fields (which of the printer's defaults are known) and option bits of a ticket.
inline constexpr DWORD kDmOrientation = 0x1;
inline constexpr DWORD kDmPaperSize = 0x2;
inline constexpr DWORD kDmNumberUp = 0x40;
inline constexpr DWORD kDmCopies = 0x100;
inline constexpr DWORD kDmPrintQuality = 0x400;
inline constexpr DWORD kDmColor = 0x800;
inline constexpr DWORD kDmDuplex = 0x1000;
inline constexpr DWORD kDmMediaType = 0x2000000;

inline constexpr short kDmOrientPortrait = 1, kDmOrientLandscape = 2;
inline constexpr short kDmDuplexSimplex = 1, kDmDuplexLongEdge = 2, kDmDuplexShortEdge = 3;
inline constexpr short kDmResDraft = -1, kDmResMedium = -3, kDmResHigh = -4;
inline constexpr short kDmColorColor = 2;

struct BppDeviceMode {
    DWORD fields = 0;  // kDm* bits of the values below that are set
    short orientation = 0;
    short paperSize = 0;  // a paper code of the media table
    short printQuality = 0;
    short color = 0;
    short duplex = 0;
    DWORD mediaType = 0;
};

struct BppPrinterRecord {
    std::string name;
    std::string location;
    DWORD status = 0;  // kBppPrinter* flags
    DWORD jobCount = 0;
    BppDeviceMode devMode;
    // The printer's media types: codes and names, indexed alike.
    std::vector<DWORD> mediaTypes;
    std::vector<std::string> mediaTypeNames;
};

// A job in the spooler. A job id of 0 is a record no spooler job was assigned to yet.
struct BppSpoolerJob {
    DWORD jobId = 0;
    DWORD status = 0;  // kBppJob* flags
    std::string document;
    std::string user;
    DWORD pagesPrinted = 0;
};

const char* BppPrinterState(const BppPrinterRecord& printer);
const char* BppPrinterStateReasons(const BppPrinterRecord& printer);
const char* BppJobState(const BppSpoolerJob& job);
// The print qualities the printer offers: 1 draft, 2 normal, 4 high.
DWORD BppPrintQualityMask(const BppPrinterRecord& printer);

// The media table: a paper code's media name (null when not in the table) and a media name's
// paper code (ignoring case; 0 when not in the table).
const char* BppMediaName(short paperCode);
short BppMediaCode(std::string_view name);
