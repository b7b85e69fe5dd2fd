#include "printing/bpp_spooler.h"

#include "win32/print_spooler.h"

#include <cups/cups.h>

#include <cstring>
#include <memory>

namespace {

struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// IPP orientation-requested values.
constexpr int kIppPortrait = 3, kIppLandscape = 4;
// IPP print-quality values.
constexpr int kIppDraft = 3, kIppHigh = 5;

// The job status flags of an IPP job state.
DWORD StatusOfJobState(ipp_jstate_t state) {
    switch (state) {
        case IPP_JSTATE_PENDING: return 0;
        case IPP_JSTATE_HELD: return kBppJobPaused;
        case IPP_JSTATE_PROCESSING: return kBppJobPrinting;
        case IPP_JSTATE_STOPPED: return kBppJobPaused;
        case IPP_JSTATE_CANCELED: return kBppJobDeleted;
        case IPP_JSTATE_ABORTED: return kBppJobError;
        case IPP_JSTATE_COMPLETED: return kBppJobComplete | kBppJobPrinted;
    }
    return kBppJobError;
}

const char* Text(ipp_t* response, const char* name) {
    ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_ZERO);
    return a ? ippGetString(a, 0, nullptr) : nullptr;
}

int Integer(ipp_t* response, const char* name, int fallback) {
    ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_ZERO);
    return a ? ippGetInteger(a, 0) : fallback;
}

class CupsSpooler : public BppSpooler {
  public:
    bool ReadPrinter(const std::string& printer, BppPrinterRecord* record) override {
        win32::SpoolerPrinter state;
        if (!win32::GetSpoolerPrinter(printer.c_str(), &state))
            return false;
        cupsSetServer(nullptr);  // CUPS_SERVER as it is now
        char uri[1024];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                         "/printers/%s", printer.c_str());
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        Ipp response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
        if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
            return false;

        BppPrinterRecord r;
        r.name = printer;
        if (const char* location = Text(response.get(), "printer-location"))
            r.location = location;
        r.status = state.status;
        if (state.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE)
            r.status |= kBppPrinterPaused;
        if (Integer(response.get(), "printer-state", IPP_PSTATE_IDLE) == IPP_PSTATE_PROCESSING)
            r.status |= kBppPrinterPrinting;
        r.jobCount = static_cast<DWORD>(Integer(response.get(), "queued-job-count", 0));

        BppDeviceMode& dm = r.devMode;
        // A queue without its own orientation default prints portrait.
        dm.fields |= kDmOrientation;
        dm.orientation = Integer(response.get(), "orientation-requested-default", kIppPortrait) ==
                                 kIppLandscape
                             ? kDmOrientLandscape
                             : kDmOrientPortrait;
        if (const char* sides = Text(response.get(), "sides-default")) {
            dm.fields |= kDmDuplex;
            dm.duplex = std::strcmp(sides, "two-sided-long-edge") == 0    ? kDmDuplexLongEdge
                        : std::strcmp(sides, "two-sided-short-edge") == 0 ? kDmDuplexShortEdge
                                                                          : kDmDuplexSimplex;
        }
        if (const char* media = Text(response.get(), "media-default"))
            if (short code = BppMediaCode(media)) {
                dm.fields |= kDmPaperSize;
                dm.paperSize = code;
            }
        const char* colorMode = Text(response.get(), "print-color-mode-default");
        if (colorMode || ippFindAttribute(response.get(), "color-supported", IPP_TAG_BOOLEAN)) {
            dm.fields |= kDmColor;
            const bool color = colorMode ? std::strcmp(colorMode, "color") == 0
                                         : ippGetBoolean(ippFindAttribute(response.get(),
                                                                          "color-supported",
                                                                          IPP_TAG_BOOLEAN),
                                                         0) != 0;
            dm.color = color ? kDmColorColor : 1;
        }
        if (ippFindAttribute(response.get(), "print-quality-default", IPP_TAG_ENUM)) {
            const int q = Integer(response.get(), "print-quality-default", 4);
            dm.fields |= kDmPrintQuality;
            dm.printQuality = q == kIppDraft ? kDmResDraft : q == kIppHigh ? kDmResHigh : kDmResMedium;
        }
        if (ipp_attribute_t* types = ippFindAttribute(response.get(), "media-type-supported",
                                                      IPP_TAG_ZERO)) {
            const char* wanted = Text(response.get(), "media-type-default");
            for (int i = 0; i < ippGetCount(types); ++i) {
                const char* name = ippGetString(types, i, nullptr);
                if (!name)
                    continue;
                // Codes from 1 in the scheduler's order.
                const DWORD code = static_cast<DWORD>(r.mediaTypes.size() + 1);
                r.mediaTypes.push_back(code);
                r.mediaTypeNames.emplace_back(name);
                if (wanted && std::strcmp(wanted, name) == 0) {
                    dm.fields |= kDmMediaType;
                    dm.mediaType = code;
                }
            }
        }
        *record = std::move(r);
        return true;
    }

    bool ListBppJobs(const std::string& printer, std::vector<BppSpoolerJob>* jobs) override {
        jobs->clear();
        cupsSetServer(nullptr);
        cups_job_t* list = nullptr;
        const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, printer.c_str(), 0,
                                   CUPS_WHICHJOBS_ACTIVE);
        if (n < 0)
            return false;
        for (int i = 0; i < n && jobs->size() < kBppMaxSpoolerJobs; ++i) {
            const cups_job_t& j = list[i];
            if (!j.title || !std::strstr(j.title, kBppDocumentName))
                continue;
            BppSpoolerJob job;
            job.jobId = static_cast<DWORD>(j.id);
            job.status = StatusOfJobState(j.state);
            job.document = j.title;
            job.user = j.user ? j.user : "";
            jobs->push_back(std::move(job));
        }
        cupsFreeJobs(n, list);
        return true;
    }

    bool CancelJob(const std::string& printer, DWORD jobId) override {
        cupsSetServer(nullptr);
        return cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), static_cast<int>(jobId), 0) ==
               IPP_STATUS_OK;
    }
};

}  // namespace

BppSpooler& BppCupsSpooler() {
    static CupsSpooler spooler;
    return spooler;
}
