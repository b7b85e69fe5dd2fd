// The printer side's readers of what a sender sends: the action of a SOAP request, its request
// element and attributes, the CreateJob ticket against a printer, the vCard layout of a
// Description and the referenced-object names. Whatever the bytes, every response built is
// well-formed with a true content length, and no referenced-object path leaves its folder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "printing/bpp_files.h"
#include "printing/bpp_soap.h"
#include "printing/bpp_xml.h"

namespace {

void Check(bool condition) {
    if (!condition)
        abort();
}

void CheckResponse(const std::string& response) {
    const size_t body = response.find("\r\n\r\n");
    Check(body != std::string::npos);
    Check(std::stoul(response.substr(16, 6)) == response.size() - body - 4);
    pugi::xml_document doc;
    Check(static_cast<bool>(doc.load_string(response.c_str() + body + 4)));
}

BppPrinterRecord Printer() {
    BppPrinterRecord p;
    p.name = "fuzz";
    p.devMode.fields = kDmOrientation | kDmDuplex | kDmPaperSize | kDmPrintQuality | kDmMediaType;
    p.devMode.orientation = kDmOrientPortrait;
    p.devMode.duplex = kDmDuplexLongEdge;
    p.devMode.paperSize = 9;
    p.devMode.printQuality = kDmResDraft;
    p.devMode.mediaType = 1;
    p.mediaTypes = {1};
    p.mediaTypeNames = {"stationery"};
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto action = BppSoapAction(text))
        Check(!action->empty() && action->size() <= kBppMaxActionChars);

    DWORD jobId = 0;
    BppNameList names;
    if (BppSoapAttributes(text, "GetPrinterAttributes", nullptr, "RequestedPrinterAttributes",
                          "PrinterAttribute", &names) == kBppXmlOk)
        CheckResponse(BppGetPrinterAttributesResponse(names, Printer(), kBppStatusOk));
    names.clear();
    if (BppSoapAttributes(text, "GetJobAttributes", &jobId, "RequestedJobAttributes",
                          "JobAttribute", &names) == kBppXmlOk)
        CheckResponse(BppGetJobAttributesResponse(names, jobId, BppSpoolerJob{}, "n",
                                                  kBppStatusOk));
    if (auto created = BppCreateJobResponse(text, Printer(), 1)) {
        CheckResponse(created->response);
        const BppPrintTicket& t = created->ticket;
        Check((t.accepted & t.refused) == 0);
        Check(BppPrintOptionArgs(t).size() <= 7);
    }

    LONG cards = 8;
    DWORD layout = 0;
    BppReadLayoutOptions(text, &cards, &layout);
    Check(layout <= 1);

    if (auto path = BppReferencePath("/folder", text.substr(0, text.find('\0')))) {
        Check(path->rfind("/folder/", 0) == 0);
        Check(path->find("/../") == std::string::npos && path->find("//", 1) == std::string::npos);
        Check(path->size() < 3 || path->substr(path->size() - 3) != "/..");
    }
    BppIsRelativeReference(text);
    return 0;
}
