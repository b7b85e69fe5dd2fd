// The SOAP responses of the printing profile's printer side: the envelope with its header lines,
// the five responses (GetPrinterAttributes, GetJobAttributes, GetEvent, CreateJob, CancelJob)
// built from a printer record and spooler job records, and the action of a request.
//
// Each builder returns the whole response text; an empty text means it failed.
#pragma once

#include "printing/bpp_records.h"
#include "printing/bpp_text.h"
#include "printing/bpp_ticket.h"

#include <optional>
#include <string>
#include <string_view>

inline constexpr char kBppStatusOk[] = "0x0000";
inline constexpr char kBppStatusTicketRefused[] = "0x0001";
inline constexpr char kBppStatusNoSuchJob[] = "0x0407";
inline constexpr char kBppStatusBadFormat[] = "0x040a";

// The largest action name taken from a request (without its terminating zero).
inline constexpr size_t kBppMaxActionChars = 31;

// The header lines and the envelope's opening, as every response starts.
std::string_view BppEnvelopeStart();
inline constexpr size_t kBppEnvelopeStartSize = 214;

// Writes the byte count of everything after the header's empty line into the CONTENT-LENGTH
// placeholder ("XXXXXX"), in decimal padded with blanks. False without a header end, without a
// placeholder, or for a count over six digits.
bool BppSetContentLength(std::string* response);

// The action a request names on its SOAPACTION line (the letters at the line's end before any
// trailing non-letters, e.g. "GetJobAttributes" of "...:Printer:1#GetJobAttributes\""). Nothing
// when there is none or it is longer than kBppMaxActionChars.
std::optional<std::string> BppSoapAction(std::string_view request);

std::string BppGetPrinterAttributesResponse(const BppNameList& names,
                                            const BppPrinterRecord& printer, const char* status);
std::string BppGetJobAttributesResponse(const BppNameList& names, DWORD jobId,
                                        const BppSpoolerJob& job, const char* jobName,
                                        const char* status);
// With a job, its JobState comes before the printer's state.
std::string BppGetEventResponse(DWORD jobId, const BppSpoolerJob* job,
                                const BppPrinterRecord& printer, const char* status);
// A response holding JobId (when jobId is not 0) and OperationStatus, e.g. "CancelJobResponse".
std::string BppJobResponse(const char* responseName, DWORD jobId, const char* status);

// CreateJob: reads the request's attributes and answers with job id `jobId`. A document format
// other than XHTML-print and vCard is answered "0x040a"; options that cannot be honoured
// "0x0001". Nothing (no response) for a request without attributes or that does not read.
struct BppCreateJobResult {
    std::string response;
    std::string jobName;
    BppPrintTicket ticket;
};
std::optional<BppCreateJobResult> BppCreateJobResponse(std::string_view request,
                                                       const BppPrinterRecord& printer,
                                                       DWORD jobId);
