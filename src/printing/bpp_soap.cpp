#include "printing/bpp_soap.h"

#include "printing/bpp_xml.h"

#include <cctype>
#include <cstdio>

namespace {

constexpr char kEnvelopeStart[] =
    "CONTENT-LENGTH: XXXXXX\r\n"
    "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
    "\r\n"
    "<s:Envelope\n"
    "    xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"\r\n"
    "    s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
    "  <s:Body>\r\n";
static_assert(sizeof kEnvelopeStart - 1 == kBppEnvelopeStartSize);

constexpr char kCloser[] = "  </s:Body>\r\n</s:Envelope>";
static_assert(sizeof kCloser - 1 == 26);

constexpr char kDocumentFormatsSupported[] =
    "<DocumentFormatsSupported>"
    "<DocumentFormat>application/vnd.pwg-xhtml-print+xml:0.95</DocumentFormat>"
    "<DocumentFormat>text/x-vcard:2.1</DocumentFormat>"
    "<DocumentFormat>text/x-vcard:3.0</DocumentFormat>"
    "</DocumentFormatsSupported>";
constexpr char kMediaLoaded[] =
    "<MediaLoaded><LoadedMediumDetails><LoadedMediumSize>unspecified</LoadedMediumSize>"
    "<LoadedMediumType>unspecified</LoadedMediumType></LoadedMediumDetails></MediaLoaded>";
constexpr char kImageFormatsSupported[] =
    "<ImageFormatsSupported><ImageFormat>image/jpeg</ImageFormat>"
    "<ImageFormat>image/gif</ImageFormat></ImageFormatsSupported>";

constexpr const char* kSupportedFormats[] = {"application/vnd.pwg-xhtml-print+xml:0.95",
                                             "text/x-vcard:2.1", "text/x-vcard:3.0"};

// Texts from the spooler or a sender go into the XML escaped.
void AppendEscaped(std::string* out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '<': *out += "&lt;"; break;
            case '>': *out += "&gt;"; break;
            case '&': *out += "&amp;"; break;
            case '"': *out += "&quot;"; break;
            case '\'': *out += "&apos;"; break;
            default:
                // Control characters other than tab and line ends cannot appear in XML 1.0.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                    *out += c;
        }
    }
}

class Response {
  public:
    explicit Response(std::string_view name) : name_(name) {
        text_ = kEnvelopeStart;
        text_ += "<u:";
        text_ += name_;
        text_ += " xmlns:u=\"urn:schemas-bluetooth-org:service:Printer:1\">";
    }
    void Element(const char* name, std::string_view value) {
        text_ += '<';
        text_ += name;
        text_ += '>';
        AppendEscaped(&text_, value);
        text_ += "</";
        text_ += name;
        text_ += ">\n";
    }
    void Element(const char* name, LONG value) { Element(name, std::to_string(value)); }
    // A container holding at most one element of its own.
    void Container(const char* name, const char* inner, const char* value) {
        text_ += '<';
        text_ += name;
        text_ += '>';
        if (value)
            Element(inner, value);
        text_ += "</";
        text_ += name;
        text_ += ">\n";
    }
    void Raw(const char* block) { text_ += block; }
    std::string Finish() {
        text_ += "</u:";
        text_ += name_;
        text_ += '>';
        text_ += kCloser;
        if (!BppSetContentLength(&text_))
            return {};
        return std::move(text_);
    }

  private:
    std::string_view name_;
    std::string text_;
};

}  // namespace

std::string_view BppEnvelopeStart() {
    return {kEnvelopeStart, kBppEnvelopeStartSize};
}

