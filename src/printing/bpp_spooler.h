// The spooler as the printer side of basic printing sees it: one printer's state and defaults,
// the jobs the HTML print program queued for BPP documents, and cancelling one of them. The real
// one asks the CUPS scheduler (the one CUPS_SERVER names, read on every call); tests may put a
// scripted one in its place.
#pragma once

#include "printing/bpp_records.h"

#include <string>
#include <vector>

// The document name by which a BPP document's spooler job is recognised.
inline constexpr char kBppDocumentName[] = "~BPP_TMP.htm";
// The spooler positions looked at in one poll.
inline constexpr size_t kBppMaxSpoolerJobs = 20;

class BppSpooler {
  public:
    virtual ~BppSpooler() = default;
    // False when there is no such printer or no scheduler.
    virtual bool ReadPrinter(const std::string& printer, BppPrinterRecord* record) = 0;
    // The printer's active jobs whose document name contains kBppDocumentName, at most
    // kBppMaxSpoolerJobs; false when the printer cannot be asked.
    virtual bool ListBppJobs(const std::string& printer, std::vector<BppSpoolerJob>* jobs) = 0;
    virtual bool CancelJob(const std::string& printer, DWORD jobId) = 0;
};

// The CUPS scheduler; lives as long as the process.
BppSpooler& BppCupsSpooler();
