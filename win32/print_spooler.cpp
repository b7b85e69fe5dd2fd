#include "win32/print_spooler.h"

#include "win32/errors.h"

#include <cups/cups.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// A connection to the scheduler that CUPS_SERVER names now (the library keeps the first name
// it saw for the thread otherwise).
Http Connect() {
    cupsSetServer(nullptr);
    return Http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                             HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr));
}

// The number at the end of a device path ("/dev/lp0" gives 0), or 0.
int TrailingNumber(const char* path) {
    const char* end = path + std::strlen(path);
    const char* digits = end;
    while (digits > path && std::isdigit(static_cast<unsigned char>(digits[-1])))
        --digits;
    return digits < end ? std::atoi(digits) : 0;
}

std::string PortName(const char* deviceUri, int* usbCount) {
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_NONE, deviceUri, scheme, sizeof scheme, user, sizeof user,
                        host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
        return "FILE:";
    char name[300];
    if (std::strcmp(scheme, "usb") == 0)
        std::snprintf(name, sizeof name, "USB%03d", ++*usbCount);
    else if (std::strcmp(scheme, "parallel") == 0)
        std::snprintf(name, sizeof name, "LPT%d:", TrailingNumber(resource) + 1);
    else if (std::strcmp(scheme, "serial") == 0)
        std::snprintf(name, sizeof name, "COM%d:", TrailingNumber(resource) + 1);
    else if (std::strcmp(scheme, "file") == 0)
        std::snprintf(name, sizeof name, "FILE:");
    else
        std::snprintf(name, sizeof name, "IP_%s", host);
    return name;
}

// The printer status bit of one state reason; warnings and reports count for nothing.
DWORD StatusOfReason(std::string reason) {
    for (const char* weak : {"-warning", "-report"})
        if (reason.size() > std::strlen(weak) &&
            reason.compare(reason.size() - std::strlen(weak), std::string::npos, weak) == 0)
            return 0;
    const bool error = reason.size() > 6 && reason.compare(reason.size() - 6, 6, "-error") == 0;
    if (error)
        reason.resize(reason.size() - 6);
    static const struct {
        const char* reason;
        DWORD status;
    } kReasons[] = {
        {"media-empty", PRINTER_STATUS_PAPER_OUT},
        {"media-jam", PRINTER_STATUS_PAPER_JAM},
        {"media-needed", PRINTER_STATUS_PAPER_PROBLEM},
        {"offline", PRINTER_STATUS_OFFLINE},
        {"output-area-full", PRINTER_STATUS_OUTPUT_BIN_FULL},
        {"toner-empty", PRINTER_STATUS_NO_TONER},
        {"marker-supply-empty", PRINTER_STATUS_NO_TONER},
        {"door-open", PRINTER_STATUS_DOOR_OPEN},
        {"cover-open", PRINTER_STATUS_DOOR_OPEN},
        {"shutdown", PRINTER_STATUS_NOT_AVAILABLE},
    };
    for (const auto& r : kReasons)
        if (reason == r.reason)
            return r.status;
    return error ? PRINTER_STATUS_ERROR : 0;
}

}  // namespace