bool BppSetContentLength(std::string* response) {
    std::string& t = *response;
    size_t bodyStart = std::string::npos;
    for (size_t lf = t.find('\n'); lf != std::string::npos; lf = t.find('\n', lf + 1)) {
        if (lf + 1 < t.size() && t[lf + 1] == '\n') {
            bodyStart = lf + 2;
            break;
        }
        if (lf + 2 < t.size() && t[lf + 1] == '\r' && t[lf + 2] == '\n') {
            bodyStart = lf + 3;
            break;
        }
    }
    const size_t placeholder = t.find("XXXXXX");
    if (bodyStart == std::string::npos || placeholder == std::string::npos)
        return false;
    const size_t length = t.size() - bodyStart;
    if (length > 999999)
        return false;
    char digits[8];
    const int n = std::snprintf(digits, sizeof digits, "%zu", length);
    t.replace(placeholder, 6, 6, ' ');
    t.replace(placeholder, static_cast<size_t>(n), digits);
    return true;
}

std::optional<std::string> BppSoapAction(std::string_view request) {
    const size_t at = request.find("SOAPACTION");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view line = request.substr(at);
    line = line.substr(0, line.find('\n'));
    auto isLetter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    size_t end = line.size();
    while (end > 0 && !isLetter(line[end - 1]))
        --end;
    size_t begin = end;
    while (begin > 0 && isLetter(line[begin - 1]))
        --begin;
    if (begin == end || end - begin > kBppMaxActionChars)
        return std::nullopt;
    return std::string(line.substr(begin, end - begin));
}

std::string BppGetPrinterAttributesResponse(const BppNameList& names,
                                            const BppPrinterRecord& printer, const char* status) {
    const BppDeviceMode& dm = printer.devMode;
    Response r("GetPrinterAttributesResponse");
    auto wanted = [&](const char* name) { return BppListHas(names, name); };
    if (wanted("PrinterName"))
        r.Element("PrinterName", printer.name);
    if (wanted("PrinterLocation"))
        r.Element("PrinterLocation", printer.location);
    if (wanted("PrinterState"))
        r.Element("PrinterState", BppPrinterState(printer));
    if (wanted("PrinterStateReasons"))
        r.Element("PrinterStateReasons", BppPrinterStateReasons(printer));
    if (wanted("DocumentFormatsSupported"))
        r.Raw(kDocumentFormatsSupported);
    if (wanted("ColorSupported"))
        r.Element("ColorSupported",
                  (dm.fields & kDmColor) && dm.color == kDmColorColor ? "true" : "false");
    if (wanted("MaxCopiesSupported"))
        r.Element("MaxCopiesSupported", 1);
    if (wanted("SidesSupported")) {
        const char* sides = nullptr;
        if (dm.fields & kDmDuplex)
            sides = dm.duplex == kDmDuplexShortEdge  ? "two-sided-short-edge"
                    : dm.duplex == kDmDuplexLongEdge ? "two-sided-long-edge"
                                                     : "one-sided";
        r.Container("SidesSupported", "Sides", sides);
    }
    if (wanted("NumberUpSupported"))
        r.Element("NumberUpSupported", 1);
    if (wanted("OrientationsSupported"))
        r.Container("OrientationsSupported", "Orientation",
                    (dm.fields & kDmOrientation) && dm.orientation == kDmOrientLandscape
                        ? "landscape"
                        : "portrait");
    if (wanted("MediaSizesSupported"))
        r.Container("MediaSizesSupported", "MediaSize",
                    dm.fields & kDmPaperSize ? BppMediaName(dm.paperSize) : nullptr);
    if (wanted("MediaTypesSupported")) {
        const char* type = nullptr;
        if (dm.fields & kDmMediaType)
            for (size_t i = 0; i < printer.mediaTypes.size() && i < printer.mediaTypeNames.size();
                 ++i)
                if (printer.mediaTypes[i] == dm.mediaType) {
                    type = printer.mediaTypeNames[i].c_str();
                    break;
                }
        r.Container("MediaTypesSupported", "MediaType", type);
    }
    if (wanted("MediaLoaded"))
        r.Raw(kMediaLoaded);
    if (wanted("PrintQualitySupported")) {
        const DWORD mask = BppPrintQualityMask(printer);
        r.Raw("<PrintQualitySupported>");
        if (mask & 1)
            r.Element("PrintQuality", "draft");
        if (mask & 2)
            r.Element("PrintQuality", "normal");
        if (mask & 4)
            r.Element("PrintQuality", "high");
        r.Raw("</PrintQualitySupported>\n");
    }
    if (wanted("QueuedJobCount"))
        r.Element("QueuedJobCount", static_cast<LONG>(printer.jobCount));
    if (wanted("ImageFormatsSupported"))
        r.Raw(kImageFormatsSupported);
    if (wanted("BasicTextPageWidth"))
        r.Raw("<BasicTextPageWidth></BasicTextPageWidth>");
    if (wanted("BasicTextPageHeight"))
        r.Raw("<BasicTextPageHeight></BasicTextPageHeight>");
    if (wanted("PrinterGeneralCurrentOperator"))
        r.Raw("<PrinterGeneralCurrentOperator></PrinterGeneralCurrentOperator>");
    r.Element("OperationStatus", status);
    return r.Finish();
}

