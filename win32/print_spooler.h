// The print spooler as the system sees it: the local printers with their port names, states and
// work-offline attribute and IEEE 1284 device ids, a printer's active jobs, and the user's
// default printer as the "device" entry of the "windows" profile section. Backed by CUPS: the
// scheduler named by CUPS_SERVER (read on every call), else the system's.
//
// Port names follow the printer's device: "USB001" for a USB printer, "LPTn:" for a parallel
// one, "COMn:" for a serial one, "FILE:" for a file, "IP_<host>" for a network printer.
#pragma once

#include "win32/types.h"

#include <string>
#include <vector>

inline constexpr DWORD PRINTER_ATTRIBUTE_WORK_OFFLINE = 0x400;

inline constexpr DWORD PRINTER_STATUS_ERROR = 0x2;
inline constexpr DWORD PRINTER_STATUS_PAPER_JAM = 0x8;
inline constexpr DWORD PRINTER_STATUS_PAPER_OUT = 0x10;
inline constexpr DWORD PRINTER_STATUS_PAPER_PROBLEM = 0x40;
inline constexpr DWORD PRINTER_STATUS_OFFLINE = 0x80;
inline constexpr DWORD PRINTER_STATUS_OUTPUT_BIN_FULL = 0x800;
inline constexpr DWORD PRINTER_STATUS_NOT_AVAILABLE = 0x1000;
inline constexpr DWORD PRINTER_STATUS_NO_TONER = 0x40000;
inline constexpr DWORD PRINTER_STATUS_OUT_OF_MEMORY = 0x200000;
inline constexpr DWORD PRINTER_STATUS_DOOR_OPEN = 0x400000;

inline constexpr DWORD JOB_STATUS_ERROR = 0x2;
inline constexpr DWORD JOB_STATUS_PRINTING = 0x10;
inline constexpr DWORD JOB_STATUS_PAPEROUT = 0x40;

namespace win32 {

struct SpoolerPrinter {
    std::string name;
    std::string port;
    DWORD attributes = 0;  // PRINTER_ATTRIBUTE_WORK_OFFLINE while the printer is stopped
    DWORD status = 0;      // PRINTER_STATUS_* of the printer's state reasons
    std::string deviceId;  // the IEEE 1284 device id text; empty when it has none
};

// The local printers in the scheduler's order; false (and none) when it cannot be reached.
bool EnumLocalPrinters(std::vector<SpoolerPrinter>* printers);
// One printer; false when there is no printer of that name or no scheduler.
bool GetSpoolerPrinter(const char* name, SpoolerPrinter* printer);
// The JOB_STATUS_* of the printer's active jobs; false when they cannot be read.
bool EnumPrinterJobs(const char* name, std::vector<DWORD>* jobStatuses);

}  // namespace win32

// Raw printing: a handle of an open printer carries at most one document at a time, a job of
// the scheduler whose data is streamed to it as it is written. The data type "RAW" sends the
// bytes to the printer untouched; any other data type is taken as the document's MIME type
// (e.g. "image/jpeg") and converted by the scheduler.
struct DOC_INFO_1A {
    const char* pDocName;
    const char* pOutputFile;  // must be null: printing to a file is not offered
    const char* pDatatype;
};
inline constexpr DWORD ERROR_INVALID_PRINTER_NAME = 1801;
inline constexpr DWORD ERROR_SPL_NO_STARTDOC = 3003;

// False (ERROR_INVALID_PRINTER_NAME) when the scheduler has no such printer.
BOOL OpenPrinterA(const char* name, HANDLE* printer, void* defaults);
// The job id; 0 when the scheduler refused the job (GetLastError says why).
DWORD StartDocPrinterA(HANDLE printer, DWORD level, const DOC_INFO_1A* info);
BOOL StartPagePrinter(HANDLE printer);
BOOL WritePrinter(HANDLE printer, const void* data, DWORD count, DWORD* written);
BOOL EndPagePrinter(HANDLE printer);
// Ends the document: the job is complete and the scheduler prints it.
BOOL EndDocPrinter(HANDLE printer);
// Ends the document by cancelling its job: nothing of it is printed.
BOOL AbortPrinter(HANDLE printer);
// Closes the handle; a document still open is cancelled.
BOOL ClosePrinter(HANDLE printer);

// The "device" entry of the "windows" section is "<printer>,<driver>,<port>" of the user's
// default printer; every other entry, and a user without a default printer, gives `fallback`.
// Returns the number of characters copied (without the NUL), cut to size - 1.
DWORD GetProfileStringA(const char* section, const char* key, const char* fallback, char* out,
                        DWORD size);