namespace win32 {

bool EnumLocalPrinters(std::vector<SpoolerPrinter>* printers) {
    printers->clear();
    Http http = Connect();
    if (!http)
        return false;
    static const char* const kAttributes[] = {"printer-name", "device-uri", "printer-state",
                                              "printer-state-reasons", "printer-device-id"};
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    Ipp response(cupsDoRequest(http.get(), request, "/"));
    // A scheduler without printers answers "not found".
    if (!response)
        return cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
    if (ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
        return ippGetStatusCode(response.get()) == IPP_STATUS_ERROR_NOT_FOUND;
    int usbCount = 0;
    ipp_attribute_t* attr = ippFirstAttribute(response.get());
    while (attr) {
        while (attr && ippGetGroupTag(attr) != IPP_TAG_PRINTER)
            attr = ippNextAttribute(response.get());
        if (!attr)
            break;
        SpoolerPrinter p;
        std::string uri;
        bool stopped = false;
        for (; attr && ippGetGroupTag(attr) == IPP_TAG_PRINTER;
             attr = ippNextAttribute(response.get())) {
            const char* name = ippGetName(attr);
            if (!name)
                continue;
            if (std::strcmp(name, "printer-name") == 0)
                p.name = ippGetString(attr, 0, nullptr);
            else if (std::strcmp(name, "device-uri") == 0)
                uri = ippGetString(attr, 0, nullptr);
            else if (std::strcmp(name, "printer-device-id") == 0)
                p.deviceId = ippGetString(attr, 0, nullptr);
            else if (std::strcmp(name, "printer-state") == 0)
                stopped = ippGetInteger(attr, 0) == IPP_PSTATE_STOPPED;
            else if (std::strcmp(name, "printer-state-reasons") == 0)
                for (int i = 0; i < ippGetCount(attr); ++i)
                    p.status |= StatusOfReason(ippGetString(attr, i, nullptr));
        }
        if (p.name.empty() || uri.empty())
            continue;  // a class: no device of its own
        p.port = PortName(uri.c_str(), &usbCount);
        if (stopped)
            p.attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
        printers->push_back(std::move(p));
    }
    return true;
}

bool GetSpoolerPrinter(const char* name, SpoolerPrinter* printer) {
    std::vector<SpoolerPrinter> printers;
    if (!name || !EnumLocalPrinters(&printers))
        return false;
    for (SpoolerPrinter& p : printers) {
        if (p.name == name) {
            *printer = std::move(p);
            return true;
        }
    }
    return false;
}

bool EnumPrinterJobs(const char* name, std::vector<DWORD>* jobStatuses) {
    jobStatuses->clear();
    Http http = Connect();
    if (!http)
        return false;
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(http.get(), &jobs, name, 0, CUPS_WHICHJOBS_ACTIVE);
    if (count < 0)
        return false;
    for (int i = 0; i < count; ++i) {
        switch (jobs[i].state) {
            case IPP_JSTATE_PROCESSING:
                jobStatuses->push_back(JOB_STATUS_PRINTING);
                break;
            case IPP_JSTATE_STOPPED:
                jobStatuses->push_back(JOB_STATUS_ERROR);
                break;
            default:
                jobStatuses->push_back(0);
                break;
        }
    }
    cupsFreeJobs(count, jobs);
    return true;
}

}  // namespace win32

DWORD GetProfileStringA(const char* section, const char* key, const char* fallback, char* out,
                        DWORD size) {
    if (!out || size == 0)
        return 0;
    std::string value = fallback ? fallback : "";
    if (section && key && strcasecmp(section, "windows") == 0 && strcasecmp(key, "device") == 0) {
        Http http = Connect();
        const char* name = http ? cupsGetDefault2(http.get()) : nullptr;
        win32::SpoolerPrinter printer;
        if (name && win32::GetSpoolerPrinter(name, &printer))
            value = printer.name + ",cups," + printer.port;
    }
    const size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = 0;
    return static_cast<DWORD>(n);
}

namespace {

// An open printer: its own connection to the scheduler and the job of its document.
struct OpenSpoolerPrinter {
    std::string name;
    Http http;
    int job = 0;
    bool writing = false;  // a document is started and takes data
};

OpenSpoolerPrinter* PrinterOf(HANDLE handle) {
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<OpenSpoolerPrinter*>(handle);
}

}  // namespace

BOOL OpenPrinterA(const char* name, HANDLE* printer, void*) {
    if (!printer)
        return FALSE;
    *printer = nullptr;
    win32::SpoolerPrinter found;
    if (!name || !win32::GetSpoolerPrinter(name, &found)) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    auto open = std::make_unique<OpenSpoolerPrinter>();
    open->name = name;
    open->http = Connect();
    if (!open->http) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    *printer = open.release();
    return TRUE;
}

DWORD StartDocPrinterA(HANDLE handle, DWORD level, const DOC_INFO_1A* info) {
    OpenSpoolerPrinter* p = PrinterOf(handle);
    if (!p)
        return 0;
    if (level != 1 || !info || info->pOutputFile || p->job != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* title = info->pDocName ? info->pDocName : "";
    const char* format = !info->pDatatype || strcasecmp(info->pDatatype, "RAW") == 0
                             ? CUPS_FORMAT_RAW
                             : info->pDatatype;
    const int job = cupsCreateJob(p->http.get(), p->name.c_str(), title, 0, nullptr);
    if (job <= 0) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    if (cupsStartDocument(p->http.get(), p->name.c_str(), job, title, format, 1) !=
        HTTP_STATUS_CONTINUE) {
        cupsCancelJob2(p->http.get(), p->name.c_str(), job, 0);
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    p->job = job;
    p->writing = true;
    return static_cast<DWORD>(job);
}

BOOL StartPagePrinter(HANDLE handle) {
    OpenSpoolerPrinter* p = PrinterOf(handle);
    return p && p->writing ? TRUE : FALSE;
}

BOOL EndPagePrinter(HANDLE handle) {
    OpenSpoolerPrinter* p = PrinterOf(handle);
    return p && p->writing ? TRUE : FALSE;
}

BOOL WritePrinter(HANDLE handle, const void* data, DWORD count, DWORD* written) {
    if (written)
        *written = 0;
    OpenSpoolerPrinter* p = PrinterOf(handle);
    if (!p)
        return FALSE;
    if (!p->writing) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return FALSE;
    }
    if (count != 0 && cupsWriteRequestData(p->http.get(), static_cast<const char*>(data),
                                           count) != HTTP_STATUS_CONTINUE) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    if (written)
        *written = count;
    return TRUE;
}

BOOL EndDocPrinter(HANDLE handle) {
    OpenSpoolerPrinter* p = PrinterOf(handle);
    if (!p)
        return FALSE;
    if (!p->writing) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return FALSE;
    }
    p->writing = false;
    const ipp_status_t status = cupsFinishDocument(p->http.get(), p->name.c_str());
    p->job = 0;
    if (status > IPP_STATUS_OK_CONFLICTING) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    return TRUE;
}

BOOL AbortPrinter(HANDLE handle) {
    OpenSpoolerPrinter* p = PrinterOf(handle);
    if (!p)
        return FALSE;
    if (!p->writing) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return FALSE;
    }
    // The request ends first so that the connection is free for the cancel.
    cupsFinishDocument(p->http.get(), p->name.c_str());
    cupsCancelJob2(p->http.get(), p->name.c_str(), p->job, 0);
    p->writing = false;
    p->job = 0;
    return TRUE;
}

BOOL ClosePrinter(HANDLE handle) {
    OpenSpoolerPrinter* p = PrinterOf(handle);
    if (!p)
        return FALSE;
    if (p->writing)
        AbortPrinter(handle);
    delete p;
    return TRUE;
}