std::string BppGetJobAttributesResponse(const BppNameList& names, DWORD jobId,
                                        const BppSpoolerJob& job, const char* jobName,
                                        const char* status) {
    Response r("GetJobAttributesResponse");
    auto wanted = [&](const char* name) { return BppListHas(names, name); };
    r.Element("JobId", std::to_string(jobId));
    if (wanted("JobState"))
        r.Element("JobState", BppJobState(job));
    if (wanted("JobName"))
        r.Element("JobName", jobName ? jobName : "");
    if (wanted("JobOriginatingUserName"))
        r.Element("JobOriginatingUserName", job.user);
    if (wanted("JobMediaSheetsCompleted"))
        r.Element("JobMediaSheetsCompleted", std::to_string(job.pagesPrinted));
    if (wanted("NumberOfInterveningJobs"))
        r.Element("NumberOfInterveningJobs", "0");
    r.Element("OperationStatus", status);
    return r.Finish();
}

std::string BppGetEventResponse(DWORD jobId, const BppSpoolerJob* job,
                                const BppPrinterRecord& printer, const char* status) {
    Response r("GetEventResponse");
    r.Element("JobId", std::to_string(jobId));
    if (job)
        r.Element("JobState", BppJobState(*job));
    r.Element("PrinterState", BppPrinterState(printer));
    r.Element("PrinterStateReasons", BppPrinterStateReasons(printer));
    r.Element("OperationStatus", status);
    return r.Finish();
}

std::string BppJobResponse(const char* responseName, DWORD jobId, const char* status) {
    Response r(responseName);
    if (jobId != 0)
        r.Element("JobId", std::to_string(jobId));
    r.Element("OperationStatus", status);
    return r.Finish();
}

std::optional<BppCreateJobResult> BppCreateJobResponse(std::string_view request,
                                                       const BppPrinterRecord& printer,
                                                       DWORD jobId) {
    BppPairList pairs;
    if (BppSoapPairs(request, "CreateJob", &pairs) != kBppXmlOk || pairs.empty())
        return std::nullopt;
    BppCreateJobResult result;
    if (auto name = BppPairValue(pairs, "JobName"))
        result.jobName = *name;
    const char* status = kBppStatusBadFormat;
    auto format = BppPairValue(pairs, "DocumentFormat");
    bool supported = !format;
    for (const char* f : kSupportedFormats)
        if (format && BppEqualNoCase(*format, f))
            supported = true;
    if (supported)
        status = BppParseJobTicket(pairs, printer, &result.ticket) ? kBppStatusOk
                                                                   : kBppStatusTicketRefused;
    result.response = BppJobResponse("CreateJobResponse", jobId, status);
    if (result.response.empty())
        return std::nullopt;
    return result;
}
